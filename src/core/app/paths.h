#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/private_dirs.h"
#include "core/version.h"

namespace vemra {

inline constexpr const char* kAppIdentifier = "com.vemra.app";
inline constexpr const char* kDatabaseFileName = "vemra.db";
// Replaces the base directory (for tests and separate profiles).
inline constexpr const char* kDataDirEnv = "VEMRA_DATA_DIR";

// The user's application-data directory: $VEMRA_DATA_DIR when set and not
// empty, else $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share. An error when none can be found.
std::expected<std::filesystem::path, std::string> app_data_base_dir();

// base / "com.vemra.app" / "vemra.db".
std::filesystem::path database_path_in(const std::filesystem::path& base);

// Takes group and other access away from the data directory `dir` (to
// 0700) and from the store `db_path` and its "-wal" and "-shm" side files
// where they exist (to 0600), for a directory or store that an older
// version or another tool left readable by others (0755, 0644). Paths that
// are already private, or missing, are left alone. Returns one line for
// each path changed, naming it and its old and new mode, and one for each
// path that could not be changed, with the system's reason; start-up goes
// on in both cases.
std::vector<std::string> make_data_private(const std::filesystem::path& dir, const std::filesystem::path& db_path);

}  // namespace vemra
