#include "base/free_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vemra {

void release_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

void resize_prefaulted(std::vector<std::uint8_t>& buffer, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  if (size >= kReleaseAfterBytes && size > buffer.capacity()) {
    buffer.reserve(size);
    // The whole pages inside the new storage; the few bytes at its edges
    // fault as usual. A kernel without the call refuses it, which changes
    // nothing.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + size) / page * page;
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#endif
  buffer.resize(size);
}

}  // namespace vemra
