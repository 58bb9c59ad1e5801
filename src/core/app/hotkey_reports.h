#pragma once

// The desktop's later answers about the registered hotkey (a desktop whose
// shortcuts portal settles a registration after register_hotkey returned,
// and where the user may change the trigger at any time): the state that
// get_hotkey answers, the tray's accelerator and the settings panel follow
// them.

#include "core/app/app_state.h"
#include "platform/host.h"

namespace vemra {

// Takes one report of the registrar: bound or changed puts the combination
// asked for in force with the desktop's trigger; refused or lost leaves no
// hotkey in force and says why. A report about a combination given up
// since is passed over. Tells the tray (hotkey_listener: the trigger the
// desktop reports where it reads as a combination, else the combination
// when the desktop gave no trigger, else none), says it once on stderr, and
// emits "hotkey-changed" with {hotkey, trigger, problem} to the pages.
// Main thread.
void apply_hotkey_report(AppState& state, platform::Host& host, const platform::HotkeyReport& report);

}  // namespace vemra
