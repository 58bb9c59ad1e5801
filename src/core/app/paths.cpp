#include "core/app/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vemra {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_base_dir() {
  if (const char* override_dir = non_empty_env(kDataDirEnv)) return std::filesystem::path(override_dir);
  // The XDG base-directory rules: a relative $XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home) / ".local" / "share";
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
}

std::filesystem::path database_path_in(const std::filesystem::path& base) {
  return base / kAppIdentifier / kDatabaseFileName;
}

}  // namespace vemra
