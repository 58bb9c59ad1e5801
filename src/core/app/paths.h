#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/util/private_dirs.h"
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

}  // namespace vemra
