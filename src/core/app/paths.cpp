#include "core/app/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vemra {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Drops the group and other bits of `path`, when it exists and has any.
void make_private(const std::filesystem::path& path, bool directory, std::vector<std::string>& said) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT)
      said.push_back("Vemra: cannot check the permissions of " + path.string() + ": " + std::strerror(errno));
    return;
  }
  // Something else where the directory or the store should be is left as
  // it is; opening the store reports it.
  if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return;
  const mode_t old_mode = info.st_mode & 07777;
  if ((old_mode & 077) == 0) return;
  const mode_t new_mode = old_mode & ~static_cast<mode_t>(077);
  if (::chmod(path.c_str(), new_mode) != 0) {
    said.push_back("Vemra: cannot make " + path.string() + " private (mode " + octal_mode(old_mode) +
                   "): " + std::strerror(errno));
    return;
  }
  said.push_back("Vemra: made " + path.string() + " private (mode " + octal_mode(old_mode) + " -> " +
                 octal_mode(new_mode) + ")");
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

std::vector<std::string> make_data_private(const std::filesystem::path& dir, const std::filesystem::path& db_path) {
  std::vector<std::string> said;
  make_private(dir, true, said);
  make_private(db_path, false, said);
  make_private(db_path.string() + "-wal", false, said);
  make_private(db_path.string() + "-shm", false, said);
  return said;
}

}  // namespace vemra
