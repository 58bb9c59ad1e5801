#pragma once

// The application that was in front when the popup was last shown
// (`AppState::previous_app`) and handing the focus back to it. The hotkey,
// the tray, the close button and the restore command all use these, so the
// rules live here once: the field is only touched with
// `previous_app_mutex` held, never together with the store's lock.
//
// Thread rules: remember_frontmost_app and reactivate_previous_app call the
// system services and run on the main thread (the thread the activation
// needs); forget_previous_app may be called from any thread.

#include "core/app/app_state.h"
#include "platform/system.h"

namespace vemra {

// Asks which application is in front, then stores the answer in
// `previous_app` as it is: nothing when no application is in front or it has
// no identifier, this program's own identifier when it is in front itself.
// The question is asked before the lock is taken.
void remember_frontmost_app(AppState& state, platform::SystemServices& system);

// Takes the remembered application out of `previous_app` (leaving it empty)
// and, if there was one, activates it while still holding the lock, so a
// remembered application is re-activated at most once however the hotkey
// and the page's restore interleave. An application that has quit is simply
// not found; nothing is reported.
void reactivate_previous_app(AppState& state, platform::SystemServices& system);

// Empties `previous_app` without re-activating anything.
void forget_previous_app(AppState& state);

// The application the user worked in before the popup: the remembered one,
// or else the one in front now; never this program itself (its own windows
// are in front while the popup is). Nothing when neither is known. Any
// thread; the remembered application stays remembered.
std::optional<std::string> application_before_popup(AppState& state, platform::SystemServices& system);

// True for the identifiers this program's own windows report: its
// application identifier and its X11 window class names.
bool is_own_app_id(std::string_view id);

}  // namespace vemra
