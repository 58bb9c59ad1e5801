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

namespace vemra {

// Transfers from this size on are followed by release_free_memory().
inline constexpr std::size_t kReleaseAfterBytes = std::size_t{1} << 20;

void release_free_memory();

}  // namespace vemra
