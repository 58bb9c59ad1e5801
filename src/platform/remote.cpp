#include "platform/remote.h"

#include <filesystem>
#include <system_error>

#include "base/sha256.h"

namespace vemra::platform {

std::string data_dir_key(const std::string& data_dir) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, error), error);
  if (error) path = std::filesystem::path(data_dir).lexically_normal();
  return "d" + sha256_hex(path.string()).substr(0, 16);
}

}  // namespace vemra::platform
