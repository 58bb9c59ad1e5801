/*
 * Carries an answer of any size between processes as a file descriptor. payload_fd writes the
 * bytes into a sealed memory file for the sender, and read_payload_fd collects them on the other
 * side up to a limit.
 */
#include "platform/linux/dbus/payload_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vemra::platform::linux_x11 {
namespace {

// Reads errno, so it must be called before anything that can change it; the callers below build
// the error first and close the descriptor after.
RemoteError failure(const std::string& what) {
  return RemoteError{RemoteErrorKind::failed, what + ": " + std::strerror(errno)};
}

}  // namespace

// The caller owns the descriptor returned. It is rewound at the end because a passed descriptor
// shares its offset, and a plain read would otherwise start behind the last byte. Empty input
// gives an empty, sealed file.
RemoteResult<int> payload_fd(std::string_view bytes) {
  // Without MFD_ALLOW_SEALING the seals added below would be refused.
  const int fd = ::memfd_create("vemra-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(failure("could not make a memory file for the answer"));
  std::size_t written = 0;
  // One write may take only a part: Linux moves less than 2 GiB in a call.
  while (written < bytes.size()) {
    const ssize_t done = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      RemoteError error = failure("could not write the answer into its memory file");
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    written += static_cast<std::size_t>(done);
  }
  // The reader gets bytes that nobody can change any more.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    RemoteError error = failure("could not seal the answer's memory file");
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  return fd;
}

// Leaves `fd` open for the caller to close. Exactly max_bytes is still accepted.
RemoteResult<std::string> read_payload_fd(int fd, std::size_t max_bytes) {
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // Refuses a file by its size before any memory is reserved for it.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
      return std::unexpected(
          RemoteError{RemoteErrorKind::failed, "the answer (" + std::to_string(info.st_size) + " bytes) is over the " +
                                                   std::to_string(max_bytes) + " bytes this command reads"});
    }
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  // A file is read from its start whatever its offset; a pipe from where it is.
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  off_t offset = 0;
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = seekable ? ::pread(fd, buffer, sizeof buffer, offset) : ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(failure("could not read the answer"));
    if (got == 0) break;
    // Checked again for each piece, since a pipe has no size to ask for. With a limit of 100,000,
    // a first piece of 65,536 is kept and a second of 40,000 is refused before it is appended.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(
          RemoteError{RemoteErrorKind::failed,
                      "the answer is over the " + std::to_string(max_bytes) + " bytes this command reads"});
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  return bytes;
}

}  // namespace vemra::platform::linux_x11
