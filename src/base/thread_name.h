#pragma once

// Names the calling thread as tools show it (top -H, /proc/PID/task/*/comm,
// debuggers), so that each of the program's own threads can be told apart
// when measuring what wakes up. At most 15 bytes are kept; a failure is
// ignored.

#include <string_view>

namespace vemra {

void set_current_thread_name(std::string_view name);

}  // namespace vemra
