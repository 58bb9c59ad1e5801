#include "core/util/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vemra {

void release_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace vemra
