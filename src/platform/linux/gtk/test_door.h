#pragma once

// The GTK side of the desktop test suite's control channel (the requests
// and answers are platform/shell/test_door.h): requests are read as lines
// from standard input, and each answer line goes to descriptor 3 when it
// is open, else to standard output. Open only when the program is started
// with VEMRA_TEST_MODE=1; a normal start has none.
//
// Main thread only.

#include "platform/linux/gtk/gtk_host.h"

namespace vemra::platform::linux_x11 {

// Opens the channel for as long as the program runs; `host` must outlive it.
void start_test_door(GtkHost& host);

}  // namespace vemra::platform::linux_x11
