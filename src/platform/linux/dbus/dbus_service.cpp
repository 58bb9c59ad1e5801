#include "platform/linux/dbus/dbus_service.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <expected>
#include <memory>
#include <utility>

namespace vemra::platform::linux_x11 {

// The interface as other programs see it. Every list and state is JSON text
// (type s), so that a script reads it with any JSON tool and gets exactly
// the page's form; the doc strings say what each member holds.
const char* const kRemoteInterfaceXml = R"XML(<node>
  <interface name="com.vemra.Vemra1">
    <annotation name="org.gtk.GDBus.DocString" value="Vemra's clipboard history. Errors: com.vemra.Vemra1.Error.NotFound (no entry has that id), .NoImage (the entry holds no image), .InvalidArgument (an empty or too large text), .Failed (the store or the clipboard failed); each carries the program's message."/>
    <method name="Show">
      <annotation name="org.gtk.GDBus.DocString" value="Shows the popup and gives it the focus, as the hotkey does."/>
    </method>
    <method name="Hide">
      <annotation name="org.gtk.GDBus.DocString" value="Hides the popup, as the hotkey does, and re-activates the application that was in front."/>
    </method>
    <method name="Toggle">
      <annotation name="org.gtk.GDBus.DocString" value="Shows the popup when it is hidden, hides it when it is shown: the hotkey's action, for desktop shortcuts."/>
    </method>
    <method name="Pause">
      <annotation name="org.gtk.GDBus.DocString" value="Stops recording the clipboard (kept across restarts)."/>
    </method>
    <method name="Resume">
      <annotation name="org.gtk.GDBus.DocString" value="Records the clipboard again."/>
    </method>
    <method name="GetState">
      <annotation name="org.gtk.GDBus.DocString" value="JSON object: paused (boolean), entries (number of entries), version (string), databasePath (string)."/>
      <arg name="state_json" type="s" direction="out"/>
    </method>
    <method name="List">
      <annotation name="org.gtk.GDBus.DocString" value="JSON array of the list as the popup orders it (the pinned entries first, then the newest): at most limit entries in all (negative: all); with chars &gt;= 0 each text is cut to that many characters and the entry has id, contentType, contentText, contentBlob (null), sourceApp, hash, createdAt (seconds since 1970), byteSize, textLength, truncated, isLink; with chars &lt; 0 whole texts and the first eight members only."/>
      <arg name="limit" type="x" direction="in"/>
      <arg name="chars" type="x" direction="in"/>
      <arg name="items_json" type="s" direction="out"/>
    </method>
    <method name="Search">
      <annotation name="org.gtk.GDBus.DocString" value="JSON object {query, total, items}: the entries of the whole history that hold every word of the query (case and accents ignored), in the list's order and form as List gives them (limit, chars alike), each with matches and sourceMatches: [[start, end], ...] ranges of UTF-16 code units in contentText and sourceApp. InvalidArgument for a query over 1000 characters."/>
      <arg name="query" type="s" direction="in"/>
      <arg name="limit" type="x" direction="in"/>
      <arg name="chars" type="x" direction="in"/>
      <arg name="result_json" type="s" direction="out"/>
    </method>
    <method name="GetText">
      <annotation name="org.gtk.GDBus.DocString" value="The entry's whole text (an image entry's text is its size, WIDTHxHEIGHT). NotFound without one."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="text" type="s" direction="out"/>
    </method>
    <method name="GetImage">
      <annotation name="org.gtk.GDBus.DocString" value="The entry's image as PNG bytes. NotFound without the entry, NoImage for an entry that is not an image."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="png" type="ay" direction="out"/>
    </method>
    <method name="Copy">
      <annotation name="org.gtk.GDBus.DocString" value="Puts the entry on the clipboard (an image as an image). Sends no keystrokes."/>
      <arg name="id" type="x" direction="in"/>
    </method>
    <method name="Add">
      <annotation name="org.gtk.GDBus.DocString" value="Records the text as a new entry, as a copied text is recorded (a text already in the history moves to the top); answers its id. InvalidArgument for an empty text or one over the size limit."/>
      <arg name="text" type="s" direction="in"/>
      <arg name="id" type="x" direction="out"/>
    </method>
    <method name="Delete">
      <annotation name="org.gtk.GDBus.DocString" value="Deletes the entry; true when one was deleted, false when no entry has that id."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="deleted" type="b" direction="out"/>
    </method>
    <method name="Clear">
      <annotation name="org.gtk.GDBus.DocString" value="Deletes every entry; settings stay."/>
    </method>
    <signal name="HistoryChanged">
      <annotation name="org.gtk.GDBus.DocString" value="The history changed: an entry was recorded, edited, deleted, or the history was cleared."/>
    </signal>
  </interface>
</node>
)XML";

namespace {

struct Service {
  RemoteService* control = nullptr;
  Host* host = nullptr;
  GDBusNodeInfo* info = nullptr;
};

// The connection the object is exported on, for the signal; set once.
std::atomic<GDBusConnection*> g_service_bus{nullptr};

struct ErrorName {
  RemoteErrorKind kind;
  const char* name;
};

// The interface's errors; the first entry is the one for every other kind.
constexpr ErrorName kErrorNames[] = {
    {RemoteErrorKind::failed, "com.vemra.Vemra1.Error.Failed"},
    {RemoteErrorKind::not_found, "com.vemra.Vemra1.Error.NotFound"},
    {RemoteErrorKind::no_image, "com.vemra.Vemra1.Error.NoImage"},
    {RemoteErrorKind::invalid_argument, "com.vemra.Vemra1.Error.InvalidArgument"},
};

// An answer: a reply tuple (owned, not floating) or an error.
using Answer = std::expected<GVariant*, RemoteError>;

GVariant* tuple_of(GVariant* value) { return g_variant_ref_sink(g_variant_new_tuple(&value, 1)); }

void send(GDBusMethodInvocation* invocation, Answer answer) {
  if (answer) {
    g_dbus_method_invocation_return_value(invocation, *answer);
    if (*answer) g_variant_unref(*answer);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, dbus_error_name(answer.error().kind),
                                               answer.error().message.c_str());
  }
}

// Runs `work` on the store worker and answers from the main thread.
template <typename Work>
void answer_from_store(Service& service, GDBusMethodInvocation* invocation, Work work) {
  Host* host = service.host;
  service.control->run_on_store([host, invocation, work = std::move(work)]() mutable {
    Answer answer;
    try {
      answer = work();
    } catch (const std::exception& error) {
      answer = std::unexpected(RemoteError{RemoteErrorKind::failed, error.what()});
    } catch (...) {
      answer = std::unexpected(RemoteError{RemoteErrorKind::failed, "unexpected failure"});
    }
    host->run_on_main([invocation, answer = std::move(answer)]() mutable { send(invocation, std::move(answer)); });
  });
}

Answer empty_reply() { return static_cast<GVariant*>(nullptr); }

void on_method_call(GDBusConnection* /*bus*/, const char* /*sender*/, const char* /*path*/, const char* /*iface*/,
                    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Service& service = *static_cast<Service*>(data);
  RemoteService* control = service.control;
  const std::string name(method);
  try {
    if (name == "Show" || name == "Hide" || name == "Toggle" || name == "Pause" || name == "Resume") {
      if (name == "Show") control->show();
      if (name == "Hide") control->hide();
      if (name == "Toggle") control->toggle();
      if (name == "Pause") control->pause();
      if (name == "Resume") control->resume();
      send(invocation, empty_reply());
    } else if (name == "GetState") {
      answer_from_store(service, invocation, [control]() -> Answer {
        auto state = control->state_json();
        if (!state) return std::unexpected(state.error());
        return tuple_of(g_variant_new_string(state->c_str()));
      });
    } else if (name == "List") {
      gint64 limit = 0;
      gint64 chars = 0;
      g_variant_get(parameters, "(xx)", &limit, &chars);
      answer_from_store(service, invocation, [control, limit, chars]() -> Answer {
        auto list = control->list_json(limit, chars);
        if (!list) return std::unexpected(list.error());
        return tuple_of(g_variant_new_string(list->c_str()));
      });
    } else if (name == "Search") {
      GVariant* held = g_variant_ref(parameters);
      answer_from_store(service, invocation, [control, held]() -> Answer {
        const char* query = nullptr;
        gint64 limit = 0;
        gint64 chars = 0;
        g_variant_get(held, "(&sxx)", &query, &limit, &chars);
        auto found = control->search_json(query, limit, chars);
        g_variant_unref(held);
        if (!found) return std::unexpected(found.error());
        return tuple_of(g_variant_new_string(found->c_str()));
      });
    } else if (name == "GetText" || name == "GetImage" || name == "Copy" || name == "Delete") {
      gint64 id = 0;
      g_variant_get(parameters, "(x)", &id);
      answer_from_store(service, invocation, [control, name, id]() -> Answer {
        if (name == "GetText") {
          auto text = control->text(id);
          if (!text) return std::unexpected(text.error());
          return tuple_of(g_variant_new_string(text->c_str()));
        }
        if (name == "GetImage") {
          auto png = control->image(id);
          if (!png) return std::unexpected(png.error());
          GBytes* bytes = g_bytes_new(png->data(), png->size());
          GVariant* array = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
          g_bytes_unref(bytes);
          return tuple_of(array);
        }
        if (name == "Copy") {
          auto copied = control->copy(id);
          if (!copied) return std::unexpected(copied.error());
          return empty_reply();
        }
        auto removed = control->remove(id);
        if (!removed) return std::unexpected(removed.error());
        return tuple_of(g_variant_new_boolean(*removed));
      });
    } else if (name == "Add") {
      // The text is held by the message's parameters, kept until answered.
      GVariant* held = g_variant_ref(parameters);
      answer_from_store(service, invocation, [control, held]() -> Answer {
        GVariant* child = g_variant_get_child_value(held, 0);
        gsize length = 0;
        const char* text = g_variant_get_string(child, &length);
        auto added = control->add(std::string_view(text, length));
        g_variant_unref(child);
        g_variant_unref(held);
        if (!added) return std::unexpected(added.error());
        return tuple_of(g_variant_new_int64(*added));
      });
    } else if (name == "Clear") {
      answer_from_store(service, invocation, [control]() -> Answer {
        auto cleared = control->clear();
        if (!cleared) return std::unexpected(cleared.error());
        return empty_reply();
      });
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 ("No such method: " + name).c_str());
    }
  } catch (...) {
    g_dbus_method_invocation_return_dbus_error(invocation, dbus_error_name(RemoteErrorKind::failed),
                                               "unexpected failure");
  }
}

void on_name_lost(GDBusConnection* bus, const char* name, gpointer /*data*/) {
  if (bus == nullptr) return;
  std::fprintf(stderr,
               "Vemra: the session bus name %s is taken by another program; `vemra` commands and scripts that use "
               "that name do not reach this one\n",
               name);
}

}  // namespace

const char* dbus_error_name(RemoteErrorKind kind) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.kind == kind) return entry.name;
  }
  return kErrorNames[0].name;
}

RemoteErrorKind dbus_error_kind(std::string_view name) {
  for (const ErrorName& entry : kErrorNames) {
    if (name == entry.name) return entry.kind;
  }
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return RemoteErrorKind::not_running;
  }
  return RemoteErrorKind::failed;
}

std::vector<std::string> bus_names_for(const std::string& data_dir, bool is_default) {
  std::vector<std::string> names{std::string(kBusNamePrefix) + "." + data_dir_key(data_dir)};
  if (is_default) names.emplace_back(kBusNamePrefix);
  return names;
}

void start_dbus_service(RemoteService& control, Host& host, const std::vector<std::string>& names) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "Vemra: no session bus (%s); the `vemra` commands cannot reach this program\n",
                 error && error->message ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  // The service, its parsed interface and the connection live for the process.
  auto* service = new Service{&control, &host, g_dbus_node_info_new_for_xml(kRemoteInterfaceXml, nullptr)};
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  const guint registered = g_dbus_connection_register_object(bus, kBusObjectPath, service->info->interfaces[0], &vtable,
                                                             service, nullptr, &error);
  if (registered == 0) {
    std::fprintf(stderr, "Vemra: could not offer its interface on the session bus: %s\n",
                 error && error->message ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  g_service_bus.store(bus);
  for (const std::string& name : names) {
    g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, on_name_lost, nullptr,
                                 nullptr);
  }
}

void emit_history_changed() {
  GDBusConnection* bus = g_service_bus.load();
  if (bus == nullptr) return;
  g_dbus_connection_emit_signal(bus, nullptr, kBusObjectPath, kBusInterface, "HistoryChanged", nullptr, nullptr);
}

}  // namespace vemra::platform::linux_x11
