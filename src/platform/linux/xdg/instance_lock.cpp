#include "platform/linux/xdg/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vemra::platform::linux_x11 {

std::expected<LockOutcome, std::string> acquire_instance_lock(const std::filesystem::path& lock_path) {
  // Close-on-exec: a child process (WebKit's helpers) must not inherit the
  // lock and keep it after we are gone.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return LockOutcome::held_by_another;
    return std::unexpected(std::string(std::strerror(error)));
  }
  // Deliberately left open: the lock lasts as long as the process.
  return LockOutcome::acquired;
}

}  // namespace vemra::platform::linux_x11
