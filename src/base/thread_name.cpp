#include "base/thread_name.h"

#include <pthread.h>

#include <string>

namespace vemra {

void set_current_thread_name(std::string_view name) {
  // The kernel keeps 15 bytes and the terminating zero.
  const std::string kept(name.substr(0, 15));
#if defined(__APPLE__)
  (void)pthread_setname_np(kept.c_str());
#else
  (void)pthread_setname_np(pthread_self(), kept.c_str());
#endif
}

}  // namespace vemra
