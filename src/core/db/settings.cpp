#include "core/db/settings.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/int_parse.h"
#include "core/db/database.h"
#include "core/hotkey/hotkey_text.h"

namespace vemra {
namespace {

std::optional<std::string> check_max_items(std::string_view value) {
  const auto number = parse_i64(value);
  if (!number) return "max_items must be a number";
  if (*number < kMinMaxItems || *number > kMaxMaxItems) return "max_items must be between 10 and 2000";
  return std::nullopt;
}

// The stored text is what start-up and the rollback of update_hotkey
// register, so it must be a combination the registrar accepts.
std::optional<std::string> check_hotkey(std::string_view value) {
  // Which modifier "CmdOrCtrl" stands for does not change whether a text is
  // valid.
  auto parsed = parse_global_hotkey(value);
  if (!parsed) return "hotkey must be a valid key combination: " + parsed.error();
  return std::nullopt;
}

std::optional<std::string> check_theme(std::string_view value) {
  if (!is_theme_name(value)) return R"(theme must be "light", "dark" or "system")";
  return std::nullopt;
}

// Both readers of the list (the ignore filter and the settings panel) must
// see the same applications: a JSON array of strings, or text that is not
// JSON at all, which both split at commas. JSON of another shape (an
// object, a string, an array holding a number) reads differently in each.
std::optional<std::string> check_ignored_apps(std::string_view value) {
  const nlohmann::json parsed = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;  // the comma-separated form
  if (parsed.is_array() &&
      std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& e) { return e.is_string(); })) {
    return std::nullopt;
  }
  return "ignored_apps must be a JSON array of strings or a comma-separated list";
}

// Limits on the stored text: a setting is read whole at every use (the
// ignore list at every new clipboard content), and nothing the settings
// panel writes comes near these.
constexpr std::size_t kSmallValueBytes = 64;
constexpr std::size_t kHotkeyBytes = 256;
constexpr std::size_t kIgnoredAppsBytes = 64 * 1024;

std::optional<std::string> check_gpu_drawing(std::string_view value) {
  if (value != "true" && value != "false") return R"(gpu_drawing must be "true" or "false")";
  return std::nullopt;
}

std::optional<std::string> check_show_welcome(std::string_view value) {
  if (value != "true" && value != "false") return R"(show_welcome must be "true" or "false")";
  return std::nullopt;
}

std::optional<std::string> check_link_previews(std::string_view value) {
  if (value != "always" && value != "except_single_use" && value != "never") {
    return R"(link_previews must be "always", "except_single_use" or "never")";
  }
  return std::nullopt;
}

std::optional<std::string> check_release_page(std::string_view value) {
  const auto number = parse_i64(value);
  const bool digits_only =
      !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number || !digits_only || *number > kMaxReleasePageMinutes) {
    return "release_page_after must be a whole number of minutes from 0 to 1440";
  }
  return std::nullopt;
}

constexpr std::array<SettingSpec, 14> kSettings = {{
    {kMaxItemsKey, "200", true, kSmallValueBytes, check_max_items},
    {kPausedKey, "false", true, kSmallValueBytes, nullptr},
    {kHotkeyKey, kDefaultHotkey, false, kHotkeyBytes, check_hotkey},
    {kThemeKey, kDefaultTheme, false, kSmallValueBytes, check_theme},
    {kIgnoredAppsKey, "", false, kIgnoredAppsBytes, check_ignored_apps},
    {kWindowXKey, "", false, kSmallValueBytes, nullptr},
    {kWindowYKey, "", false, kSmallValueBytes, nullptr},
    {kWindowWidthKey, "", false, kSmallValueBytes, nullptr},
    {kWindowHeightKey, "", false, kSmallValueBytes, nullptr},
    {kOpacityKey, "", false, kSmallValueBytes, nullptr},
    {kGpuDrawingKey, "false", false, kSmallValueBytes, check_gpu_drawing},
    {kReleasePageKey, "0", false, kSmallValueBytes, check_release_page},
    {kShowWelcomeKey, "false", false, kSmallValueBytes, check_show_welcome},
    {kLinkPreviewsKey, "except_single_use", false, kSmallValueBytes, check_link_previews},
}};

// The stored default row and the reader's number must be the same value.
constexpr bool decimal_text_is(std::string_view text, std::int64_t number) {
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return !text.empty() && value == number;
}
static_assert(decimal_text_is(kSettings[0].fallback, kDefaultMaxItems));
static_assert(decimal_text_is(kSettings[11].fallback, kDefaultReleasePageMinutes));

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
  if (value.size() > spec->max_bytes) {
    return std::unexpected(std::string(key) + " is too long (at most " + std::to_string(spec->max_bytes) + " bytes)");
  }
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

std::int64_t release_page_minutes_from_text(std::optional<std::string_view> text) {
  if (!text || check_release_page(*text)) return kDefaultReleasePageMinutes;
  return parse_i64(*text).value_or(kDefaultReleasePageMinutes);
}

bool read_paused(Database& db) { return paused_from_text(stored_value(db, kPausedKey)); }

std::int64_t read_max_items(Database& db) { return max_items_from_text(stored_value(db, kMaxItemsKey)); }

std::string read_hotkey(Database& db) { return stored_value(db, kHotkeyKey).value_or(std::string(kDefaultHotkey)); }

std::int64_t read_release_page_minutes(Database& db) {
  return release_page_minutes_from_text(stored_value(db, kReleasePageKey));
}

bool is_theme_name(std::string_view text) { return text == "light" || text == "dark" || text == "system"; }

}  // namespace vemra
