// A stand-in for the desktop portal's global shortcuts, on a test's own
// session bus: sessions, bindings and listings with their Request answers,
// and the Activated, Deactivated and ShortcutsChanged signals on request.
// Prints "ready" once it owns the portal's name and a line for each thing
// asked of it; takes commands as lines on standard input; ends when
// standard input closes or on "quit".
//
//   fake_shortcuts_portal [--version=N] [--without-shortcuts]
//
// --without-shortcuts: a portal that lacks the interface (as the wlroots
// one does).
//
// Printed:  session PATH | bind ID PREFERRED-TRIGGER (one per shortcut) |
//           list | configure PARENT | closed PATH
// Commands: activate ID | deactivate ID | change ID TEXT (the user gave
//           it the trigger TEXT; signalled) | set ID TEXT (the same,
//           unsignalled) | answer accept|cancel|fail|error (how the next
//           bindings are answered) | close (the portal ends the session) |
//           quit

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' name='options' direction='in'/>"
    "<arg type='o' name='handle' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' name='session_handle' direction='in'/>"
    "<arg type='a(sa{sv})' name='shortcuts' direction='in'/><arg type='s' name='parent_window' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='request_handle' direction='out'/></method>"
    "<method name='ListShortcuts'><arg type='o' name='session_handle' direction='in'/>"
    "<arg type='a{sv}' name='options' direction='in'/><arg type='o' name='request_handle' direction='out'/></method>"
    "<method name='ConfigureShortcuts'><arg type='o' name='session_handle' direction='in'/>"
    "<arg type='s' name='parent_window' direction='in'/><arg type='a{sv}' name='options' direction='in'/></method>"
    "<signal name='Activated'><arg type='o' name='session_handle'/><arg type='s' name='shortcut_id'/>"
    "<arg type='t' name='timestamp'/><arg type='a{sv}' name='options'/></signal>"
    "<signal name='Deactivated'><arg type='o' name='session_handle'/><arg type='s' name='shortcut_id'/>"
    "<arg type='t' name='timestamp'/><arg type='a{sv}' name='options'/></signal>"
    "<signal name='ShortcutsChanged'><arg type='o' name='session_handle'/>"
    "<arg type='a(sa{sv})' name='shortcuts'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Session'><method name='Close'/><signal name='Closed'>"
    "<arg type='a{sv}' name='details'/></signal></interface>"
    "<interface name='org.freedesktop.portal.Settings'/>"
    "</node>";

GDBusConnection* connection = nullptr;
GMainLoop* loop = nullptr;
GDBusNodeInfo* info = nullptr;
guint32 version = 2;
std::string answer = "accept";

struct Session {
  std::string path;
  std::string owner;  // the unique name of the client that made it
  guint registration = 0;
  std::vector<std::string> ids;                // in the order bound
  std::map<std::string, std::string> trigger;  // id → the trigger's text
};
Session session;  // the latest one; empty path when there is none

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string sender_part(const std::string& unique) {
  std::string sender = unique.substr(unique.empty() || unique[0] != ':' ? 0 : 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

std::string token_in(GVariant* options, const char* key, const char* fallback) {
  const gchar* token = nullptr;
  if (g_variant_lookup(options, key, "&s", &token)) return token;
  return fallback;
}

GVariant* shortcut_list() {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const std::string& id : session.ids) {
    GVariantBuilder entry;
    g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&entry, "{sv}", "description", g_variant_new_string("a shortcut"));
    g_variant_builder_add(&entry, "{sv}", "trigger_description", g_variant_new_string(session.trigger[id].c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&entry));
  }
  return g_variant_builder_end(&list);
}

// A Request's answer, sent once the call's reply has gone out.
struct Answer {
  std::string destination;
  std::string path;
  guint32 code;
  GVariant* results;
};

gboolean send_answer(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  g_dbus_connection_emit_signal(connection, a->destination.c_str(), a->path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", a->code, a->results), nullptr);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  delete a;
  return G_SOURCE_REMOVE;
}

void answer_later(const std::string& sender, const std::string& path, guint32 code, GVariant* results) {
  // Before any command read meanwhile, as a portal answers before later
  // key presses.
  g_idle_add_full(G_PRIORITY_HIGH, send_answer, new Answer{sender, path, code, g_variant_ref_sink(results)}, nullptr);
}

GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

void on_session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Close") == 0 && session.path == path) {
    say(std::string("closed ") + path);
    g_dbus_connection_unregister_object(connection, session.registration);
    session = Session{};
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string from = sender != nullptr ? sender : "";
  const std::string request_base = std::string(kPath) + "/request/" + sender_part(from) + "/";
  if (std::strcmp(method, "CreateSession") == 0) {
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    const std::string request = request_base + token_in(options, "handle_token", "t");
    if (!session.path.empty()) g_dbus_connection_unregister_object(connection, session.registration);
    session = Session{};
    session.path =
        std::string(kPath) + "/session/" + sender_part(from) + "/" + token_in(options, "session_handle_token", "s");
    session.owner = from;
    static const GDBusInterfaceVTable session_vtable = {on_session_call, nullptr, nullptr, {}};
    session.registration = g_dbus_connection_register_object(connection, session.path.c_str(), info->interfaces[1],
                                                             &session_vtable, nullptr, nullptr, nullptr);
    g_variant_unref(options);
    say("session " + session.path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.path.c_str()));
    answer_later(from, request, 0, g_variant_builder_end(&results));
    return;
  }
  if (std::strcmp(method, "BindShortcuts") == 0) {
    const gchar* session_path = nullptr;
    GVariant* shortcuts = nullptr;
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session_path, &shortcuts, &parent, &options);
    const std::string request = request_base + token_in(options, "handle_token", "t");
    g_variant_unref(options);
    if (session.path != session_path) {
      g_variant_unref(shortcuts);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "no such session");
      return;
    }
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* entry = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &entry)) {
      const std::string trigger = token_in(entry, "preferred_trigger", "");
      say(std::string("bind ") + id + " " + trigger);
      session.ids.push_back(id);
      session.trigger[id] = trigger;
      g_variant_unref(entry);
    }
    g_variant_unref(shortcuts);
    if (answer == "error") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                                 "binding is not allowed");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (answer == "accept") {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list());
      answer_later(from, request, 0, g_variant_builder_end(&results));
    } else {
      session.ids.clear();
      answer_later(from, request, answer == "cancel" ? 1 : 2, empty_results());
    }
    return;
  }
  if (std::strcmp(method, "ListShortcuts") == 0) {
    const gchar* session_path = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &session_path, &options);
    const std::string request = request_base + token_in(options, "handle_token", "t");
    g_variant_unref(options);
    say("list");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list());
    answer_later(from, request, 0, g_variant_builder_end(&results));
    return;
  }
  if (std::strcmp(method, "ConfigureShortcuts") == 0) {
    const gchar* session_path = nullptr;
    const gchar* parent = nullptr;
    g_variant_get(parameters, "(&o&s@a{sv})", &session_path, &parent, nullptr);
    say(std::string("configure ") + parent);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                 gpointer) {
  if (std::strcmp(property, "version") == 0) return g_variant_new_uint32(version);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void signal_to_owner(const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection, session.owner.c_str(), kPath, kInterface, name, parameters, nullptr);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

void run_command(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const std::size_t second = rest.find(' ');
  const std::string id = rest.substr(0, second);
  const std::string text = second == std::string::npos ? "" : rest.substr(second + 1);
  if (verb == "quit") {
    g_main_loop_quit(loop);
  } else if (verb == "answer") {
    answer = rest;
  } else if (session.path.empty()) {
    say("no session");
  } else if (verb == "activate" || verb == "deactivate") {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string("token-of-the-press"));
    signal_to_owner(
        verb == "activate" ? "Activated" : "Deactivated",
        g_variant_new("(ost@a{sv})", session.path.c_str(), id.c_str(),
                      static_cast<guint64>(g_get_monotonic_time() / 1000), g_variant_builder_end(&options)));
  } else if (verb == "change" || verb == "set") {
    session.trigger[id] = text;
    if (verb == "change") {
      signal_to_owner("ShortcutsChanged", g_variant_new("(o@a(sa{sv}))", session.path.c_str(), shortcut_list()));
    }
  } else if (verb == "close") {
    g_dbus_connection_emit_signal(connection, session.owner.c_str(), session.path.c_str(),
                                  "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(@a{sv})", empty_results()), nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_dbus_connection_unregister_object(connection, session.registration);
    session = Session{};
  }
  say("did " + verb);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  std::string command(line);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  run_command(command);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool with_shortcuts = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--version=", 10) == 0)
      version = static_cast<guint32>(std::strtoul(argv[i] + 10, nullptr, 10));
    if (std::strcmp(argv[i], "--without-shortcuts") == 0) with_shortcuts = false;
  }
  connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection == nullptr) return 1;
  info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  static const GDBusInterfaceVTable nothing = {nullptr, nullptr, nullptr, {}};
  if (with_shortcuts) {
    g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  } else {
    g_dbus_connection_register_object(connection, kPath, info->interfaces[2], &nothing, nullptr, nullptr, nullptr);
  }
  // Queued behind a stand-in that is still ending, if need be: "ready"
  // once the name is this one's.
  g_bus_own_name_on_connection(
      connection, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); }, nullptr, nullptr, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
