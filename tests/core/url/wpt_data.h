#pragma once

// Loading of the URL Standard's conformance data (tests/data/wpt-url).

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace vemra::url::testing {

inline std::filesystem::path wpt_url_dir() { return std::filesystem::path(VEMRA_TEST_DATA_DIR) / "wpt-url"; }

// The data contains lone UTF-16 surrogate escapes, which strict JSON
// readers refuse. Each unpaired "\uD800".."\uDFFF" becomes "\uFFFD", which
// is what a JavaScript string turns into once it is encoded as UTF-8.
std::string replace_lone_surrogate_escapes(std::string_view json);

// Reads a JSON file of the data set; throws std::runtime_error on failure.
nlohmann::json load_json(const std::filesystem::path& path);

}  // namespace vemra::url::testing
