#include "base/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vemra {

std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  // Walk down from the root, creating each missing component with 0700.
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current == current.root_path() || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::unexpected("cannot create " + current.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::stat(current.c_str(), &info) != 0) {
      return std::unexpected("cannot reach " + current.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(current.string() + " is not a directory");
  }
  return {};
}

}  // namespace vemra
