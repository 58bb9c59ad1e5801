#pragma once

// Gives the memory that the allocator holds free back to the system.
//
// A 4K screenshot passes through buffers of tens of megabytes (its pixels,
// its PNG, the page's JSON of its bytes). Once freed, the allocator keeps
// most of them for later use, so the program's resident size would stay at
// its high-water mark for the rest of the day. Called after such transfers;
// it costs a few milliseconds, so not after small ones.
//
// Any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemra {

// Transfers from this size on are followed by release_free_memory().
inline constexpr std::size_t kReleaseAfterBytes = std::size_t{1} << 20;

void release_free_memory();

// Resizes `buffer` to `size` bytes, as resize() does, but a large one has
// its new pages made present by the kernel in one call instead of one page
// fault at a time. Memory given back by release_free_memory() comes back
// fresh at the next transfer: on the virtual machine this was measured on,
// touching a 4K screenshot's 33 MB of pixels cost about 90 ms page by page
// and about 50 ms after this call (the rest is the host backing the fresh
// memory, which no call in the guest avoids).
void resize_prefaulted(std::vector<std::uint8_t>& buffer, std::size_t size);

}  // namespace vemra
