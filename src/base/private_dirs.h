#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vemra {

// Creates `dir` and every missing parent with mode 0700 (the history is
// private). An existing directory is fine. The error names the component
// that failed and says why ("cannot create /a/b: Permission denied", "/a is
// not a directory").
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

}  // namespace vemra
