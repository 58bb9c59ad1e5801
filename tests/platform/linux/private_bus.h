#pragma once

// A session bus daemon of a test's own, and the waits on this thread's
// main loop that the bus tests share.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vemra::platform::testing_bus {

// A bus daemon listening at `socket`, ended by its PID.
class BusDaemon {
 public:
  explicit BusDaemon(const std::string& socket) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string address = "--address=unix:path=" + socket;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", address.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~BusDaemon() { stop(); }
  BusDaemon(const BusDaemon&) = delete;
  BusDaemon& operator=(const BusDaemon&) = delete;
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Iterates this thread's main loop until `done` holds or a generous time
// has passed (a loaded machine is slow, never wrong).
template <typename Done>
bool spin_until(Done done, int seconds = 120) {
  const gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    // Serves the bus for a moment between two looks.
    const gint64 look = g_get_monotonic_time() + 20000;
    while (g_get_monotonic_time() < look) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(1000);
    }
  }
  return true;
}

}  // namespace vemra::platform::testing_bus
