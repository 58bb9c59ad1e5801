#include "core/db/settings.h"

#include <array>

#include "core/db/database.h"
#include "core/util/int_parse.h"

namespace vemra {
namespace {

std::optional<std::string> check_max_items(std::string_view value) {
  const auto number = parse_i64(value);
  if (!number) return "max_items must be a number";
  if (*number < kMinMaxItems || *number > kMaxMaxItems) return "max_items must be between 10 and 2000";
  return std::nullopt;
}

constexpr std::array<SettingSpec, 10> kSettings = {{
    {kMaxItemsKey, "200", true, check_max_items},
    {kPausedKey, "false", true, nullptr},
    {kHotkeyKey, kDefaultHotkey, false, nullptr},
    {kThemeKey, kDefaultTheme, false, nullptr},
    {kIgnoredAppsKey, "", false, nullptr},
    {kWindowXKey, "", false, nullptr},
    {kWindowYKey, "", false, nullptr},
    {kWindowWidthKey, "", false, nullptr},
    {kWindowHeightKey, "", false, nullptr},
    {kOpacityKey, "", false, nullptr},
}};

// The stored default row and the reader's number must be the same value.
constexpr bool decimal_text_is(std::string_view text, std::int64_t number) {
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return !text.empty() && value == number;
}
static_assert(decimal_text_is(kSettings[0].fallback, kDefaultMaxItems));

std::optional<std::string> stored_value(Database& db, std::string_view key) {
  auto value = db.get_setting(key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::span<const SettingSpec> all_settings() { return kSettings; }

const SettingSpec* find_setting(std::string_view key) {
  for (const SettingSpec& spec : kSettings) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

std::expected<void, std::string> check_setting(std::string_view key, std::string_view value) {
  const SettingSpec* spec = find_setting(key);
  if (!spec) return std::unexpected("Setting key '" + std::string(key) + "' is not allowed");
  if (spec->check) {
    if (auto error = spec->check(value)) return std::unexpected(std::move(*error));
  }
  return {};
}

std::string_view paused_to_text(bool paused) { return paused ? "true" : "false"; }

bool paused_from_text(std::optional<std::string_view> text) { return text && *text == "true"; }

std::int64_t max_items_from_text(std::optional<std::string_view> text) {
  if (!text) return kDefaultMaxItems;
  return parse_i64(*text).value_or(kDefaultMaxItems);
}

bool read_paused(Database& db) { return paused_from_text(stored_value(db, kPausedKey)); }

std::int64_t read_max_items(Database& db) { return max_items_from_text(stored_value(db, kMaxItemsKey)); }

std::string read_hotkey(Database& db) { return stored_value(db, kHotkeyKey).value_or(std::string(kDefaultHotkey)); }

bool is_theme_name(std::string_view text) { return text == "light" || text == "dark" || text == "system"; }

}  // namespace vemra
