/*
 * Offers the program's history and popup on the session bus and keeps that offer alive over lost
 * connections. A call enters on_method_call on the main thread; popup and pause calls are answered
 * there, while store work goes through answer_from_store to the worker and comes back to send on
 * the main thread. attach and detach set up and undo everything tied to one connection, and
 * on_bus_closed, retry_later and connect_again run them in a loop until the bus answers. The one
 * state shared between threads is the signal's connection, guarded by g_bus_mutex.
 */
#include "platform/linux/dbus/dbus_service.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/linux/dbus/payload_fd.h"

namespace vemra::platform::linux_x11 {

// The interface as other programs see it. Every list and state is JSON text
// (type s), so that a script reads it with any JSON tool and gets exactly
// the page's form; the doc strings say what each member holds.
const char* const kRemoteInterfaceXml = R"XML(<node>
  <interface name="com.vemra.Vemra1">
    <annotation name="org.gtk.GDBus.DocString" value="Vemra's clipboard history. Errors: com.vemra.Vemra1.Error.NotFound (no entry has that id), .NoImage (the entry holds no image), .InvalidArgument (an empty or too large text), .TooLarge (an answer over 32 MiB asked of a method that answers in one message: the message names the method ending in Fd that answers with a file descriptor), .Failed (the store or the clipboard failed); each carries the program's message."/>
    <method name="Show">
      <annotation name="org.gtk.GDBus.DocString" value="Shows the popup and gives it the focus, as the hotkey does."/>
    </method>
    <method name="Hide">
      <annotation name="org.gtk.GDBus.DocString" value="Hides the popup, as the hotkey does, and re-activates the application that was in front."/>
    </method>
    <method name="Toggle">
      <annotation name="org.gtk.GDBus.DocString" value="Shows the popup when it is hidden, hides it when it is shown: the hotkey's action, for desktop shortcuts."/>
    </method>
    <method name="ShowWithToken">
      <annotation name="org.gtk.GDBus.DocString" value="Show, with the activation token the desktop gave the caller (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID of a command started by a shortcut): the desktop's permission for the popup to take the focus. An empty token is none; InvalidArgument for one over 1024 bytes."/>
      <arg name="activation_token" type="s" direction="in"/>
    </method>
    <method name="ToggleWithToken">
      <annotation name="org.gtk.GDBus.DocString" value="Toggle, with the activation token the desktop gave the caller, used when the popup is shown (see ShowWithToken)."/>
      <arg name="activation_token" type="s" direction="in"/>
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
    <method name="ListFd">
      <annotation name="org.gtk.GDBus.DocString" value="List's answer, of any size, as a file descriptor: read it from its start to its end (UTF-8 JSON text). List answers TooLarge for a list over 32 MiB."/>
      <arg name="limit" type="x" direction="in"/>
      <arg name="chars" type="x" direction="in"/>
      <arg name="items_json" type="h" direction="out"/>
    </method>
    <method name="SearchFd">
      <annotation name="org.gtk.GDBus.DocString" value="Search's answer, of any size, as a file descriptor: read it from its start to its end (UTF-8 JSON text)."/>
      <arg name="query" type="s" direction="in"/>
      <arg name="limit" type="x" direction="in"/>
      <arg name="chars" type="x" direction="in"/>
      <arg name="result_json" type="h" direction="out"/>
    </method>
    <method name="GetText">
      <annotation name="org.gtk.GDBus.DocString" value="The entry's whole text (an image entry's text is its size, WIDTHxHEIGHT). NotFound without one."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="text" type="s" direction="out"/>
    </method>
    <method name="GetTextFd">
      <annotation name="org.gtk.GDBus.DocString" value="GetText's answer, of any size, as a file descriptor: read it from its start to its end (UTF-8). GetText answers TooLarge for a text over 32 MiB."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="text" type="h" direction="out"/>
    </method>
    <method name="GetImage">
      <annotation name="org.gtk.GDBus.DocString" value="The entry's image as PNG bytes. NotFound without the entry, NoImage for an entry that is not an image."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="png" type="ay" direction="out"/>
    </method>
    <method name="GetImageFd">
      <annotation name="org.gtk.GDBus.DocString" value="GetImage's answer, of any size, as a file descriptor: read it from its start to its end (PNG). GetImage answers TooLarge for an image over 32 MiB."/>
      <arg name="id" type="x" direction="in"/>
      <arg name="png" type="h" direction="out"/>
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

// The longest wait between two attempts to reach the bus again.
constexpr guint kMaxRetrySeconds = 60;

// The service and its connection: a private one, so that nothing else of
// the program (the tray, the colour-scheme watcher, on GIO's shared one)
// goes with it, and so that a lost one can be replaced by a new one.
// Main thread only, but for the connection the signal is sent on.
struct Service {
  // Borrowed, as is host: the callbacks use both without a check, so neither may go away while a
  // call or a timer can still arrive.
  RemoteService* control = nullptr;
  Host* host = nullptr;
  // Parsed from kRemoteInterfaceXml once and used again by attach for each new connection.
  GDBusNodeInfo* info = nullptr;
  std::vector<std::string> names;
  // An owned reference, null while there is no connection. attach sets it together with
  // registration, owners and closed_handler, and detach clears the four together, so they describe
  // the same connection.
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  // The ids from g_bus_own_name_on_connection, one for each entry of names. They belong to the
  // current connection and are given back in detach before a new attach appends its own.
  std::vector<guint> owners;
  gulong closed_handler = 0;
  // The pause before the next attempt, from 1 to kMaxRetrySeconds. A successful attach sets it
  // back to 1.
  guint retry_seconds = 1;
  bool lost = false;         // the connection was lost; told once on stderr
  std::size_t regained = 0;  // names still to be taken again after a loss
};

// The connection the object is exported on, for the signal from any thread.
std::mutex g_bus_mutex;
GDBusConnection* g_service_bus = nullptr;  // a reference of its own; under g_bus_mutex

// Replaces the signal's connection; null stops the signals. The new one gets its own reference,
// independent of Service::bus, so emit_history_changed never depends on main-thread state.
void set_signal_bus(GDBusConnection* bus) {
  GDBusConnection* old = nullptr;
  {
    // The lock covers only the exchange of the pointers. The old reference is dropped after it,
    // because that can be the last one and the connection's teardown should not run under the
    // mutex.
    std::lock_guard lock(g_bus_mutex);
    old = g_service_bus;
    g_service_bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr;
  }
  if (old != nullptr) g_object_unref(old);
}

// One row of the table that is read both ways: kind to name in dbus_error_name, name to kind in
// dbus_error_kind. A new kind needs one row, not two edits.
struct ErrorName {
  RemoteErrorKind kind;
  const char* name;
};

// The longest activation token taken: desktops give tokens of a few dozen
// bytes, and a Wayland message holds at most 4 KiB.
constexpr std::size_t kMaxActivationToken = 1024;

// The interface's errors; the first entry is the one for every other kind.
constexpr ErrorName kErrorNames[] = {
    {RemoteErrorKind::failed, "com.vemra.Vemra1.Error.Failed"},
    {RemoteErrorKind::not_found, "com.vemra.Vemra1.Error.NotFound"},
    {RemoteErrorKind::no_image, "com.vemra.Vemra1.Error.NoImage"},
    {RemoteErrorKind::invalid_argument, "com.vemra.Vemra1.Error.InvalidArgument"},
    {RemoteErrorKind::too_large, "com.vemra.Vemra1.Error.TooLarge"},
};

// A reply: its tuple (owned, not floating; null for none) and, for the
// methods ending in Fd, the descriptor the tuple's handle 0 stands for.
struct Reply {
  // A plain pointer and a plain descriptor: copying a Reply copies no ownership and destroying one
  // releases nothing. send gives both up, so a Reply must reach it exactly once.
  GVariant* value = nullptr;
  int fd = -1;
};
using Answer = std::expected<Reply, RemoteError>;

// Wraps one value in the tuple that a D-Bus reply body must be. The tuple takes over the floating
// `value`, and sinking the tuple makes it an owned reference that can be carried from the worker
// to the main thread.
GVariant* tuple_of(GVariant* value) { return g_variant_ref_sink(g_variant_new_tuple(&value, 1)); }

// Finishes a call with an error, a value, or a value with a descriptor. GIO's return functions
// take over the invocation, so every call must get here, or to another return function, once and
// no more: without an answer the caller waits for its timeout, and after one the invocation may be
// gone.
void send(GDBusMethodInvocation* invocation, Answer answer) {
  if (!answer) {
    g_dbus_method_invocation_return_dbus_error(invocation, dbus_error_name(answer.error().kind),
                                               answer.error().message.c_str());
    return;
  }
  // On success the value is still ours after the reply is sent: it is not floating, so GIO takes a
  // reference of its own and the last line of this function drops this one. A null value sends an
  // empty body.
  Reply reply = *answer;
  if (reply.fd < 0) {
    g_dbus_method_invocation_return_value(invocation, reply.value);
  } else if ((g_dbus_connection_get_capabilities(g_dbus_method_invocation_get_connection(invocation)) &
              G_DBUS_CAPABILITY_FLAGS_UNIX_FD_PASSING) == 0) {
    ::close(reply.fd);
    // The capability was agreed with the bus when the connection was made. Without it a handle in
    // the body would point at nothing, so the descriptor, not yet owned by a list, is closed and
    // the caller gets an error.
    g_dbus_method_invocation_return_dbus_error(invocation, dbus_error_name(RemoteErrorKind::failed),
                                               "This session bus cannot carry file descriptors");
  } else {
    // Handle 0 in the tuple is an index into this list, not a descriptor number, so the list must
    // hold the descriptor as its first and only entry. The list closes it when its last reference
    // goes.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&reply.fd, 1);  // takes the descriptor
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, reply.value, fds);
    g_object_unref(fds);
  }
  if (reply.value != nullptr) g_variant_unref(reply.value);
}

// Runs `work` on the store worker and answers from the main thread.
template <typename Work>
void answer_from_store(Service& service, GDBusMethodInvocation* invocation, Work work) {
  // The pointer is copied out because the closure runs after this function has returned. The
  // invocation travels with it, unanswered, to the worker and back.
  Host* host = service.host;
  service.control->run_on_store([host, invocation, work = std::move(work)]() mutable {
    Answer answer;
    try {
      // The work runs on the worker thread, so whatever it captures must stay valid until then:
      // numbers and strings by copy, message parameters by a held reference.
      answer = work();
    } catch (const std::exception& error) {
      // An exception becomes an answer here. The try block in on_method_call cannot catch it,
      // because that function has handed the work over, and the caller would be left waiting.
      answer = std::unexpected(RemoteError{RemoteErrorKind::failed, error.what()});
    } catch (...) {
      answer = std::unexpected(RemoteError{RemoteErrorKind::failed, "unexpected failure"});
    }
    // Only the sending moves back to the main thread; the JSON, the byte array or the memory file
    // has already been built on the worker, so a large answer does not hold up the popup while it
    // is prepared.
    host->run_on_main([invocation, answer = std::move(answer)]() mutable { send(invocation, std::move(answer)); });
  });
}

// Success without a result, as Hide or Clear give it. The null value must not be confused with a
// failure, which is the error side of Answer.
Answer empty_reply() { return Reply{}; }

// How a payload method answers: in the message (a string or a byte array),
// or as a descriptor (the methods ending in Fd).
enum class Form { string, bytes, fd };

// The answer holding `bytes` in `form`; TooLarge, naming `fd_method`, for
// a payload over kMaxBusPayload asked for in a message.
Answer payload_answer(std::string_view bytes, Form form, const char* fd_method) {
  // This case comes before the size check, since a descriptor adds only a handle to the message
  // whatever the payload's length. The tuple is made only once the memory file exists, so the
  // error path has nothing to release.
  if (form == Form::fd) {
    auto fd = payload_fd(bytes);
    if (!fd) return std::unexpected(fd.error());
    return Reply{tuple_of(g_variant_new_handle(0)), *fd};
  }
  if (bytes.size() > kMaxBusPayload) {
    // Rounded up to whole MiB, so that a payload one byte over the limit is not reported as being
    // equal to it. For 40,000,000 bytes: 40,000,000 + 1,048,575 = 41,048,575, and shifted right by
    // 20 that gives 39.
    const std::size_t mib = (bytes.size() + (std::size_t{1} << 20) - 1) >> 20;
    return std::unexpected(RemoteError{RemoteErrorKind::too_large,
                                       "The answer is " + std::to_string(mib) + " MiB, more than the " +
                                           std::to_string(kMaxBusPayload >> 20) + " MiB sent in one message; call " +
                                           fd_method + ", which answers with a file descriptor"});
  }
  if (form == Form::string) {
    // `bytes` has no terminating zero, which a D-Bus string needs, so g_strndup makes a terminated
    // copy. The variant takes that copy over and frees it; no other free may follow.
    return Reply{tuple_of(g_variant_new_take_string(g_strndup(bytes.data(), bytes.size())))};
  }
  // The bytes are copied, because the result they come from is gone when the reply is sent. The
  // array then holds its own reference to the copy, which is why `data` is released at once. TRUE
  // skips GLib's check of the serialized form: any sequence of bytes is a valid `ay`.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GVariant* array = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, data, TRUE);
  g_bytes_unref(data);
  return Reply{tuple_of(array)};
}

// Joins the text, JSON and image results, whose values differ in type but all have data() and
// size(). `result` is taken by value and stays alive until payload_answer has copied the bytes, so
// the view into it does not outlast them. An error passes through with its kind and message
// unchanged.
template <typename Result>
Answer payload_of(Result result, Form form, const char* fd_method) {
  if (!result) return std::unexpected(result.error());
  const auto& value = *result;
  return payload_answer(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), form, fd_method);
}

// The length test keeps a bare "Fd" from being cut to an empty base name. "GetTextFd" passes and
// on_method_call cuts it to "GetText".
bool ends_with_fd(const std::string& name) { return name.size() > 2 && name.ends_with("Fd"); }

// Dispatches every method of the interface. GIO has already checked the method and its argument
// types against the registered XML, so the format strings below must match that XML: a changed
// argument there needs the same change here. Comparing `base` serves a method and its Fd form in
// one branch; comparing `name` is for methods without such a form.
void on_method_call(GDBusConnection* /*bus*/, const char* /*sender*/, const char* /*path*/, const char* /*iface*/,
                    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Service& service = *static_cast<Service*>(data);
  RemoteService* control = service.control;
  const std::string name(method);
  const bool as_fd = ends_with_fd(name);
  const std::string base = as_fd ? name.substr(0, name.size() - 2) : name;
  try {
    if (name == "Show" || name == "Hide" || name == "Toggle" || name == "Pause" || name == "Resume") {
      // These run directly on the main thread and do not wait for the store. The empty reply
      // follows the action, so an action that throws is answered by the catch block alone.
      if (name == "Show") control->show("");
      if (name == "Hide") control->hide();
      if (name == "Toggle") control->toggle("");
      if (name == "Pause") control->pause();
      if (name == "Resume") control->resume();
      send(invocation, empty_reply());
    } else if (name == "ShowWithToken" || name == "ToggleWithToken") {
      const char* token = nullptr;
      // `&s` borrows the text from `parameters` without a copy. That is enough here, because the
      // token is used before this function returns.
      g_variant_get(parameters, "(&s)", &token);
      // A token goes on to the compositor in one message of its own.
      if (std::strlen(token) > kMaxActivationToken) {
        // Refused before the popup is touched, so an overlong token neither shows nor toggles it.
        // A token of exactly 1024 bytes is still accepted.
        send(invocation, std::unexpected(RemoteError{
                             RemoteErrorKind::invalid_argument,
                             "The activation token is longer than " + std::to_string(kMaxActivationToken) + " bytes"}));
        return;
      }
      if (name == "ShowWithToken") control->show(token);
      if (name == "ToggleWithToken") control->toggle(token);
      send(invocation, empty_reply());
    } else if (name == "GetState") {
      answer_from_store(service, invocation,
                        [control]() -> Answer { return payload_of(control->state_json(), Form::string, "GetState"); });
    } else if (base == "List") {
      gint64 limit = 0;
      gint64 chars = 0;
      g_variant_get(parameters, "(xx)", &limit, &chars);
      // limit and chars go on unchanged, negative values included; their meaning is left to
      // list_json. as_fd decides only how the finished JSON travels, so List and ListFd give the
      // same text.
      answer_from_store(service, invocation, [control, limit, chars, as_fd]() -> Answer {
        return payload_of(control->list_json(limit, chars), as_fd ? Form::fd : Form::string, "ListFd");
      });
    } else if (base == "Search") {
      // The query is text inside the message, and the worker reads it after this handler has
      // returned. This reference keeps it alive until then; GVariant counts its references
      // atomically, so the worker may drop it.
      GVariant* held = g_variant_ref(parameters);
      answer_from_store(service, invocation, [control, held, as_fd]() -> Answer {
        const char* query = nullptr;
        gint64 limit = 0;
        gint64 chars = 0;
        g_variant_get(held, "(&sxx)", &query, &limit, &chars);
        auto found = control->search_json(query, limit, chars);
        // Released only after the search, since `query` points into it. From here on only `found`
        // is used, which is moved along to spare a copy of the JSON.
        g_variant_unref(held);
        return payload_of(std::move(found), as_fd ? Form::fd : Form::string, "SearchFd");
      });
    } else if (base == "GetText" || base == "GetImage" || name == "Copy" || name == "Delete") {
      gint64 id = 0;
      g_variant_get(parameters, "(x)", &id);
      // The four methods share one argument, the id, and so one closure. name and base are copied
      // into it because both are locals of this function; the last part, without a test, is
      // Delete.
      answer_from_store(service, invocation, [control, name, base, id, as_fd]() -> Answer {
        if (base == "GetText") return payload_of(control->text(id), as_fd ? Form::fd : Form::string, "GetTextFd");
        if (base == "GetImage") return payload_of(control->image(id), as_fd ? Form::fd : Form::bytes, "GetImageFd");
        if (name == "Copy") {
          // A failed copy keeps its error kind, so the caller can tell a missing entry from a
          // clipboard failure by the D-Bus error's name.
          auto copied = control->copy(id);
          if (!copied) return std::unexpected(copied.error());
          return empty_reply();
        }
        auto removed = control->remove(id);
        if (!removed) return std::unexpected(removed.error());
        // An id without an entry is not an error for Delete: it arrives here as false and is sent
        // as a normal reply.
        return Reply{tuple_of(g_variant_new_boolean(*removed))};
      });
    } else if (name == "Add") {
      // The text is held by the message's parameters, kept until answered.
      GVariant* held = g_variant_ref(parameters);
      answer_from_store(service, invocation, [control, held]() -> Answer {
        // The child has a reference of its own, and the text belongs to it. Both references are
        // dropped after add has returned, and none of the text is used later. The length comes
        // from the variant, so the text is not scanned for its end.
        GVariant* child = g_variant_get_child_value(held, 0);
        gsize length = 0;
        const char* text = g_variant_get_string(child, &length);
        auto added = control->add(std::string_view(text, length));
        g_variant_unref(child);
        g_variant_unref(held);
        if (!added) return std::unexpected(added.error());
        return Reply{tuple_of(g_variant_new_int64(*added))};
      });
    } else if (name == "Clear") {
      answer_from_store(service, invocation, [control]() -> Answer {
        auto cleared = control->clear();
        if (!cleared) return std::unexpected(cleared.error());
        return empty_reply();
      });
    } else {
      // Reached by a method that is declared in kRemoteInterfaceXml but has no branch above, for
      // example one newly added there.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 ("No such method: " + name).c_str());
    }
  } catch (...) {
    // No exception may pass through GLib, whose C code called this handler. The caller still gets
    // an answer instead of waiting for its timeout.
    g_dbus_method_invocation_return_dbus_error(invocation, dbus_error_name(RemoteErrorKind::failed),
                                               "unexpected failure");
  }
}

// Counts the names coming back after a loss. With two names attach sets regained to 2; the first
// callback leaves 1, the second 0, and only then does `lost` end, which lets a later loss be
// reported again. At the first start regained is 0 and nothing is printed.
void on_name_acquired(GDBusConnection* /*bus*/, const char* name, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  if (service.regained == 0) return;
  std::fprintf(stderr, "Vemra: back on the session bus as %s\n", name);
  if (--service.regained == 0) service.lost = false;
}

void on_name_lost(GDBusConnection* bus, const char* name, gpointer /*data*/) {
  // Without a connection: it was lost, which its "closed" signal reports.
  if (bus == nullptr) return;
  // Also reached when the name was never obtained: DO_NOT_QUEUE makes the bus refuse at once
  // instead of putting the program in line. The object stays exported, so it can still be called
  // under its other name, if it has that one.
  std::fprintf(stderr,
               "Vemra: the session bus name %s is taken by another program; `vemra` commands and scripts that use "
               "that name do not reach this one\n",
               name);
}

// Declared ahead because the functions form a circle: connect_again calls attach, attach connects
// on_bus_closed, and that one leads through retry_later back to connect_again.
void connect_again(Service& service);

void on_bus_closed(GDBusConnection* bus, gboolean /*remote_peer_vanished*/, GError* error, gpointer data);

// Exports the object on `bus` (taking a reference) and asks for the names.
bool attach(Service& service, GDBusConnection* bus, GError** error) {
  // The two null entries are the property handlers; the interface declares no properties.
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  // The step that can fail comes first. Until it succeeds nothing in `service` has changed, so the
  // caller only has to drop the connection and may call attach again with another one.
  const guint registered = g_dbus_connection_register_object(bus, kBusObjectPath, service.info->interfaces[0], &vtable,
                                                             &service, nullptr, error);
  if (registered == 0) return false;
  // A lost bus must not end the process: on_bus_closed is there to replace the connection.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  service.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  service.registration = registered;
  service.closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), &service);
  set_signal_bus(bus);
  // Set before the names are asked for, since on_name_acquired counts it down. It is 0 unless a
  // loss came before, which keeps the first start silent.
  service.regained = service.lost ? service.names.size() : 0;
  for (const std::string& name : service.names) {
    // Asked for only after the object is registered, so a caller that sees the name finds the
    // object behind it. The result comes later, through one of the two callbacks on the main loop.
    service.owners.push_back(g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                          on_name_acquired, on_name_lost, &service, nullptr));
  }
  service.retry_seconds = 1;
  return true;
}

// Undoes attach and may be called twice: the second call finds no owners and no bus and returns.
// The signal's connection goes first, so that other threads stop picking up a connection that is
// being taken down.
void detach(Service& service) {
  set_signal_bus(nullptr);
  for (guint owner : service.owners) g_bus_unown_name(owner);
  service.owners.clear();
  if (service.bus == nullptr) return;
  g_signal_handler_disconnect(service.bus, service.closed_handler);
  g_dbus_connection_unregister_object(service.bus, service.registration);
  // Last, because the two calls before it still need the connection.
  g_object_unref(service.bus);
  service.bus = nullptr;
  service.registration = 0;
  service.closed_handler = 0;
}

// Waits, then tries once. The pauses run 1, 2, 4, 8, 16, 32, 60, 60 seconds: the current value is
// read before it is doubled, and 64 is cut to the limit.
void retry_later(Service& service) {
  const guint seconds = service.retry_seconds;
  service.retry_seconds = std::min(service.retry_seconds * 2, kMaxRetrySeconds);
  g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        // The timer fires once; a failed attempt sets the next one itself, so there is never more
        // than one pending. The raw pointer stays valid because the Service is never deleted.
        connect_again(*static_cast<Service*>(data));
        return G_SOURCE_REMOVE;
      },
      &service);
}

void on_bus_closed(GDBusConnection* bus, gboolean /*remote_peer_vanished*/, GError* error, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  // A signal from a connection that is no longer the current one must not take down its successor.
  if (bus != service.bus) return;
  // One line for each outage: if the new connection drops before all the names are back, `lost` is
  // still true and nothing is printed again.
  if (!service.lost) {
    std::fprintf(stderr,
                 "Vemra: lost its session-bus connection (%s); the `vemra` commands cannot reach it until it has "
                 "its name on the bus again, which it keeps trying\n",
                 error && error->message ? error->message : "closed");
  }
  service.lost = true;
  // Runs before the retry is set, because attach overwrites bus, registration and closed_handler
  // and appends to owners; without it the old ids and the old reference would be lost. `lost` is
  // already true by then, which the next attach reads to count the names.
  detach(service);
  retry_later(service);
}

// Opens a new private connection to the session bus without waiting for
// it, and takes the names again on it; tries again later when the bus is
// not there (yet).
void connect_again(Service& service) {
  // Looked up anew for each attempt rather than kept from the start. The reason for a failure is
  // not asked for, since it leads to another pause either way.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) {
    retry_later(service);
    return;
  }
  // Asynchronous, unlike the connection in start_dbus_service: the popup is in use by now, and a
  // bus that is slow to answer must not block the main loop. The two flags make this the client
  // side of the handshake and register it with the bus, without which no name can be owned.
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto& again = *static_cast<Service*>(data);
        GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
        if (bus == nullptr) {
          retry_later(again);
          return;
        }
        GError* error = nullptr;
        if (!attach(again, bus, &error)) {
          g_clear_error(&error);
          // Closed explicitly, so that the unused connection does not stay on the bus beside the
          // one the next attempt opens.
          g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
          retry_later(again);
        }
        // Drops the reference the finish call gave. After a successful attach the service and the
        // signal hold their own.
        g_object_unref(bus);
      },
      &service);
  g_free(address);
}

}  // namespace

const char* dbus_error_name(RemoteErrorKind kind) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.kind == kind) return entry.name;
  }
  // A kind without a row, such as not_running, gets the first one, so Failed must stay at the top
  // of the table.
  return kErrorNames[0].name;
}

// Not a full inverse of dbus_error_name: not_running is sent as Failed and comes back as failed.
// It arises here only from the bus's own errors, which answer a call to a name that nobody owns.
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

// Connects synchronously, so the object is exported by the time this returns, while the names are
// still being asked for. Only a connection that was once made is renewed: without a bus at this
// point no retry is set up and the program goes on without the interface.
void start_dbus_service(RemoteService& control, Host& host, const std::vector<std::string>& names) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = nullptr;
  // The second call runs only when the first gave an address, so `error` is set at most once and
  // the message below tells of the step that failed.
  if (address != nullptr) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (bus == nullptr) {
    std::fprintf(stderr, "Vemra: no session bus (%s); the `vemra` commands cannot reach this program\n",
                 error && error->message ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  // The service and its parsed interface live for the process.
  auto* service = new Service;
  service->control = &control;
  service->host = &host;
  service->info = g_dbus_node_info_new_for_xml(kRemoteInterfaceXml, nullptr);
  service->names = names;
  const bool attached = attach(*service, bus, &error);
  // attach has taken its own references, so this one is dropped in both cases; after a failure it
  // was the only one held here.
  g_object_unref(bus);
  if (!attached) {
    std::fprintf(stderr, "Vemra: could not offer its interface on the session bus: %s\n",
                 error && error->message ? error->message : "unknown");
    g_clear_error(&error);
  }
}

// Takes a reference under the lock and sends without it, so a detach on the main thread can
// neither free the connection during the call nor wait for the sending.
void emit_history_changed() {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(g_bus_mutex);
    if (g_service_bus != nullptr) bus = G_DBUS_CONNECTION(g_object_ref(g_service_bus));
  }
  if (bus == nullptr) return;
  // No destination means a broadcast to everyone who listens. A failure is not reported: a signal
  // that falls into an outage is dropped, and later ones use the new connection.
  g_dbus_connection_emit_signal(bus, nullptr, kBusObjectPath, kBusInterface, "HistoryChanged", nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace vemra::platform::linux_x11
