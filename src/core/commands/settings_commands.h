#pragma once

// The settings, pause, hotkey, theme and information commands. Main thread.

#include <string>
#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// The stored value of any key, or null when it has no row.
CommandResult get_setting(AppState& state, std::string_view key);

// Stores `value` exactly as sent under one of the keys of the settings
// table, after that key's check (check_setting: a `max_items` value must be
// a decimal integer from 10 to 2000). Storing `is_paused` also switches
// recording at once: paused exactly when the value is "true", and the pause
// listener (the tray) is told.
CommandResult set_setting(AppState& state, std::string_view key, std::string_view value);

// Flips the pause flag, stores it (a failed write is ignored), tells the
// pause listener, and answers the new state (true = paused).
CommandResult toggle_pause(AppState& state);

// Replaces the global hotkey. "Invalid hotkey format" for a text that does
// not parse; the parser's reason for a combination that must not be grabbed
// (a bare typing key, platform::check_global_hotkey). On a refused
// registration the previous one is registered again; when that cannot be
// done (its stored text is unusable, or it is taken meanwhile) the default
// "CmdOrCtrl+Shift+V" is registered instead, and the error text and a line
// on stderr say so, so that the user is never left without a hotkey
// unless the default is taken too.
CommandResult update_hotkey(platform::Host& host, AppState& state, std::string_view hotkey);

// Stores the theme ("dark", "light" or "system") and emits "theme-changed".
CommandResult set_theme(platform::Host& host, AppState& state, std::string_view theme);

// {"dbPath": ..., "version": "1.1.0"}; dbPath is empty when no data
// directory can be found.
CommandResult get_app_info();

// The identifier of the application the user worked in before the popup
// (application_before_popup), or null; never this program's own.
CommandResult get_frontmost_app(AppState& state, platform::SystemServices& system);

}  // namespace vemra
