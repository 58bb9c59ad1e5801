#pragma once

// What the user must see of the start, on the Linux desktop: a desktop
// notification (org.freedesktop.Notifications on the session bus) and, for
// a failure, a message window.
//
// Thread rules: main thread; before or after open_x11_display.

#include <string>

namespace vemra::platform::linux_x11 {

// Sends a notification from "Vemra" with `summary` and `body` (as plain
// text: markup characters are escaped), urgent when `urgent`. Waits a few
// seconds at most for the notification server; without a session bus or a
// server nothing is shown and a line on stderr says why.
void send_notification(const std::string& summary, const std::string& body, bool urgent);

// Shows a modal error message window titled "Vemra" with `summary` and
// `body`, and returns when the user closes it. Nothing when no display
// can be opened.
void show_error_dialog(const std::string& summary, const std::string& body);

}  // namespace vemra::platform::linux_x11
