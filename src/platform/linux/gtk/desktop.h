#pragma once

// The X11 desktop session the Linux backend runs in.
//
// Thread rules: main thread only, before anything else of the backend.

#include "platform/host.h"

namespace vemra::platform::linux_x11 {

// Names the program for the window manager (WM_CLASS vemra/Vemra), forces
// GDK's X11 backend and opens the display. Xlib is not made thread-safe
// (XInitThreads is not called): no X connection is used by two threads at
// once. GTK's is the main thread's; the watcher's clipboard reader has one
// of its own; X11System's private one is used only under its lock.
// Vemra talks to the X server directly (hotkey grabs, the active window,
// the clipboard), so it needs an X11 display; under Wayland that is
// XWayland's DISPLAY. The error is the whole message for the user.
Status open_x11_display();

// The same for a Wayland session: forces GDK's Wayland backend (the
// windows' app id is "vemra") and opens WAYLAND_DISPLAY. The clipboard
// goes through a data-control connection of its own, not GDK's.
Status open_wayland_display();

// Keeps the program running when the session bus goes away. GIO's shared
// session-bus connection (the tray and the colour-scheme watcher use it)
// would otherwise end the process with SIGTERM when the bus closes. The
// loss is reported once on stderr; the tray item is gone from then on (it
// is bound to the connection it was made on) and the popup, the hotkey and
// recording go on. Without a session bus at all, nothing is done.
void survive_session_bus_loss();

// Runs the GTK main loop until Host::exit.
void run_main_loop();

}  // namespace vemra::platform::linux_x11
