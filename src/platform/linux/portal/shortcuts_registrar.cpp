/*
 * Binds global hotkeys through the desktop portal and turns its answers and signals into handler
 * calls and reports. A registration checks for the portal, then starts a chain: CreateSession,
 * on_session_created, BindShortcuts, on_bound and take_triggers, which reports what the desktop
 * chose. request() sends these calls, and Routes brings the answers back from the main loop,
 * matched by request id and generation_. The wanted shortcuts outlive a session, so a portal that
 * goes away and returns gets them bound again. No state is locked, so methods and callbacks belong
 * on one thread.
 */
#include "platform/linux/portal/shortcuts_registrar.h"

#include <gio/gio.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace vemra::platform::linux_portal {

namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// The portal answers each call at once with the path of its request; the
// answer itself comes later (after the user's dialog for a binding). A
// call that gets no reply at all in this time has failed.
constexpr int kCallTimeoutMs = 30000;
// Asking whether the portal is there is the one call the main thread waits
// for, so that a desktop without one is told at once; a missing portal is
// answered by the bus itself. A portal that is slow to answer (being
// started, or busy) is not waited for longer than this: the registration
// then stands, and the session's answer comes as a report.
constexpr int kProbeTimeoutMs = 500;

// The Response codes of org.freedesktop.portal.Request.
constexpr std::uint32_t kResponseSuccess = 0;
// Told apart from other failures only for the wording of the report in on_bound.
constexpr std::uint32_t kResponseCancelled = 1;

constexpr const char* kNoPortal =
    "this desktop has no global shortcuts portal (org.freedesktop.portal.GlobalShortcuts); bind the command "
    "`vemra toggle` to a key in the desktop's keyboard settings instead";

// `name` is compared exactly, upper case included, with the key text of a Hotkey.
struct NamedKey {
  std::string_view name;
  xkb_keysym_t keysym;
};

// Every name here is longer than one character, as keysym_of settles one-byte keys before it looks
// in this table.
constexpr std::array kNamedKeys = {
    NamedKey{"ARROWUP", XKB_KEY_Up},
    NamedKey{"ARROWDOWN", XKB_KEY_Down},
    NamedKey{"ARROWLEFT", XKB_KEY_Left},
    NamedKey{"ARROWRIGHT", XKB_KEY_Right},
    NamedKey{"ENTER", XKB_KEY_Return},
    NamedKey{"SPACE", XKB_KEY_space},
    NamedKey{"TAB", XKB_KEY_Tab},
    NamedKey{"ESCAPE", XKB_KEY_Escape},
    NamedKey{"BACKSPACE", XKB_KEY_BackSpace},
    NamedKey{"DELETE", XKB_KEY_Delete},
    NamedKey{"INSERT", XKB_KEY_Insert},
    NamedKey{"HOME", XKB_KEY_Home},
    NamedKey{"END", XKB_KEY_End},
    NamedKey{"PAGEUP", XKB_KEY_Page_Up},
    NamedKey{"PAGEDOWN", XKB_KEY_Page_Down},
    NamedKey{"CAPSLOCK", XKB_KEY_Caps_Lock},
    NamedKey{"NUMLOCK", XKB_KEY_Num_Lock},
    NamedKey{"SCROLLLOCK", XKB_KEY_Scroll_Lock},
    NamedKey{"PRINTSCREEN", XKB_KEY_Print},
    NamedKey{"PAUSE", XKB_KEY_Pause},
    NamedKey{"CONTEXTMENU", XKB_KEY_Menu},
    NamedKey{"CLEAR", XKB_KEY_Clear},
    NamedKey{"HELP", XKB_KEY_Help},
    NamedKey{"AUDIOVOLUMEUP", XKB_KEY_XF86AudioRaiseVolume},
    NamedKey{"AUDIOVOLUMEDOWN", XKB_KEY_XF86AudioLowerVolume},
    NamedKey{"AUDIOVOLUMEMUTE", XKB_KEY_XF86AudioMute},
    NamedKey{"MEDIAPLAYPAUSE", XKB_KEY_XF86AudioPlay},
    NamedKey{"MEDIASTOP", XKB_KEY_XF86AudioStop},
    NamedKey{"MEDIATRACKNEXT", XKB_KEY_XF86AudioNext},
    NamedKey{"MEDIATRACKPREVIOUS", XKB_KEY_XF86AudioPrev},
};

// The keysym the key of a Hotkey names, or 0.
xkb_keysym_t keysym_of(const std::string& key) {
  if (key.empty()) return XKB_KEY_NoSymbol;
  if (key.size() == 1) {
    // Unsigned, so that a byte from 0x80 up does not turn negative in the range checks below.
    const auto c = static_cast<unsigned char>(key[0]);
    // Letters by their unshifted (lower-case) symbol; the other printable
    // ASCII characters are their own keysyms.
    if (c >= 'A' && c <= 'Z') return XKB_KEY_a + static_cast<xkb_keysym_t>(c - 'A');
    // The space (0x20) and the control characters are left out; the space bar is reached by its
    // name "SPACE".
    if (c > 0x20 && c < 0x7f) return c;
    return XKB_KEY_NoSymbol;
  }
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == key) return named.keysym;
  }
  // One or two digits after the F: "F24" gives 24 and so XKB_KEY_F1 + 23, while "F0" and "F25"
  // give no symbol. A lone "F" was already taken as a letter above.
  if (key.size() <= 3 && key[0] == 'F') {
    int number = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return XKB_KEY_NoSymbol;
      number = number * 10 + (key[i] - '0');
    }
    if (number >= 1 && number <= 24) return XKB_KEY_F1 + static_cast<xkb_keysym_t>(number - 1);
    return XKB_KEY_NoSymbol;
  }
  // One character of another layout, by its lower-case form.
  const gchar* end = nullptr;
  // Checked first because the GLib calls below read the text without checking it and need valid
  // UTF-8.
  if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), &end)) return XKB_KEY_NoSymbol;
  const gunichar character = g_utf8_get_char(key.c_str());
  // The first character must fill the whole string. This turns away unknown key names as well as a
  // letter followed by a combining mark.
  if (g_utf8_next_char(key.c_str()) != key.c_str() + key.size()) return XKB_KEY_NoSymbol;
  // Gives XKB_KEY_NoSymbol too when the character has no keysym, so the caller needs one check for
  // all failures.
  return xkb_utf32_to_keysym(g_unichar_tolower(character));
}

// Builds "remote name: message" with the name once. From "GDBus.Error:org.example.Failed: no key"
// the remote name is org.example.Failed and the text after the first ": " is "no key", giving
// "org.example.Failed: no key". A local error has no remote name and keeps its message whole.
// `error` must not be null.
std::string error_text(const GError* error) {
  gchar* remote = g_dbus_error_get_remote_error(error);
  std::string text = remote != nullptr ? std::string(remote) + ": " : std::string();
  g_free(remote);
  // The message repeats the remote error's name in front.
  std::string message = error->message;
  if (const char* stripped = std::strstr(error->message, ": "); stripped != nullptr && !text.empty()) {
    message = stripped + 2;
  }
  return text + message;
}

// The sender part of the portal's request and session paths: the unique
// name without its ':' and with '_' for '.'.
std::string sender_part(GDBusConnection* bus) {
  // For the unique name ":1.42" the result is "1_42". Object paths allow neither ':' nor '.',
  // hence the change.
  const gchar* unique = g_dbus_connection_get_unique_name(bus);
  std::string sender = unique != nullptr ? unique : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return sender;
}

// The string member `key` of an a{sv}, or "".
std::string string_in(GVariant* dict, const char* key) {
  // Points into `dict` and is not freed; returning a std::string copies it, so the result stays
  // valid after the dictionary is released.
  const gchar* value = nullptr;
  if (dict != nullptr && g_variant_lookup(dict, key, "&s", &value) && value != nullptr) return value;
  // Some portals give object paths as such.
  if (dict != nullptr && g_variant_lookup(dict, key, "&o", &value) && value != nullptr) return value;
  return {};
}

HotkeyRefusal refused(HotkeyRefusal::Reason reason, std::string detail) { return {reason, std::move(detail)}; }

}  // namespace

// Writes the modifiers in a fixed order and then the key's xkb name. Control and Shift with the
// key "V" give "CTRL+SHIFT+v": the letter goes through its lower-case keysym, and Shift is told by
// the modifier alone. Fails when the key has no keysym or the keysym has no name.
Result<std::string> portal_trigger(const Hotkey& hotkey) {
  const xkb_keysym_t keysym = keysym_of(hotkey.key);
  std::array<char, 64> name{};
  if (keysym == XKB_KEY_NoSymbol || xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0) {
    return std::unexpected("the key \"" + hotkey.key + "\" has no name in the desktop's shortcut format");
  }
  std::string trigger;
  if ((hotkey.modifiers & kModControl) != 0) trigger += "CTRL+";
  if ((hotkey.modifiers & kModAlt) != 0) trigger += "ALT+";
  if ((hotkey.modifiers & kModShift) != 0) trigger += "SHIFT+";
  if ((hotkey.modifiers & kModSuper) != 0) trigger += "LOGO+";
  return trigger + name.data();
}

// One call whose Response is awaited.
struct PortalShortcutsRegistrar::PendingRequest {
  // Links a reply or signal to its request. Callbacks carry this number and not a pointer, because
  // the request may be gone from pending_ by then.
  std::uint64_t id = 0;
  // The value of generation_ when the call was made; an answer is dropped once the two differ.
  std::uint64_t generation = 0;
  // The object path on which the Response signal is awaited. It is foretold from the token, and
  // corrected if the portal's reply names another.
  std::string path;
  unsigned subscription = 0;
  // Run at most once, with a null `results` and a filled `error` when the call itself failed.
  ResponseHandler handler = nullptr;
};

// The C callbacks of the bus, each onto the registrar's own methods. No
// exception leaves any of them.
struct Routes {
  // What a callback needs to find its request. The signal subscription and the method call each
  // own a separate copy, since either may end first.
  struct Call {
    PortalShortcutsRegistrar* self;
    std::uint64_t request;
  };

  // Ends a request, whether by its Response or by a failed call. Whichever comes first removes it
  // from pending_, so a later one finds nothing and returns.
  static void answer(PortalShortcutsRegistrar& self, std::uint64_t id, std::uint32_t response, GVariant* results,
                     const std::string& error) {
    auto found = std::find_if(self.pending_.begin(), self.pending_.end(), [id](const auto& p) { return p->id == id; });
    if (found == self.pending_.end()) return;
    // Taken out of pending_ before the handler runs: a handler may start a new request or clear
    // the list, and this one has to survive that.
    const std::unique_ptr<PortalShortcutsRegistrar::PendingRequest> pending = std::move(*found);
    self.pending_.erase(found);
    g_dbus_connection_signal_unsubscribe(self.bus_, pending->subscription);
    // The request belonged to a session since closed or replaced, so its result must not touch the
    // current one.
    if (pending->generation != self.generation_) return;
    pending->handler(self, response, results, error);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    try {
      auto* call = static_cast<Call*>(data);
      // Stands for a failure that is neither success nor a cancelled dialog; on_call_done passes
      // the same value.
      guint32 response = 2;
      GVariant* results = nullptr;
      g_variant_get(parameters, "(u@a{sv})", &response, &results);
      // The id goes by value, and `call` is not read afterwards: answer() unsubscribes, which lets
      // GLib free the `call` of this subscription.
      answer(*call->self, call->request, response, results, {});
      g_variant_unref(results);
    } catch (...) {
    }
  }

  // Handles the immediate reply to a call, which is the request's path and not its result. On
  // success the request stays pending until its Response arrives; on failure no Response will
  // come, so the request is answered here.
  static void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    try {
      // Tested before anything else because `self` may be destroyed by now; this branch must not
      // read call->self.
      if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // The registrar is gone.
      } else if (error != nullptr) {
        answer(*call->self, call->request, 2, nullptr, error_text(error));
      } else {
        // An older portal answers on a path of its own choosing.
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        PortalShortcutsRegistrar& self = *call->self;
        for (auto& pending : self.pending_) {
          // Nothing to do if the path was foretold rightly. If the Response has already been
          // handled, the id is no longer in the list and nothing is subscribed again.
          if (pending->id != call->request || pending->path == handle) continue;
          g_dbus_connection_signal_unsubscribe(self.bus_, pending->subscription);
          // Copies the text out of `reply`, which is released below.
          pending->path = handle;
          pending->subscription = subscribe_response(self, pending->path, call->request);
        }
      }
    } catch (...) {
    }
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    delete call;
  }

  // The portal's version, asked without waiting when the probe took too
  // long. Cancelled when the registrar goes.
  static void on_version(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Covers cancellation as well. `data` must not be touched here, since the registrar may be
    // gone; other failures leave the version as it was.
    if (reply == nullptr) {
      g_clear_error(&error);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The property comes wrapped in a variant of any type, and reading another type as a uint32
    // would be an error.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      static_cast<PortalShortcutsRegistrar*>(data)->portal_version_ = g_variant_get_uint32(value);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  // The subscription owns its Call and deletes it through the given function once it has ended, so
  // callers keep just the returned number.
  static unsigned subscribe_response(PortalShortcutsRegistrar& self, const std::string& path, std::uint64_t id) {
    return g_dbus_connection_signal_subscribe(self.bus_, kPortalBusName, kRequestInterface, "Response", path.c_str(),
                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, new Call{&self, id},
                                              [](gpointer data) { delete static_cast<Call*>(data); });
  }

  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                               GVariant* parameters, gpointer data) {
    try {
      static_cast<PortalShortcutsRegistrar*>(data)->on_portal_signal(signal, parameters);
    } catch (...) {
    }
  }

  static void on_session_closed(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                GVariant*, gpointer data) {
    try {
      static_cast<PortalShortcutsRegistrar*>(data)->on_session_closed(path);
    } catch (...) {
    }
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    try {
      static_cast<PortalShortcutsRegistrar*>(data)->on_portal_appeared();
    } catch (...) {
    }
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    try {
      static_cast<PortalShortcutsRegistrar*>(data)->on_portal_vanished();
    } catch (...) {
    }
  }
};

// Connects to the shared session bus, or opens a connection of its own to the given address.
// Either way the registrar takes over the reference and releases it in its destructor. No portal
// is asked for yet: that happens at registration.
Result<std::unique_ptr<PortalShortcutsRegistrar>> PortalShortcutsRegistrar::create(const ShortcutsOptions& options) {
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (options.bus_address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    bus = g_dbus_connection_new_for_address_sync(
        options.bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    return std::unexpected("global shortcuts need the session bus: " + text);
  }
  return std::unique_ptr<PortalShortcutsRegistrar>(new PortalShortcutsRegistrar(bus, options));
}

// Subscribes and starts watching the portal's name before any session exists. The callbacks get a
// bare `this`, so the object must not move and the destructor has to undo both. They run from the
// main context that is the thread's default at this point.
PortalShortcutsRegistrar::PortalShortcutsRegistrar(GDBusConnection* bus, ShortcutsOptions options)
    : bus_(bus), options_(std::move(options)) {
  cancellable_ = g_cancellable_new();
  // Activated, Deactivated and ShortcutsChanged, for every session of this
  // connection; on_portal_signal keeps those of the current one.
  signal_subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kPortalBusName, kShortcutsInterface, nullptr, kPortalObjectPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, Routes::on_portal_signal, this, nullptr);
  name_watch_ = g_bus_watch_name_on_connection(bus_, kPortalBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, Routes::on_appeared,
                                               Routes::on_vanished, this, nullptr);
}

// Order matters. The session is closed while the bus is still held, then calls under way are
// cancelled so that their late callbacks leave `this` alone. The Close call has no cancellable and
// is therefore not stopped by this.
PortalShortcutsRegistrar::~PortalShortcutsRegistrar() {
  close_session();
  forget_requests();
  g_cancellable_cancel(G_CANCELLABLE(cancellable_));
  g_object_unref(cancellable_);
  g_bus_unwatch_name(name_watch_);
  g_dbus_connection_signal_unsubscribe(bus_, signal_subscription_);
  // Close was merely queued by close_session; flushing sends it before the connection may go away.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

// Reads the interface's version, which proves that the interface is there and is kept for
// open_desktop_settings. Success can also mean that the portal was too slow to tell: the question
// is then repeated without waiting, and the session's own answer decides.
HotkeyStatus PortalShortcutsRegistrar::portal_present() {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, G_CANCELLABLE(cancellable_), &error);
  if (reply == nullptr) {
    // No portal (nothing owns or starts the name), or one without this
    // interface (the property is unknown), or none answering.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    // Not a refusal. With kProbeTimeoutMs at 500, a portal that needs two seconds to start still
    // gets its session request, and a real failure comes later as a report.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      g_clear_error(&error);
      ask_version();
      return {};
    }
    // Taken before the error is freed, as it copies the message.
    const std::string text = error_text(error);
    g_clear_error(&error);
    if (absent) return std::unexpected(refused(HotkeyRefusal::Reason::other, kNoPortal));
    return std::unexpected(
        refused(HotkeyRefusal::Reason::failed, "the desktop's shortcut portal did not answer: " + text));
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) portal_version_ = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return {};
}

// Goes unanswered to the caller: on_version stores the number when it comes, and until then
// portal_version_ keeps the value it had.
void PortalShortcutsRegistrar::ask_version() {
  g_dbus_connection_call(bus_, kPortalBusName, kPortalObjectPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, G_CANCELLABLE(cancellable_), Routes::on_version, this);
}

// Success means that the request is under way, not that the key works: the outcome follows as a
// bound or refused report. A key without a trigger name or an absent portal is refused at once,
// before the set or the running session is changed.
HotkeyStatus PortalShortcutsRegistrar::register_hotkey(const Hotkey& hotkey) {
  auto trigger = portal_trigger(hotkey);
  if (!trigger) return std::unexpected(refused(HotkeyRefusal::Reason::failed, trigger.error()));
  if (auto present = portal_present(); !present) return present;
  // A hotkey already in the set is not added twice, but the session is still renewed, which binds
  // it again. The first gets the id "show-history" and the second "show-history-2".
  if (std::none_of(shortcuts_.begin(), shortcuts_.end(), [&](const Shortcut& s) { return s.hotkey == hotkey; })) {
    Shortcut shortcut;
    // Stable names: the desktop remembers the user's trigger for each.
    shortcut.id = shortcuts_.empty() ? "show-history" : "show-history-" + std::to_string(shortcuts_.size() + 1);
    shortcut.hotkey = hotkey;
    shortcut.preferred_trigger = *trigger;
    shortcuts_.push_back(std::move(shortcut));
  }
  // A session binds once: every change of the set is a new one.
  close_session();
  // Binds the whole set anew, so hotkeys registered earlier are reported again too.
  start_session();
  return {};
}

// Emptying the set also keeps on_portal_appeared from binding anything when the portal returns,
// and lets the ids start from "show-history" again.
Status PortalShortcutsRegistrar::unregister_all() {
  close_session();
  shortcuts_.clear();
  return {};
}

void PortalShortcutsRegistrar::set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) {
  handler_ = std::move(handler);
}

void PortalShortcutsRegistrar::set_report_handler(std::function<void(const ShortcutReport&)> handler) {
  report_handler_ = std::move(handler);
}

// Gives the text stored by take_triggers, which is the desktop's own description of the key and
// may differ from the preferred trigger sent to it. A hotkey that was not registered gives
// nothing.
std::optional<std::string> PortalShortcutsRegistrar::trigger_of(const Hotkey& hotkey) const {
  for (const Shortcut& shortcut : shortcuts_) {
    if (shortcut.hotkey == hotkey) return shortcut.trigger;
  }
  return std::nullopt;
}

// With process id 4711 the first two are "vemra4711_1" and "vemra4711_2". Letters, digits and '_'
// are all that a token may hold, since it becomes part of an object path.
std::string PortalShortcutsRegistrar::next_token() {
  return "vemra" + std::to_string(::getpid()) + "_" + std::to_string(++token_counter_);
}

// Sends one portal call and arranges for `on_response` to get its result later. `token` must be
// the same text as the "handle_token" inside `parameters`, because the awaited path is built from
// it: sender ":1.42" and token "vemra4711_1" end in "/request/1_42/vemra4711_1". A floating
// `parameters` is taken over by the call.
void PortalShortcutsRegistrar::request(const char* method, const std::string& token, GVariant* parameters,
                                       ResponseHandler on_response) {
  auto pending = std::make_unique<PendingRequest>();
  pending->id = ++request_counter_;
  // Callers that open a session must raise generation_ before this, or their own answer would be
  // dropped.
  pending->generation = generation_;
  pending->handler = on_response;
  // Listening before calling: the answer may come before the call's reply.
  pending->path = std::string(kPortalObjectPath) + "/request/" + sender_part(bus_) + "/" + token;
  pending->subscription = Routes::subscribe_response(*this, pending->path, pending->id);
  // Read before the move below, which leaves `pending` empty.
  const std::uint64_t id = pending->id;
  pending_.push_back(std::move(pending));
  g_dbus_connection_call(bus_, kPortalBusName, kPortalObjectPath, kShortcutsInterface, method, parameters,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, G_CANCELLABLE(cancellable_),
                         Routes::on_call_done, new Routes::Call{this, id});
}

// Stops listening and drops the requests without running their handlers. Calls still under way end
// in on_call_done, which finds no matching id and frees its own data.
void PortalShortcutsRegistrar::forget_requests() {
  for (auto& pending : pending_) g_dbus_connection_signal_unsubscribe(bus_, pending->subscription);
  pending_.clear();
}

// Expects the previous session to be closed already: session_ is not looked at here. The rest of
// the work continues in on_session_created.
void PortalShortcutsRegistrar::start_session() {
  ++generation_;
  // Keeps on_portal_appeared from starting a second session when this very call makes the bus
  // start the portal.
  session_pending_ = true;
  const std::string token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // A second token, for the session's path; the first one names the request.
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
  request("CreateSession", token, g_variant_new("(a{sv})", &options), on_session_created);
}

// May be called in any state, also with no session. It first makes answers under way worthless by
// raising generation_, then stops listening, and at last tells the portal. The set of shortcuts
// stays, so that a new session can bind it.
void PortalShortcutsRegistrar::close_session() {
  ++generation_;
  session_pending_ = false;
  forget_requests();
  // Dropped before Close is sent, so that the program's own closing is not reported as a session
  // lost.
  if (closed_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    closed_subscription_ = 0;
  }
  // Callers whose session has already ended clear session_ beforehand, and so no Close is sent for
  // it.
  if (session_.empty()) return;
  // No callback is given: the reply is of no use, and the destructor need not wait for it.
  g_dbus_connection_call(bus_, kPortalBusName, session_.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
  session_.clear();
  for (Shortcut& shortcut : shortcuts_) shortcut.down = false;
}

void PortalShortcutsRegistrar::on_session_created(PortalShortcutsRegistrar& self, std::uint32_t response,
                                                  GVariant* results, const std::string& error) {
  self.session_pending_ = false;
  // A success without a handle ends up empty as well, and is treated as a failure with wording of
  // its own.
  const std::string session = response == kResponseSuccess ? string_in(results, "session_handle") : std::string();
  if (session.empty()) {
    std::string why = !error.empty()                 ? "the desktop's shortcut portal failed: " + error
                      : response == kResponseSuccess ? std::string("the desktop's shortcut portal gave no session")
                                                     : "the desktop's shortcut portal refused a session (response " +
                                                           std::to_string(response) + ")";
    // The set is kept after a refusal, so a later registration or a returning portal tries all of
    // it again.
    self.report_all(ShortcutReport::Kind::refused, refused(HotkeyRefusal::Reason::failed, why));
    return;
  }
  self.session_ = session;
  // Subscribed before the binding starts, so that a session ended while the user's dialog is open
  // is noticed.
  self.closed_subscription_ =
      g_dbus_connection_signal_subscribe(self.bus_, kPortalBusName, kSessionInterface, "Closed", session.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, Routes::on_session_closed, &self, nullptr);
  self.bind_shortcuts();
}

// Sends all shortcuts in a single call, as a session can be bound once. Needs session_ to be set.
// The answer may take as long as the user's dialog stays open, and comes to on_bound.
void PortalShortcutsRegistrar::bind_shortcuts() {
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Shortcut& shortcut : shortcuts_) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(options_.description.c_str()));
    g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(shortcut.preferred_trigger.c_str()));
    // g_variant_builder_end hands over a finished dictionary, which "@a{sv}" takes as it is;
    // `info` is built afresh for the next shortcut.
    g_variant_builder_add(&shortcuts, "(s@a{sv})", shortcut.id.c_str(), g_variant_builder_end(&info));
  }
  const std::string token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  request("BindShortcuts", token, g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options),
          on_bound);
}

void PortalShortcutsRegistrar::on_bound(PortalShortcutsRegistrar& self, std::uint32_t response, GVariant* results,
                                        const std::string& error) {
  // A failed call brings both an error text and response 2, so the error is looked at first to
  // give the more telling reason.
  if (!error.empty() || response != kResponseSuccess) {
    std::string why = !error.empty() ? "the desktop's shortcut portal failed: " + error
                      : response == kResponseCancelled
                          ? std::string("it was not confirmed in the desktop's dialog")
                          : "the desktop's shortcut portal refused it (response " + std::to_string(response) + ")";
    // Nothing is bound in this session; the next registration starts anew.
    self.close_session();
    // Reported after the session is closed, so a report handler that registers again starts from a
    // clean state.
    self.report_all(ShortcutReport::Kind::refused, refused(HotkeyRefusal::Reason::failed, why));
    return;
  }
  GVariant* shortcuts =
      results != nullptr ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
  // A success without a list passes null, and then every shortcut is reported as left without a
  // trigger.
  self.take_triggers(shortcuts, true);
  if (shortcuts != nullptr) g_variant_unref(shortcuts);
}

// The desktop's list of shortcuts, after a binding (each of ours is
// reported, as bound or as left out) or later (a trigger that differs is
// reported as changed).
void PortalShortcutsRegistrar::take_triggers(GVariant* shortcuts, bool from_bind) {
  // Gathered first and sent after the loop, because a report handler may register or unregister
  // and so change shortcuts_ while it is being walked.
  std::vector<ShortcutReport> reports;
  for (Shortcut& shortcut : shortcuts_) {
    bool listed = false;
    std::string trigger;
    if (shortcuts != nullptr) {
      GVariantIter iter;
      g_variant_iter_init(&iter, shortcuts);
      const gchar* id = nullptr;
      GVariant* info = nullptr;
      while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &info)) {
        if (shortcut.id == id) {
          listed = true;
          // Copied before `info` is released. If an id is listed twice, the later entry counts.
          trigger = string_in(info, "trigger_description");
        }
        g_variant_unref(info);
      }
    }
    ShortcutReport report;
    report.hotkey = shortcut.hotkey;
    report.trigger = trigger;
    if (from_bind && !listed) {
      report.kind = ShortcutReport::Kind::refused;
      report.refusal = refused(HotkeyRefusal::Reason::failed, "the desktop left it without a trigger");
      reports.push_back(std::move(report));
      continue;
    }
    // A later list that leaves a shortcut out changes nothing: its last known trigger stays and no
    // report is made.
    if (!listed) continue;
    // Compared before the new text is stored. If "Ctrl+V" was kept and "Ctrl+B" is listed, a
    // changed report follows; the same text again stays silent.
    const bool differs = shortcut.trigger != trigger;
    shortcut.trigger = trigger;
    if (from_bind) {
      report.kind = ShortcutReport::Kind::bound;
      reports.push_back(std::move(report));
    } else if (differs) {
      report.kind = ShortcutReport::Kind::changed;
      reports.push_back(std::move(report));
    }
  }
  for (ShortcutReport& report : reports) this->report(std::move(report));
}

// Success says that the question was sent. The answer shows up as changed reports for triggers
// that differ, and not at all when they are the same or the portal fails.
Status PortalShortcutsRegistrar::ask_current_triggers() {
  if (session_.empty()) return std::unexpected(std::string("no shortcut is bound through the desktop's portal"));
  const std::string token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  request("ListShortcuts", token, g_variant_new("(oa{sv})", session_.c_str(), &options), on_listed);
  return {};
}

void PortalShortcutsRegistrar::on_listed(PortalShortcutsRegistrar& self, std::uint32_t response, GVariant* results,
                                         const std::string& error) {
  // Failures are dropped in silence: the triggers known so far remain, and the session goes on.
  if (!error.empty() || response != kResponseSuccess || results == nullptr) return;
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts == nullptr) return;
  self.take_triggers(shortcuts, false);
  g_variant_unref(shortcuts);
}

Status PortalShortcutsRegistrar::open_desktop_settings(const std::string& parent_window) {
  if (session_.empty()) return std::unexpected(std::string("no shortcut is bound through the desktop's portal"));
  // The version comes from the check at registration or from on_version, so a slow portal may be
  // turned away here until it has told its version.
  if (portal_version_ < 2) {
    return std::unexpected(std::string("this desktop's shortcut portal has no settings dialog of its own"));
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalObjectPath, kShortcutsInterface, "ConfigureShortcuts",
                                  g_variant_new("(osa{sv})", session_.c_str(), parent_window.c_str(), &options),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, G_CANCELLABLE(cancellable_), &error);
  if (reply == nullptr) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return std::unexpected("the desktop's shortcut settings could not be opened: " + text);
  }
  g_variant_unref(reply);
  return {};
}

// The pointer leads into shortcuts_ and is valid until the set changes. Null for an id that is not
// in the set.
PortalShortcutsRegistrar::Shortcut* PortalShortcutsRegistrar::find(const std::string& id) {
  for (Shortcut& shortcut : shortcuts_) {
    if (shortcut.id == id) return &shortcut;
  }
  return nullptr;
}

// Turns key signals into pressed and released events, and a changed list into reports. Signals of
// other sessions, unknown ids and unexpected parameter types are ignored.
void PortalShortcutsRegistrar::on_portal_signal(const char* signal, GVariant* parameters) {
  const std::string_view name(signal);
  const gchar* session = nullptr;
  if (name == "Activated" || name == "Deactivated") {
    // Checked before unpacking, as g_variant_get needs a format that fits the value's type.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    // Copied here since the text belongs to `options`, which is released next.
    const std::string token = string_in(options, "activation_token");
    g_variant_unref(options);
    if (session_.empty() || session_ != session) return;
    Shortcut* shortcut = find(id);
    if (shortcut == nullptr) return;
    const bool pressed = name == "Activated";
    // A repeated activation while held is not a new press.
    if (pressed == shortcut->down) return;
    shortcut->down = pressed;
    if (pressed) {
      // Stored before the handlers run, so that they can already use the time and token of this
      // press.
      last_activation_time_ = timestamp;
      last_activation_token_ = token;
      // Comes before the hotkey's handler, so the token is at hand when that handler shows a
      // window.
      if (token_handler_ && !token.empty()) token_handler_(token);
    }
    if (handler_) {
      // A copy, because the handler may change the set and with it the element behind `shortcut`.
      const Hotkey hotkey = shortcut->hotkey;
      handler_(hotkey, pressed ? HotkeyState::pressed : HotkeyState::released);
    }
    return;
  }
  if (name == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    // Compared before the list is used; `session` points into `parameters`, which outlives this
    // call.
    if (!session_.empty() && session_ == session) take_triggers(shortcuts, false);
    g_variant_unref(shortcuts);
  }
}

// Acts for the current session alone; a late signal for an earlier one is ignored. The set is
// kept, but nothing is started here: the next registration, or the portal's return after going
// away, binds it again.
void PortalShortcutsRegistrar::on_session_closed(const std::string& session) {
  if (session != session_) return;
  // Cleared first so that close_session does not send Close to a session that has already ended.
  session_.clear();
  close_session();
  report_all(ShortcutReport::Kind::lost,
             refused(HotkeyRefusal::Reason::other, "the desktop ended the program's global shortcuts"));
}

// Reports a loss if the portal was seen running and a session was open or being made. Otherwise it
// just notes the absence: the watch may tell of a missing name while the first call is still
// having the portal started, and that session must go on.
void PortalShortcutsRegistrar::on_portal_vanished() {
  const bool had = portal_owned_ && (!session_.empty() || session_pending_);
  portal_owned_ = false;
  if (!had) return;
  // Cleared before close_session, as a Close call to the absent name could make the bus start the
  // portal again.
  session_.clear();
  close_session();
  report_all(ShortcutReport::Kind::lost,
             refused(HotkeyRefusal::Reason::other,
                     "the desktop's shortcut portal went away; the hotkey works again once it is back"));
}

void PortalShortcutsRegistrar::on_portal_appeared() {
  // Read before the flag is set, because the answer depends on the state before this signal.
  const bool again = !portal_owned_;
  portal_owned_ = true;
  // Back after going away: the shortcuts are bound anew.
  if (again && !shortcuts_.empty() && session_.empty() && !session_pending_) start_session();
}

void PortalShortcutsRegistrar::report(ShortcutReport report) {
  if (report_handler_) report_handler_(report);
}

void PortalShortcutsRegistrar::report_all(ShortcutReport::Kind kind, const HotkeyRefusal& refusal) {
  // Walks a copy, since a report handler may change shortcuts_ between two reports.
  const std::vector<Shortcut> shortcuts = shortcuts_;
  for (const Shortcut& shortcut : shortcuts) {
    ShortcutReport report;
    report.kind = kind;
    report.hotkey = shortcut.hotkey;
    report.refusal = refusal;
    this->report(std::move(report));
  }
}

}  // namespace vemra::platform::linux_portal
