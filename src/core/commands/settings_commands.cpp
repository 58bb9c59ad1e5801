#include "core/commands/settings_commands.h"

#include <algorithm>
#include <atomic>

#include "core/app/paths.h"
#include "core/app/setup.h"
#include "core/util/int_parse.h"

namespace vemra {
namespace {

nlohmann::ordered_json null_json() { return nlohmann::ordered_json(nullptr); }

void tell_pause_listener(AppState& state, bool paused) {
  if (state.pause_listener) state.pause_listener(paused);
}

}  // namespace

CommandResult get_setting(AppState& state, std::string_view key) {
  auto value = state.db->get_setting(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return null_json();
  return nlohmann::ordered_json(**value);
}

CommandResult set_setting(AppState& state, std::string_view key, std::string_view value) {
  if (std::find(kWritableSettingKeys.begin(), kWritableSettingKeys.end(), key) == kWritableSettingKeys.end()) {
    return std::unexpected("Setting key '" + std::string(key) + "' is not allowed");
  }
  if (key == "max_items") {
    auto number = parse_i64(value);
    if (!number) return std::unexpected(std::string("max_items must be a number"));
    if (*number < kMinMaxItems || *number > kMaxMaxItems) {
      return std::unexpected(std::string("max_items must be between 10 and 2000"));
    }
  }
  auto stored = state.db->set_setting(key, value);
  if (!stored) return std::unexpected(stored.error());
  if (key == "is_paused") {
    // The settings panel's switch: a user who turns recording off expects
    // it off now, not after a restart.
    const bool paused = value == "true";
    state.is_paused->store(paused, std::memory_order_relaxed);
    tell_pause_listener(state, paused);
  }
  return null_json();
}

CommandResult toggle_pause(AppState& state) {
  const bool paused = !state.is_paused->load(std::memory_order_relaxed);
  state.is_paused->store(paused, std::memory_order_relaxed);
  (void)state.db->set_setting("is_paused", paused ? "true" : "false");
  tell_pause_listener(state, paused);
  return nlohmann::ordered_json(paused);
}

CommandResult update_hotkey(platform::Host& host, AppState& state, std::string_view hotkey) {
  platform::HotkeyRegistrar& registrar = host.hotkeys();
  auto parsed = registrar.parse(hotkey);
  if (!parsed) return std::unexpected(std::string("Invalid hotkey format"));

  std::string previous = kDefaultHotkey;
  if (auto stored = state.db->get_setting(kHotkeySettingKey); stored && *stored) previous = **stored;

  (void)registrar.unregister_all();
  auto registered = registrar.register_hotkey(*parsed);
  if (!registered) {
    if (auto old = registrar.parse(previous)) (void)registrar.register_hotkey(*old);
    return std::unexpected("Failed to register hotkey: " + registered.error());
  }
  auto saved = state.db->set_setting(kHotkeySettingKey, hotkey);
  if (!saved) return std::unexpected(saved.error());
  return null_json();
}

CommandResult set_theme(platform::Host& host, AppState& state, std::string_view theme) {
  if (theme != "dark" && theme != "light" && theme != "system") {
    return std::unexpected(std::string("Invalid theme value"));
  }
  auto saved = state.db->set_setting("theme", theme);
  if (!saved) return std::unexpected(saved.error());
  (void)host.emit("theme-changed", nlohmann::json(theme).dump());
  return null_json();
}

CommandResult get_app_info() {
  std::string db_path;
  if (auto base = app_data_base_dir()) db_path = to_valid_utf8(database_path_in(*base).native());
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["dbPath"] = db_path;
  info["version"] = kAppVersion;
  return info;
}

CommandResult get_frontmost_app(platform::SystemServices& system) {
  auto app = system.get_frontmost_bundle_id();
  if (!app) return null_json();
  return nlohmann::ordered_json(to_valid_utf8(*app));
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The allowed range of the second byte narrows for E0, ED, F0 and F4 so
    // that overlong forms, surrogates and values above U+10FFFF are invalid.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Count how many bytes form a valid (possibly incomplete) sequence; an
    // incomplete one becomes one replacement character.
    std::size_t valid = length == 0 ? 0 : 1;
    for (std::size_t k = 1; valid == k && k < length && i + k < n; ++k) {
      const unsigned char c = p[i + k];
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (c >= lo && c <= hi) ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += std::max<std::size_t>(valid, 1);
    }
  }
  return out;
}

}  // namespace vemra
