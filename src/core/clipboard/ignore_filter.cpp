#include "core/clipboard/ignore_filter.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/db/settings.h"

namespace vemra {
namespace {

bool equals_any(std::string_view id, const auto& list) { return std::find(list.begin(), list.end(), id) != list.end(); }

}  // namespace

bool matches_user_ignore_list(std::string_view bundle_id, std::string_view setting_value) {
  if (setting_value.empty()) return false;

  // The settings panel stores a JSON array of strings.
  nlohmann::json parsed = nlohmann::json::parse(setting_value, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_array() &&
      std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& e) { return e.is_string(); })) {
    return std::any_of(parsed.begin(), parsed.end(),
                       [&](const nlohmann::json& e) { return e.get_ref<const std::string&>() == bundle_id; });
  }

  // Anything else is read as a comma-separated list.
  std::string_view rest = setting_value;
  while (true) {
    std::size_t comma = rest.find(',');
    if (trim_unicode_whitespace(rest.substr(0, comma)) == bundle_id) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool is_ignored(std::optional<std::string_view> bundle_id, Database& db) {
  if (!bundle_id) return false;
  if (equals_any(*bundle_id, kBuiltinIgnoredApps) || equals_any(*bundle_id, kBuiltinIgnoredLinuxApps)) return true;
  auto value = db.get_setting(kIgnoredAppsKey);
  if (!value || !*value || (*value)->empty()) return false;
  return matches_user_ignore_list(*bundle_id, **value);
}

}  // namespace vemra
