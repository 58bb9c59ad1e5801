#pragma once

// The shell's handlers for the popup: the global hotkey toggles it, its
// close button hides it. Both run on the main thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/app/app_state.h"
#include "core/app/previous_app.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

inline constexpr const char* kMainWindowLabel = "main";

// A window counts as on a monitor when it overlaps it by more than this
// many pixels both horizontally and vertically.
inline constexpr std::int64_t kOnScreenOverlap = 50;

// Whether the window rectangle (outer position, inner size) overlaps some
// monitor by more than kOnScreenOverlap in both directions.
bool is_on_screen(platform::Position position, platform::Size size, const std::vector<platform::Monitor>& monitors);

// The hotkey handler. A release does nothing. A press while the popup
// ("main") is visible hides it and re-activates the remembered application
// (reactivate_previous_app). A press while it is hidden (or its visibility
// cannot be read) remembers the application in front
// (remember_frontmost_app), centres the popup when it lies on no monitor (or
// the monitors cannot be listed; when its geometry cannot be read it stays
// where it is), shows it and gives it keyboard focus. Failing window
// operations are ignored.
void handle_hotkey(AppState& state, platform::Host& host, platform::SystemServices& system,
                   platform::HotkeyState hotkey_state);

// Shows the popup the way the hotkey does when it is hidden (remembering
// the application in front, centring it when it lies on no monitor), or
// remembers the application in front and shows the visible popup again
// (raising it) with the keyboard focus. The one way the tray's Show,
// the session bus's Show and the hotkey bring up the popup.
void show_popup(AppState& state, platform::Host& host, platform::SystemServices& system);

// The close-request handler: a close request of the popup is turned into
// hiding it and forgetting the remembered application (without
// re-activating it). Other windows close normally.
void handle_close_request(AppState& state, platform::Window& window, platform::CloseRequest& request);

// The two handlers bound to their arguments, ready for
// HotkeyRegistrar::set_handler and Host::set_close_request_handler. The
// referenced objects must outlive the handlers.
std::function<void(const platform::Hotkey&, platform::HotkeyState)> make_hotkey_handler(
    AppState& state, platform::Host& host, platform::SystemServices& system);
std::function<void(platform::Window&, platform::CloseRequest&)> make_close_request_handler(AppState& state);

}  // namespace vemra
