#pragma once

// Every setting the program knows: its key, the value its readers fall back
// to, whether a new store gets a row for it, and the check `set_setting`
// applies to a new value. Settings are text keys with text values in the
// store's `settings` table; each reader parses its value and falls back to
// its default, so a missing row, a read error and an unreadable text all
// read as the default.
//
// Thread rules: the readers take the store's lock like any store call and
// may be called from any thread; the rest are pure functions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vemra {

class Database;

inline constexpr std::string_view kMaxItemsKey = "max_items";
inline constexpr std::string_view kPausedKey = "is_paused";
inline constexpr std::string_view kHotkeyKey = "hotkey";
inline constexpr std::string_view kThemeKey = "theme";
inline constexpr std::string_view kIgnoredAppsKey = "ignored_apps";
inline constexpr std::string_view kWindowXKey = "window_x";
inline constexpr std::string_view kWindowYKey = "window_y";
inline constexpr std::string_view kWindowWidthKey = "window_w";
inline constexpr std::string_view kWindowHeightKey = "window_h";
inline constexpr std::string_view kOpacityKey = "opacity";
// "true": the popup's page is drawn with OpenGL (faster showings, more
// memory); read at start-up. Anything else: software drawing.
inline constexpr std::string_view kGpuDrawingKey = "gpu_drawing";
// Whole minutes the popup stays hidden before its page's web process is
// ended to give its memory and its background work back; the next showing
// loads the page again. "0": the page is never released. Applied at once.
inline constexpr std::string_view kReleasePageKey = "release_page_after";
// "true": the next start shows the popup once with a line saying how to
// open it (the hotkey, the tray), and stores "false". A store created new
// gets "true"; a missing row (a store of an earlier version) reads "false".
inline constexpr std::string_view kShowWelcomeKey = "show_welcome";
// When the page's link previews fetch a link's page on their own:
// "always", "except_single_use" (not for links that look single-use, the
// default) or "never" (only when the user asks for the preview).
inline constexpr std::string_view kLinkPreviewsKey = "link_previews";

inline constexpr std::int64_t kDefaultMaxItems = 200;
inline constexpr std::int64_t kMinMaxItems = 10;
inline constexpr std::int64_t kMaxMaxItems = 2000;
inline constexpr std::string_view kDefaultHotkey = "CmdOrCtrl+Shift+V";
inline constexpr std::string_view kDefaultTheme = "system";
inline constexpr std::int64_t kDefaultReleasePageMinutes = 0;
inline constexpr std::int64_t kMaxReleasePageMinutes = 1440;

// How `set_setting` checks a new value: the error text to answer, or
// nothing when the value may be stored.
using SettingCheck = std::optional<std::string> (*)(std::string_view value);

struct SettingSpec {
  std::string_view key;
  // What readers use when there is no row or its text does not read. The
  // empty text stands for "no value" (no extra ignored applications, no
  // remembered window geometry).
  std::string_view fallback;
  // A new store gets the row `key` = `fallback`; opening a store adds the
  // row again when it is missing, and never replaces an existing value.
  bool default_row;
  // The longest value `set_setting` stores, in bytes.
  std::size_t max_bytes;
  // Null: any text up to `max_bytes` may be stored.
  SettingCheck check;
};

// The whole table. `set_setting` accepts exactly these keys.
std::span<const SettingSpec> all_settings();

// The table's entry for `key` (exact, case-sensitive), or null.
const SettingSpec* find_setting(std::string_view key);

// The checks of `set_setting`, with the texts it answers: "Setting key '" +
// key + "' is not allowed" for a key outside the table; key + " is too long
// (at most N bytes)" above the key's size limit (64 KiB for
// `ignored_apps`, 256 bytes for `hotkey`, 64 bytes for the rest); then the
// key's own check:
// - `max_items`: "max_items must be a number", "max_items must be between
//   10 and 2000";
// - `hotkey`: a combination the global-hotkey registrar accepts
//   (parse_global_hotkey), else "hotkey must be a valid key
//   combination: " and the parser's reason;
// - `theme`: "light", "dark" or "system", else `theme must be "light",
//   "dark" or "system"`;
// - `ignored_apps`: a JSON array of strings, or text that is not JSON (the
//   comma-separated form, the empty text included), else "ignored_apps must
//   be a JSON array of strings or a comma-separated list";
// - `gpu_drawing`: "true" or "false";
// - `release_page_after`: a whole number from 0 to 1440, else
//   "release_page_after must be a whole number of minutes from 0 to 1440".
// - `show_welcome`: "true" or "false";
// - `link_previews`: "always", "except_single_use" or "never", else
//   `link_previews must be "always", "except_single_use" or "never"`.
std::expected<void, std::string> check_setting(std::string_view key, std::string_view value);

// The stored form of the pause state, and back: paused exactly when the
// text is "true".
std::string_view paused_to_text(bool paused);
bool paused_from_text(std::optional<std::string_view> text);

// The history limit from the stored text: a signed 64-bit decimal integer
// (optional sign, digits, nothing else); anything else gives 200. A
// negative limit keeps every entry.
std::int64_t max_items_from_text(std::optional<std::string_view> text);

// The release delay from the stored text, in minutes: a number that
// `check_setting` accepts, else the default (0: never).
std::int64_t release_page_minutes_from_text(std::optional<std::string_view> text);

// Readers over the store, each falling back to its default on any error.
bool read_paused(Database& db);
std::int64_t read_max_items(Database& db);
std::string read_hotkey(Database& db);
std::int64_t read_release_page_minutes(Database& db);

// "light", "dark" or "system", exactly.
bool is_theme_name(std::string_view text);

}  // namespace vemra
