#include "platform/linux/xdg/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace vemra::platform::linux_x11 {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

struct Follower {
  GDBusConnection* bus = nullptr;  // owned reference
  bool gtk_default = false;        // GTK's own preference before we touched it
};

void apply(Follower& follower, GVariant* value) {
  // The value arrives as a variant, sometimes wrapped once more.
  GVariant* inner = value;
  while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    if (inner != value) g_variant_unref(inner);
    inner = next;
  }
  if (inner == nullptr) return;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const bool dark = prefers_dark(g_variant_get_uint32(inner), follower.gtk_default);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
  if (inner != value) g_variant_unref(inner);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* follower = static_cast<Follower*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;  // no portal, or it has no appearance settings
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (value != nullptr) {
    apply(*follower, value);
    g_variant_unref(value);
  }
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) {
    apply(*static_cast<Follower*>(data), value);
  }
  if (value != nullptr) g_variant_unref(value);
}

}  // namespace

bool prefers_dark(unsigned color_scheme, bool gtk_default) {
  if (color_scheme == 1) return true;
  if (color_scheme == 2) return false;
  return gtk_default;
}

namespace {

void follow_on(GDBusConnection* bus) {
  // Lives as long as the program: the subscription refers to it.
  auto* follower = new Follower{bus, false};
  gboolean gtk_default = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &gtk_default, nullptr);
  follower->gtk_default = gtk_default != FALSE;
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, follower, nullptr);
  // Read without starting a portal that is not running: a desktop without
  // one keeps GTK's preference, and start-up does not wait for activation.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read, follower);
}

}  // namespace

void follow_desktop_color_scheme() {
  // Connected without waiting: start-up goes on while the bus answers.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        if (GDBusConnection* bus = g_bus_get_finish(result, nullptr)) follow_on(bus);
      },
      nullptr);
}

}  // namespace vemra::platform::linux_x11
