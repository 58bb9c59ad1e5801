#include "core/commands/settings_commands.h"

#include "core/commands/main_thread.h"

#include <cstdio>
#include <string>

#include "base/utf8.h"
#include "core/app/paths.h"
#include "core/app/pause.h"
#include "core/app/previous_app.h"
#include "core/app/shell_handlers.h"
#include "core/db/settings.h"
#include "core/hotkey/hotkey_text.h"
#include "core/hotkey/registration.h"

namespace vemra {
namespace {

nlohmann::ordered_json null_json() { return nlohmann::ordered_json(nullptr); }

// {"confirmsLater": true}: the registrar took the combination without
// knowing whether it is free, which the desktop settles later.
nlohmann::ordered_json confirms_later() {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["confirmsLater"] = true;
  return answer;
}

constexpr std::string_view kDesktopBindsHotkeys =
    "this desktop binds its shortcuts itself: bind the command `vemra toggle` to a key in its settings";

void keep_hotkey_status(AppState& state, std::optional<std::string> in_force, std::string problem) {
  std::lock_guard lock(state.hotkey_mutex);
  state.hotkey_in_force = std::move(in_force);
  state.hotkey_problem = std::move(problem);
}

}  // namespace

CoreResult get_setting(AppState& state, std::string_view key) {
  auto value = state.db->get_setting(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return null_json();
  return nlohmann::ordered_json(**value);
}

CoreResult set_setting(AppState& state, std::string_view key, std::string_view value) {
  if (auto allowed = check_setting(key, value); !allowed) {
    return std::unexpected(Error{ErrorKind::invalid_argument, allowed.error()});
  }
  auto stored = state.db->set_setting(key, value);
  if (!stored) return std::unexpected(stored.error());
  if (key == kPausedKey) {
    // The settings panel's switch: a user who turns recording off expects
    // it off now, not after a restart. The value stays stored as sent.
    apply_paused(state, paused_from_text(value));
  }
  if (key == kReleasePageKey) {
    state.release_page_minutes.store(release_page_minutes_from_text(value), std::memory_order_relaxed);
  }
  return null_json();
}

CommandResult toggle_pause(AppState& state) { return nlohmann::ordered_json(toggle_paused(state)); }

CoreResult update_hotkey(platform::Host& host, AppState& state, std::string_view hotkey) {
  // Runs on the store worker: the store is read and written here, the
  // registrar (the main thread's) is reached through the host.
  platform::HotkeyRegistrar& registrar = host.hotkeys();
  if (!parse_hotkey(hotkey, registrar.cmd_or_ctrl())) {
    return std::unexpected(Error{ErrorKind::invalid_argument, "Invalid hotkey format"});
  }
  // A combination that parses but must not be grabbed says why.
  auto parsed = parse_hotkey_for(registrar, hotkey);
  if (!parsed) return std::unexpected(Error{ErrorKind::invalid_argument, parsed.error()});

  // Nothing to register where the desktop binds its shortcuts itself; the
  // stored text stays.
  if (host.capabilities().hotkey_mode == platform::HotkeyMode::desktop) {
    return std::unexpected(
        Error{ErrorKind::unavailable, "Failed to register hotkey: " + std::string(kDesktopBindsHotkeys)});
  }

  const std::string previous = read_hotkey(*state.db);

  // What happened to the previous combination after a refused one: the
  // text to add to the error, empty when it was restored.
  std::string rollback_note;
  // The combination registered afterwards, for the tray to show.
  std::optional<std::string> in_force;
  // Why the stored text is not in force afterwards, when it is not.
  std::string problem;
  auto registered = call_on_main(
      host,
      [&host, &state, &registrar, &parsed, &previous, &rollback_note, &in_force, &problem,
       hotkey]() -> std::expected<void, std::string> {
        // What is registered afterwards is kept here, on the main thread,
        // where the desktop's later reports about it arrive: a report comes
        // after it, never before to be overwritten.
        struct KeepStatus {
          AppState& state;
          const std::string& previous;
          std::optional<std::string>& in_force;
          std::string& problem;
          ~KeepStatus() {
            keep_hotkey_status(state, in_force,
                               in_force == std::optional<std::string>(previous) ? std::string() : problem);
            {
              std::lock_guard lock(state.hotkey_mutex);
              state.hotkey_asked = in_force;
              state.hotkey_trigger.clear();
            }
            if (state.hotkey_listener) state.hotkey_listener(in_force);
          }
        } keep_status{state, previous, in_force, problem};
        (void)end_hotkey_recording(host, state, /*restore=*/false);
        (void)registrar.unregister_all();
        auto outcome = register_global_hotkey(registrar, *parsed);
        if (outcome) {
          in_force = std::string(hotkey);
          return outcome;
        }
        auto old = parse_hotkey_for(registrar, previous);
        if (old) {
          auto again = register_global_hotkey(registrar, *old);
          if (again) {
            in_force = previous;
            return outcome;
          }
          problem = "it could not be registered again: " + again.error();
        } else {
          problem = old.error();
        }
        // The previous combination cannot be had again (a stored text that
        // does not parse, or taken meanwhile): the default rather than none.
        const std::string default_text(kDefaultHotkey);
        // Not tried again when it is the combination that just failed.
        auto fallback = parse_hotkey_for(registrar, default_text);
        const bool worth_trying = fallback && *fallback != *parsed && !(old && *fallback == *old);
        if (worth_trying && register_global_hotkey(registrar, *fallback)) {
          in_force = default_text;
          rollback_note = "; the previous hotkey \"" + previous + "\" could not be restored, so the default " +
                          default_text + " is registered instead";
        } else {
          rollback_note = "; neither the previous hotkey \"" + previous + "\" nor the default " + default_text +
                          " could be registered, so no hotkey is active";
        }
        return outcome;
      });
  if (!registered) {
    if (!rollback_note.empty()) {
      std::fprintf(stderr, "Vemra: hotkey %s refused (%s)%s\n", std::string(hotkey).c_str(), registered.error().c_str(),
                   rollback_note.c_str());
      std::fflush(stderr);
    }
    // Taken by another application, or no way to grab keys here.
    return std::unexpected(
        Error{ErrorKind::unavailable, "Failed to register hotkey: " + registered.error() + rollback_note});
  }
  auto saved = state.db->set_setting(kHotkeyKey, hotkey);
  if (!saved) return std::unexpected(saved.error());
  // Registered, as far as a desktop that cannot tell at once knows.
  if (!host.capabilities().sync_hotkey_grab) return confirms_later();
  return null_json();
}

CommandResult get_hotkey(AppState& state, const platform::Host& host) {
  const std::string stored = read_hotkey(*state.db);
  std::optional<std::string> in_force;
  std::string problem;
  std::string trigger;
  {
    std::lock_guard lock(state.hotkey_mutex);
    in_force = state.hotkey_in_force;
    problem = state.hotkey_problem;
    trigger = state.hotkey_trigger;
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["hotkey"] = in_force ? nlohmann::ordered_json(*in_force) : null_json();
  answer["stored"] = stored;
  if (in_force == std::optional<std::string>(stored)) {
    answer["problem"] = null_json();
  } else {
    answer["problem"] = problem.empty() ? std::string("it could not be registered") : problem;
  }
  if (in_force && !host.capabilities().sync_hotkey_grab) answer["confirmsLater"] = true;
  if (in_force && !trigger.empty()) answer["trigger"] = to_valid_utf8(trigger);
  return answer;
}

CommandResult begin_hotkey_recording(platform::Host& host, AppState& state) {
  if (state.recording_hotkey) return nlohmann::ordered_json(true);
  // Nothing to record for: the hotkey stays the desktop's.
  if (host.capabilities().hotkey_mode == platform::HotkeyMode::desktop) {
    return std::unexpected(std::string(kDesktopBindsHotkeys));
  }
  std::shared_ptr<platform::Window> window = host.get_window(kMainWindowLabel);
  if (!window) return std::unexpected(std::string("The popup is not there"));
  platform::HotkeyRegistrar& registrar = host.hotkeys();
  (void)registrar.unregister_all();
  state.recording_hotkey = true;
  // Hiding the popup ends the recording, whatever the page does.
  AppState* s = &state;
  platform::Host* h = &host;
  auto captured = window->capture_keyboard([s, h] { (void)end_hotkey_recording(*h, *s); });
  if (!captured) {
    (void)end_hotkey_recording(host, state);
    return std::unexpected("The popup cannot take the keyboard: " + captured.error());
  }
  return nlohmann::ordered_json(true);
}

CommandResult end_hotkey_recording(platform::Host& host, AppState& state, bool restore) {
  if (!state.recording_hotkey) return null_json();
  state.recording_hotkey = false;
  if (std::shared_ptr<platform::Window> window = host.get_window(kMainWindowLabel)) window->release_keyboard();
  if (!restore) return null_json();
  std::optional<std::string> in_force;
  {
    std::lock_guard lock(state.hotkey_mutex);
    in_force = state.hotkey_in_force;
  }
  if (!in_force) return null_json();
  platform::HotkeyRegistrar& registrar = host.hotkeys();
  auto parsed = parse_hotkey_for(registrar, *in_force);
  auto registered = parsed ? register_global_hotkey(registrar, *parsed)
                           : std::expected<void, std::string>(std::unexpected(parsed.error()));
  if (registered) return null_json();
  std::fprintf(stderr, "Vemra: the hotkey %s could not be registered again (%s); no hotkey is active\n",
               in_force->c_str(), registered.error().c_str());
  std::fflush(stderr);
  keep_hotkey_status(state, std::nullopt, "it could not be registered again: " + registered.error());
  {
    std::lock_guard lock(state.hotkey_mutex);
    state.hotkey_asked.reset();
  }
  if (state.hotkey_listener) state.hotkey_listener(std::nullopt);
  return std::unexpected("The hotkey could not be registered again: " + registered.error());
}

CoreResult set_theme(platform::Host& host, AppState& state, std::string_view theme) {
  if (!is_theme_name(theme)) return std::unexpected(Error{ErrorKind::invalid_argument, "Invalid theme value"});
  auto saved = state.db->set_setting(kThemeKey, theme);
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

CommandResult get_frontmost_app(AppState& state, const platform::Host& host, platform::SystemServices& system) {
  // A desktop that does not tell which application is in front has none
  // to offer.
  if (!host.capabilities().front_app_tracking) return null_json();
  auto app = application_before_popup(state, system);
  if (!app) return null_json();
  return nlohmann::ordered_json(to_valid_utf8(*app));
}

nlohmann::ordered_json capabilities_json(const platform::Capabilities& can) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["windowPositions"] = can.window_positions;
  answer["frontAppTracking"] = can.front_app_tracking;
  answer["activation"] = can.activation;
  answer["syncHotkeyGrab"] = can.sync_hotkey_grab;
  answer["focusServerTime"] = can.focus_server_time;
  switch (can.hotkey_mode) {
    case platform::HotkeyMode::grab:
      answer["hotkeyMode"] = "grab";
      break;
    case platform::HotkeyMode::portal:
      answer["hotkeyMode"] = "portal";
      break;
    case platform::HotkeyMode::desktop:
      answer["hotkeyMode"] = "desktop";
      break;
  }
  answer["backend"] = to_valid_utf8(can.backend);
  answer["desktop"] = to_valid_utf8(can.desktop);
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const std::string& note : can.notes) notes.push_back(to_valid_utf8(note));
  answer["notes"] = std::move(notes);
  return answer;
}

CommandResult get_capabilities(const platform::Host& host) { return capabilities_json(host.capabilities()); }

}  // namespace vemra
