/*
 * Tells whether the desktop portal offers global shortcuts by asking in two steps. The bus is
 * first asked whether the portal's name is owned or can be started, which needs no answer from the
 * portal. Then the portal itself is asked for the interface's version. Calls are synchronous, and
 * an error at the last step means absent.
 */
#include "platform/linux/portal/portal_probe.h"

#include <gio/gio.h>

#include <string_view>

#include "platform/linux/portal/shortcuts_registrar.h"

namespace vemra::platform::linux_portal {

namespace {

// Limits one question to the bus itself. Two may be asked in turn, so up to 2000 ms can pass here
// before the caller's `timeout_ms` starts to count for the portal's own answer.
constexpr int kBusQueryTimeoutMs = 1000;

// Whether `name` has an owner now or the bus can start one.
bool name_reachable(GDBusConnection* bus) {
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kPortalBusName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, nullptr);
  // A failed query is not taken as a no: the list of startable names is still asked for.
  if (owned != nullptr) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) return true;
  }
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, nullptr);
  if (names == nullptr) return false;
  bool activatable = false;
  GVariantIter* iter = nullptr;
  // Borrowed from `names` by the "&s" format, so it is not freed and must not be used after
  // `names` is released.
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (std::string_view(name) == kPortalBusName) activatable = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return activatable;
}

}  // namespace

bool shortcuts_portal_available(int timeout_ms, const std::string& bus_address) {
  GDBusConnection* bus = nullptr;
  if (bus_address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  } else {
    bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  if (bus == nullptr) return false;
  bool available = false;
  if (name_reachable(bus)) {
    // This call may make the bus start the portal, so `timeout_ms` has to cover its start as well
    // as its answer.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
    if (reply != nullptr) {
      // The version's value does not matter here. A portal without the interface answers with an
      // error, which leaves `reply` null.
      available = true;
      g_variant_unref(reply);
    }
  }
  g_object_unref(bus);
  return available;
}

}  // namespace vemra::platform::linux_portal
