#pragma once

// The first start's welcome. Nothing shows of Vemra until its hotkey is
// pressed, and a desktop may have no tray: so the first start on a new
// store (the setting `show_welcome`, "true" in a store created new) shows
// the popup once, and the page puts a line above the grid saying how to
// open it again.

#include <nlohmann/json.hpp>

#include "core/app/app_state.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// When the stored `show_welcome` is "true": stores "false" (on the store
// worker), shows the popup as the hotkey shows it and keeps the welcome for
// the page (take_welcome). Main thread, from the setup step.
void start_welcome(AppState& state, platform::Host& host, platform::SystemServices& system);

// The page's command "take_welcome": {"hotkey": the text of the hotkey in
// force, e.g. "CmdOrCtrl+Shift+V", or null when none is (the desktop binds
// its shortcuts itself, or refused it)} once after start_welcome showed the popup,
// null before and after, so that a page loaded again later shows no
// welcome. Any thread.
nlohmann::ordered_json take_welcome(AppState& state);

}  // namespace vemra
