#include "platform/linux/gtk/desktop.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vemra::platform::linux_x11 {

namespace {

void on_session_bus_closed(GDBusConnection* /*bus*/, gboolean /*remote_peer_vanished*/, GError* error,
                           gpointer /*data*/) {
  std::fprintf(stderr,
               "Vemra: lost the connection to the session bus (%s); running on without the tray icon and the "
               "desktop's colour-scheme changes until the next start (the tray library keeps its item on the "
               "connection it was made on and cannot move it to a new one)\n",
               error && error->message ? error->message : "closed");
}

}  // namespace

void survive_session_bus_loss() {
  // Connected without waiting: start-up goes on while the bus answers.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return;
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed", G_CALLBACK(on_session_bus_closed), nullptr);
        // The connection is GIO's shared one and stays referenced for the
        // process, so that the handler above stays connected.
      },
      nullptr);
}

Status open_x11_display() {
  g_set_prgname("vemra");          // WM_CLASS instance "vemra"
  gdk_set_program_class("Vemra");  // WM_CLASS class "Vemra"
  gdk_set_allowed_backends("x11");
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::unexpected(std::string(
        "Vemra needs an X11 desktop session, but DISPLAY is not set. Start it from an X11 desktop session."));
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("Vemra needs an X11 desktop session, but the X display \"") + display +
                           "\" cannot be opened.");
  }
  return {};
}

Status open_wayland_display() {
  g_set_prgname("vemra");  // the windows' app id "vemra"
  gdk_set_program_class("Vemra");
  gdk_set_allowed_backends("wayland");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const std::string name = display != nullptr && *display != '\0' ? display : "wayland-0";
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("Vemra could not open the Wayland display \"" + name + "\" for its windows.");
  }
  return {};
}

void run_main_loop() { gtk_main(); }

}  // namespace vemra::platform::linux_x11
