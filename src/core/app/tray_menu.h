#pragma once

// The tray icon and its menu: show the popup, pause or resume recording,
// open the settings panel, quit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_state.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayPauseId = "pause";
inline constexpr const char* kTraySettingsId = "settings";
inline constexpr const char* kTrayQuitId = "quit";

inline constexpr const char* kTrayShowText = "Show Vemra";
inline constexpr const char* kTrayPauseText = "Pause Recording";
inline constexpr const char* kTrayResumeText = "Resume Recording";
inline constexpr const char* kTraySettingsText = "Settings\u2026";
inline constexpr const char* kTrayQuitText = "Quit Vemra";

// The show item's accelerator is the hotkey in force; this one until the
// set-up says which.
inline constexpr const char* kTrayShowAccelerator = "CmdOrCtrl+Shift+V";
inline constexpr const char* kTraySettingsAccelerator = "CmdOrCtrl+,";

inline constexpr const char* kOpenSettingsEvent = "open-settings";
inline constexpr const char* kMsgTrayIcon = "Failed to load tray icon";

// The text of the pause item for a pause state.
std::string_view pause_item_text(bool paused);

// The seven menu entries, top to bottom: show (with the hotkey in force as
// its accelerator, none when there is none), separator, pause (its text
// following `paused`), separator, settings, separator, quit. The
// accelerator texts are read with `cmd_or_ctrl` as the meaning of
// "CmdOrCtrl" (the registrar's); one that does not parse shows none.
std::vector<platform::TrayItem> tray_menu_items(
    bool paused, std::optional<std::string> show_accelerator = std::string(kTrayShowAccelerator),
    std::uint8_t cmd_or_ctrl = platform::kModControl);

// Serves the menu and keeps the tray.
//
// Thread rules: main thread only (the shell calls the menu handler there,
// and the pause listener is called there).
class TrayMenu {
 public:
  TrayMenu(AppState& state, platform::Host& host, platform::SystemServices& system);

  // The menu handler, by item id; an unknown id does nothing. The pause
  // item toggles the pause state (toggle_paused), whose listener is this
  // menu's show_pause_state. Failures of window operations, of the setting
  // write, of the text change and of the event are ignored.
  void handle(std::string_view item_id);

  // Shows the text for `paused` on the pause item; a failure is ignored.
  void show_pause_state(bool paused);

  // Shows `hotkey` as the show item's accelerator (none for nullopt); a
  // failure is ignored.
  void show_hotkey(std::optional<std::string> hotkey);

 private:
  friend std::expected<std::shared_ptr<TrayMenu>, std::string> setup_tray(AppState&, platform::Host&,
                                                                          platform::SystemServices&,
                                                                          std::optional<std::string>);

  // vemra::show_popup (core/app/shell_handlers.h).
  void show_popup();

  AppState& state_;
  platform::Host& host_;
  platform::SystemServices& system_;
  std::unique_ptr<platform::Tray> tray_;
};

// Creates the tray icon with its menu, the pause item's text taken from
// `state.is_paused` and the show item's accelerator from `hotkey` (the
// combination registered), and sets `state.pause_listener` and
// `state.hotkey_listener` so that later changes show in the menu. The menu (and with it
// the tray) stays alive as long as `state` holds that listener; the result
// is another handle on it. Fails with "Failed to load tray icon" when the
// built-in icon is broken, or with the shell's error when the tray cannot
// be created.
std::expected<std::shared_ptr<TrayMenu>, std::string> setup_tray(
    AppState& state, platform::Host& host, platform::SystemServices& system,
    std::optional<std::string> hotkey = std::string(kTrayShowAccelerator));

}  // namespace vemra
