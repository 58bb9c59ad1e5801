#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vemra {

// Creates `dir` and every missing parent with mode 0700 (the history is
// private). An existing directory is fine. The error is the system's text.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

}  // namespace vemra
