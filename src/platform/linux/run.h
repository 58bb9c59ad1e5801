#pragma once

namespace vemra::platform::linux_x11 {

// The program: checks for an X11 display, makes sure no other Vemra runs
// on the same data directory, opens the store, builds the shell with the
// hidden popup, runs the setup step and then the GTK main loop until the
// tray's quit item ends it. Does not return: the process exits with the
// status given to Host::exit, or with 1 (and a message on the standard
// error stream) when start-up fails.
[[noreturn]] void run();

}  // namespace vemra::platform::linux_x11
