#include "core/commands/settings_commands.h"

#include <algorithm>
#include <atomic>

#include "core/app/paths.h"
#include "core/app/setup.h"
#include "core/util/int_parse.h"
#include "core/util/utf8.h"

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

}  // namespace vemra
