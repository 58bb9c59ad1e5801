#include "core/clipboard/ignore_filter.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vemra {
namespace {

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence of `length` bytes at `p`; nothing when it is not
// a well-formed sequence of exactly that length.
std::optional<char32_t> decode(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0] < 0x80 ? std::optional<char32_t>(p[0]) : std::nullopt;
  char32_t c = 0;
  if (length == 2 && (p[0] & 0xE0) == 0xC0)
    c = p[0] & 0x1F;
  else if (length == 3 && (p[0] & 0xF0) == 0xE0)
    c = p[0] & 0x0F;
  else if (length == 4 && (p[0] & 0xF8) == 0xF0)
    c = p[0] & 0x07;
  else
    return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (p[i] & 0x3F);
  }
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

bool equals_any(std::string_view id, const auto& list) { return std::find(list.begin(), list.end(), id) != list.end(); }

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  auto bytes = [&] { return reinterpret_cast<const unsigned char*>(text.data()); };
  while (!text.empty()) {
    std::size_t length = sequence_length(bytes()[0]);
    if (length == 0 || length > text.size()) break;
    auto c = decode(bytes(), length);
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back over at most three continuation bytes to the lead byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (bytes()[start] & 0xC0) == 0x80) --start;
    std::size_t length = text.size() - start;
    auto c = decode(bytes() + start, length);
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(length);
  }
  return text;
}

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
  auto value = db.get_setting("ignored_apps");
  if (!value || !*value || (*value)->empty()) return false;
  return matches_user_ignore_list(*bundle_id, **value);
}

}  // namespace vemra
