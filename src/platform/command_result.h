#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace vemra::platform {

// What one command answers: its JSON result (null when it has none) or one
// human-readable error text.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace vemra::platform
