// A stand-in notification server on the session bus of the desktop suite:
// owns org.freedesktop.Notifications, answers Notify with a new id and
// prints each notification as one JSON line {"app", "summary", "body",
// "urgency"}. Prints "ready" once it owns the name; ends when standard
// input closes.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

guint32 last_id = 0;
GMainLoop* loop = nullptr;

// A JSON string of `text` (UTF-8).
gchar* json_string(const gchar* text) {
  GString* out = g_string_new("\"");
  for (const gchar* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      g_string_append_printf(out, "\\%c", c);
    } else if (c < 0x20) {
      g_string_append_printf(out, "\\u%04x", c);
    } else {
      g_string_append_c(out, static_cast<gchar>(c));
    }
  }
  g_string_append_c(out, '"');
  return g_string_free(out, FALSE);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* none[] = {nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
    return;
  }
  if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "vemra-tests", "1", "1.2"));
    return;
  }
  const gchar* app = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariant* hints = nullptr;
  g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, &hints,
                nullptr);
  guchar urgency = 1;
  (void)g_variant_lookup(hints, "urgency", "y", &urgency);
  g_variant_unref(hints);
  gchar* app_json = json_string(app);
  gchar* summary_json = json_string(summary);
  gchar* body_json = json_string(body);
  std::printf("{\"app\":%s,\"summary\":%s,\"body\":%s,\"urgency\":%u}\n", app_json, summary_json, body_json, urgency);
  std::fflush(stdout);
  g_free(app_json);
  g_free(summary_json);
  g_free(body_json);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++last_id));
}

gboolean on_input(GIOChannel*, GIOCondition, gpointer) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection == nullptr) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GVariant* owned =
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (owned == nullptr) return 1;
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  if (reply != 1) return 1;  // not the primary owner
  std::printf("ready\n");
  std::fflush(stdout);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
