#pragma once

// Overwrites memory that held content the user deleted, before it is
// freed: the allocator hands freed blocks out again without clearing them,
// so a deleted text would otherwise stay readable in the process's memory
// until something else happens to be written over it.
//
// Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemra {

// Zeroes `size` bytes at `data`; never left out by the optimiser.
void wipe_bytes(void* data, std::size_t size);

// Zeroes the whole storage (up to its capacity), then frees it.
void wipe_and_free(std::string& text);
void wipe_and_free(std::vector<std::uint8_t>& bytes);

}  // namespace vemra
