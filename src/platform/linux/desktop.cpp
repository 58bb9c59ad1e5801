/*
 * Sets GTK up on an X11 display and then runs its main loop; the display must have opened
 * successfully before the loop is run.
 */
#include "platform/linux/desktop.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace vemra::platform::linux_x11 {

Status open_x11_display() {
  g_set_prgname("vemra");          // WM_CLASS instance "vemra"
  gdk_set_program_class("Vemra");  // WM_CLASS class "Vemra"
  // Has to precede gtk_init_check, which picks the backend; otherwise a Wayland session could get
  // GDK's Wayland one.
  gdk_set_allowed_backends("x11");
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::unexpected(std::string(
        "Vemra needs an X11 desktop session, but DISPLAY is not set. Start it from an X11 desktop session."));
  }
  // Unlike gtk_init, returns FALSE instead of ending the process, so the caller gets the message.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("Vemra needs an X11 desktop session, but the X display \"") + display +
                           "\" cannot be opened.");
  }
  return {};
}

// Blocks until gtk_main_quit is called.
void run_main_loop() { gtk_main(); }

}  // namespace vemra::platform::linux_x11
