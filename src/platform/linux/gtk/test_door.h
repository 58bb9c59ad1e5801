#pragma once

// The control channel of the desktop test suite, open only when the
// program is started with VEMRA_TEST_MODE=1; a normal start has none.
//
// Requests arrive as JSON lines on standard input; each answer is one JSON
// line "{"id":N,"result":...}" or "{"id":N,"error":"..."}" on descriptor 3
// when it is open, else on standard output. Requests:
//   {"id":N,"eval":"<async function body>","window":"main"}  run script in that window's page
//   {"id":N,"snapshot":{"window":"main","path":..}}           the web view's own picture of its
//                                                             visible part, as a PNG at path;
//                                                             answers {width, height}
//   {"id":N,"open":{"label":..,"url":..,"title":..,"width":..,"height":..}}  Host::create_window
//   {"id":N,"close":"<label>"}                                Window::close
//   {"id":N,"emit":{"name":..,"payload":<json>}}              Host::emit
//   {"id":N,"tray":"<item id>"}                               choose a tray menu item
//   {"id":N,"windows":true}                                   labels of the open windows
//   {"id":N,"xid":"<label>"}                                  the X window id of that window
//
// Main thread only.

#include "platform/linux/gtk/gtk_host.h"

namespace vemra::platform::linux_x11 {

void start_test_door(GtkHost& host);

}  // namespace vemra::platform::linux_x11
