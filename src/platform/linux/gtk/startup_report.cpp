/*
 * Tells the user about the start in two independent ways, both blocking the caller. A notification
 * is one synchronous D-Bus call, whose failure is only written to stderr. The dialog runs its own
 * GTK loop until it is closed, and initialises GTK itself, so neither needs the rest of the
 * program to be running.
 */
#include "platform/linux/gtk/startup_report.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace vemra::platform::linux_x11 {

namespace {

// Long enough for a notification server that the bus starts on demand.
constexpr int kNotifyTimeoutMs = 5000;

}  // namespace

void send_notification(const std::string& summary, const std::string& body, bool urgent) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "Vemra: no desktop notification was sent (no session bus: %s)\n",
                 error != nullptr ? error->message : "unknown error");
    std::fflush(stderr);
    g_clear_error(&error);
    return;
  }
  // The body may be read as markup by the server: the text is escaped.
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The notification standard's levels: 2 is critical, 1 is normal.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgent ? 2 : 1));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("vemra"));
  // The 0 replaces no earlier notification, the null gives an empty list of actions, and -1 leaves
  // the display time to the server. The call consumes the variant and the hints builder, so only
  // `escaped` needs freeing.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Vemra", 0u, urgent ? "dialog-error" : "dialog-information", summary.c_str(),
                    escaped, nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &error);
  g_free(escaped);
  if (reply == nullptr) {
    std::fprintf(stderr, "Vemra: no desktop notification was sent (%s)\n",
                 error != nullptr ? error->message : "unknown error");
    std::fflush(stderr);
    g_clear_error(&error);
  } else {
    g_variant_unref(reply);
  }
  g_object_unref(bus);
}

void show_error_dialog(const std::string& summary, const std::string& body) {
  // Returns false instead of ending the program when there is no display.
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", summary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vemra");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying the window leaves work in the event queue. It is run here, as no main loop may
  // follow to take the window off the screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace vemra::platform::linux_x11
