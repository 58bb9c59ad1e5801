#pragma once

// A desktop panel's view of the tray, for the tests: its own connection to
// the session bus, from which it finds a StatusNotifierItem, reads its
// properties and drives its menu through com.canonical.dbusmenu exactly as
// a panel does. Calls are asynchronous and turn the default main context
// while they wait, so the item living in the same process keeps answering.
//
// Thread rules: the test's main thread only.

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vemra::test {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Turns the default main context until `done` or `timeout`; true when done.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Turns the main context for a while, for "nothing happens" checks.
inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// A new private connection to the session bus.
inline std::expected<GDBusConnection*, std::string> open_session_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return connection;
}

// One entry of a dbusmenu layout, with the properties a panel shows.
struct MenuEntry {
  int id = 0;
  std::string type;  // "separator" or "" (a standard item)
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::vector<std::vector<std::string>> shortcut;  // e.g. {{"Control", "Shift", "v"}}
};

struct ItemAddress {
  std::string bus_name;
  std::string path;
};

class DbusPanel {
 public:
  DbusPanel() {
    auto connection = open_session_connection();
    if (connection) {
      connection_ = *connection;
    } else {
      error_ = connection.error();
    }
  }
  ~DbusPanel() {
    if (connection_) {
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  DbusPanel(const DbusPanel&) = delete;
  DbusPanel& operator=(const DbusPanel&) = delete;

  bool connected() const { return connection_ != nullptr; }
  const std::string& error() const { return error_; }
  GDBusConnection* connection() const { return connection_; }

  // Calls a method and waits for its reply (or error).
  std::expected<VariantPtr, std::string> call(const std::string& bus_name, const std::string& path,
                                              const char* interface, const char* method, GVariant* parameters,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    };
    auto pending = std::make_shared<Pending>();
    auto* keep = new std::shared_ptr<Pending>(pending);
    g_dbus_connection_call(
        connection_, bus_name.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* holder = static_cast<std::shared_ptr<Pending>*>(data);
          GError* error = nullptr;
          (*holder)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            (*holder)->error = error->message;
            g_error_free(error);
          }
          (*holder)->done = true;
          delete holder;
        },
        keep);
    pump_until([&] { return pending->done; }, timeout + std::chrono::seconds(1));
    if (!pending->done) return std::unexpected(std::string("no reply from ") + method);
    if (!pending->reply) return std::unexpected(pending->error);
    return VariantPtr(pending->reply);
  }

  // The unique bus names of the connections that process `pid` holds.
  std::vector<std::string> names_of_process(pid_t pid) {
    std::vector<std::string> names;
    auto listed = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
    if (!listed) return names;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(listed->get(), "(as)", &iter);
    std::vector<std::string> unique;
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (name[0] == ':') unique.emplace_back(name);
    }
    g_variant_iter_free(iter);
    for (const std::string& candidate : unique) {
      auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", candidate.c_str()));
      if (!owner) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner->get(), "(u)", &owner_pid);
      if (static_cast<pid_t>(owner_pid) == pid) names.push_back(candidate);
    }
    return names;
  }

  // The objects under `path` on `bus_name` that implement `interface`,
  // found by introspection as a panel without a watcher would.
  std::vector<std::string> objects_with_interface(const std::string& bus_name, const std::string& path,
                                                  const char* interface) {
    std::vector<std::string> found;
    auto xml = call(bus_name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (!xml) return found;
    const gchar* text = nullptr;
    g_variant_get(xml->get(), "(&s)", &text);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
    if (!node) return found;
    if (g_dbus_node_info_lookup_interface(node, interface)) found.push_back(path);
    for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
      std::string child_path = (path == "/" ? "" : path) + "/" + (*child)->path;
      auto below = objects_with_interface(bus_name, child_path, interface);
      found.insert(found.end(), below.begin(), below.end());
    }
    g_dbus_node_info_unref(node);
    return found;
  }

  // The StatusNotifierItems that process `pid` exports.
  std::vector<ItemAddress> items_of_process(pid_t pid) {
    std::vector<ItemAddress> items;
    for (const std::string& name : names_of_process(pid)) {
      for (const std::string& path : objects_with_interface(name, "/", "org.kde.StatusNotifierItem")) {
        items.push_back({name, path});
      }
    }
    return items;
  }

  std::expected<VariantPtr, std::string> item_property(const ItemAddress& item, const char* property) {
    auto reply = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!reply) return std::unexpected(reply.error());
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    return VariantPtr(value);
  }

  std::optional<std::string> item_string_property(const ItemAddress& item, const char* property) {
    auto value = item_property(item, property);
    if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(value->get(), nullptr));
  }

  // The object path of the item's menu, from its "Menu" property.
  std::optional<std::string> menu_path(const ItemAddress& item) {
    auto value = item_property(item, "Menu");
    if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
    return std::string(g_variant_get_string(value->get(), nullptr));
  }

  // The top level of the menu, as GetLayout reports it.
  std::expected<std::vector<MenuEntry>, std::string> layout(const ItemAddress& item, const std::string& menu) {
    auto reply = call(item.bus_name, menu, "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return std::unexpected(reply.error());
    std::vector<MenuEntry> entries;
    GVariant* root = g_variant_get_child_value(reply->get(), 1);  // (ia{sv}av)
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* properties = nullptr;
      g_variant_get_child(child, 0, "i", &entry.id);
      properties = g_variant_get_child_value(child, 1);
      GVariantDict dict;
      g_variant_dict_init(&dict, properties);
      const gchar* text = nullptr;
      if (g_variant_dict_lookup(&dict, "type", "&s", &text)) entry.type = text;
      if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
      gboolean flag = TRUE;
      if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag != FALSE;
      if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag != FALSE;
      if (GVariant* shortcut = g_variant_dict_lookup_value(&dict, "shortcut", G_VARIANT_TYPE("aas"))) {
        for (gsize k = 0; k < g_variant_n_children(shortcut); ++k) {
          GVariant* keys = g_variant_get_child_value(shortcut, k);
          const gchar** strv = g_variant_get_strv(keys, nullptr);
          std::vector<std::string> combination;
          for (const gchar** key = strv; key && *key; ++key) combination.emplace_back(*key);
          g_free(strv);
          entry.shortcut.push_back(std::move(combination));
          g_variant_unref(keys);
        }
        g_variant_unref(shortcut);
      }
      g_variant_dict_clear(&dict);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
      entries.push_back(std::move(entry));
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return entries;
  }

  // What a panel sends when the user picks an entry.
  std::expected<void, std::string> click(const ItemAddress& item, const std::string& menu, int id) {
    auto reply = call(item.bus_name, menu, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

  // Counts the signals `member` of `interface` from `bus_name`.
  std::shared_ptr<int> count_signals(const std::string& bus_name, const char* interface, const char* member) {
    auto count = std::make_shared<int>(0);
    auto* keep = new std::shared_ptr<int>(count);
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, bus_name.c_str(), interface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          ++**static_cast<std::shared_ptr<int>*>(data);
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<int>*>(data); }));
    return count;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string error_;
  std::vector<guint> subscriptions_;
};

}  // namespace vemra::test
