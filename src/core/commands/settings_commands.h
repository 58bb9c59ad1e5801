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
CoreResult get_setting(AppState& state, std::string_view key);

// Stores `value` exactly as sent under one of the keys of the settings
// table, after that key's check (check_setting: a `max_items` value must be
// a decimal integer from 10 to 2000). Storing `is_paused` also switches
// recording at once: paused exactly when the value is "true", and the pause
// listener (the tray) is told.
CoreResult set_setting(AppState& state, std::string_view key, std::string_view value);

// Flips the pause flag, stores it (a failed write is ignored), tells the
// pause listener, and answers the new state (true = paused).
CommandResult toggle_pause(AppState& state);

// Replaces the global hotkey. "Invalid hotkey format" for a text that does
// not parse; the parser's reason for a combination that must not be grabbed
// (a bare typing key, check_global_hotkey). On a refused
// registration the previous one is registered again; when that cannot be
// done (its stored text is unusable, or it is taken meanwhile) the default
// "CmdOrCtrl+Shift+V" is registered instead, and the error text and a line
// on stderr say so, so that the user is never left without a hotkey
// unless the default is taken too. A recording in progress ends first
// (end_hotkey_recording). What is in force afterwards is kept for
// get_hotkey. Answers null, or {"confirmsLater": true} where the desktop
// cannot tell at once whether the combination is free (its registration
// stands until the desktop refuses it; it is not reported as taken).
CoreResult update_hotkey(platform::Host& host, AppState& state, std::string_view hotkey);

// The hotkey as the settings panel shows it: {"hotkey": the combination
// that really opens the popup (as stored or given, e.g.
// "CmdOrCtrl+Shift+V"), or null when none is registered; "stored": the
// stored text (read_hotkey); "problem": why the stored one is not in force
// (it does not parse, it may not be grabbed, it could not be registered
// again), or null when it is}, and "confirmsLater": true beside them where
// the desktop cannot tell at once whether the combination in force is
// free. Any thread (reads the store).
CommandResult get_hotkey(AppState& state, const platform::Host& host);

// The settings panel's recorder begins listening: the hotkey is
// unregistered (so that pressing it reaches the recorder instead of hiding
// the popup) and the popup captures the keyboard (so that a combination
// another program holds reaches it too, and its registration then says
// that it is taken). Answers true; again while recording, nothing more
// happens. When the popup cannot capture the keyboard the hotkey is
// registered again and the error says why. The recording ends with
// end_hotkey_recording, with update_hotkey, or when the popup is hidden.
// Main thread.
CommandResult begin_hotkey_recording(platform::Host& host, AppState& state);

// Ends a recording: the keyboard is released and the hotkey in force is
// registered again (not when `restore` is false: update_hotkey registers
// its own). Null; nothing without a recording. An error when the hotkey
// cannot be registered again (another program took it meanwhile); then
// none is in force, and the tray and get_hotkey say so. Main thread.
CommandResult end_hotkey_recording(platform::Host& host, AppState& state, bool restore = true);

// Stores the theme ("dark", "light" or "system") and emits "theme-changed".
CoreResult set_theme(platform::Host& host, AppState& state, std::string_view theme);

// {"dbPath": ..., "version": "1.1.0"}; dbPath is empty when no data
// directory can be found.
CommandResult get_app_info();

// The identifier of the application the user worked in before the popup
// (application_before_popup), or null; never this program's own. Always
// null where the desktop does not tell which application is in front.
CommandResult get_frontmost_app(AppState& state, const platform::Host& host, platform::SystemServices& system);

// What the desktop can do, for the page: {"windowPositions",
// "frontAppTracking", "activation", "syncHotkeyGrab", "focusServerTime"},
// each a bool, "hotkeyMode" ("grab" | "portal" | "desktop"), "backend" and
// "desktop" (texts) and "notes" (an array of texts), as in
// platform::Capabilities. Any thread.
nlohmann::ordered_json capabilities_json(const platform::Capabilities& can);
CommandResult get_capabilities(const platform::Host& host);

}  // namespace vemra
