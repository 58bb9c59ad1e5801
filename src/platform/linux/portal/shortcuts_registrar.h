#pragma once

// The global hotkey through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for desktops
// where no program may grab keys for itself (Wayland). The program names
// its shortcut and the trigger it would like; the desktop decides, often in
// a dialog of its own, and the user may give the shortcut another trigger
// in the desktop's settings at any time. So a registration here is
// confirmed later (Capabilities::sync_hotkey_grab is false for it):
// register_hotkey refuses at once what it can tell at once (no portal,
// a key without a name in the portal's format) and otherwise stands, and
// the desktop's answer arrives through the report handler.
//
// Thread rules: main thread only, every method (the thread whose GLib main
// context is the default one, where the bus's signals are delivered); the
// handlers are called there too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/hotkey.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace vemra::platform::linux_portal {

// The portal's bus name, object and interface.
inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// The trigger in the portal's format, the freedesktop shortcuts format:
// the modifiers CTRL, ALT, SHIFT and LOGO joined by "+" with the key's
// xkbcommon keysym name. Ctrl+Shift+V → "CTRL+SHIFT+v", Super+F5 →
// "LOGO+F5", Alt+, → "ALT+comma", Ctrl+ü → "CTRL+udiaeresis". An error for
// a key without a keysym name.
Result<std::string> portal_trigger(const Hotkey& hotkey);

// What the desktop said about a registered combination.
using ShortcutReport = HotkeyReport;

struct ShortcutsOptions {
  // The bus to use, "" for the session bus.
  std::string bus_address;
  // What the desktop's dialog says the shortcut does.
  std::string description = "Show or hide the clipboard history";
};

class PortalShortcutsRegistrar final : public HotkeyRegistrar {
 public:
  // Connects to the bus; fails only without one. Whether the desktop has
  // the portal is asked at each registration (it may start later).
  static Result<std::unique_ptr<PortalShortcutsRegistrar>> create(const ShortcutsOptions& options = {});
  ~PortalShortcutsRegistrar() override;
  PortalShortcutsRegistrar(const PortalShortcutsRegistrar&) = delete;
  PortalShortcutsRegistrar& operator=(const PortalShortcutsRegistrar&) = delete;

  // Adds the combination to the program's shortcuts and asks the desktop
  // to bind them all in a new session, with the combination as the
  // preferred trigger. Refused at once when the desktop has no shortcut
  // portal (`other`, naming the way round: `vemra toggle` bound in the
  // desktop's own settings) or the key has no name in the portal's format
  // (`failed`); otherwise it stands, and the report handler hears the
  // desktop's answer. A portal slow to say whether it is there is waited
  // for a fraction of a second only: the registration then stands too.
  HotkeyStatus register_hotkey(const Hotkey& hotkey) override;
  // Ends the session: the desktop no longer activates any of them.
  Status unregister_all() override;
  void set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) override;
  // Called with the activation token of a press (when the portal sends
  // one) just before the handler hears the press.
  void set_activation_token_handler(std::function<void(const std::string&)> handler) {
    token_handler_ = std::move(handler);
  }

  // The one handler for the desktop's answers and later changes.
  void set_report_handler(std::function<void(const ShortcutReport&)> handler) override;

  // Asks the desktop for the triggers it has now (ListShortcuts); a
  // trigger other than the last one heard of is reported as `changed`.
  Status ask_current_triggers();
  // Opens the desktop's own dialog for the program's shortcuts
  // (ConfigureShortcuts, version 2 of the portal). `parent_window` as the
  // portal takes it ("" for none, "wayland:HANDLE", "x11:XID").
  Status open_desktop_settings(const std::string& parent_window = "");

  // The desktop's text for the trigger of `hotkey`, when it has told.
  std::optional<std::string> trigger_of(const Hotkey& hotkey) const;
  // The desktop's time of the last activation in milliseconds (0 before
  // the first), and the activation token it came with ("" when none), with
  // which a window shown for it may take the focus.
  std::uint64_t last_activation_time() const { return last_activation_time_; }
  std::string last_activation_token() const { return last_activation_token_; }

 private:
  struct Shortcut {
    std::string id;
    Hotkey hotkey;
    std::string preferred_trigger;
    std::optional<std::string> trigger;  // the desktop's text, once it told
    bool down = false;
  };
  // Called with the Response's code and results (null when the call itself
  // failed; `error` then says how).
  using ResponseHandler = void (*)(PortalShortcutsRegistrar& self, std::uint32_t response, GVariant* results,
                                   const std::string& error);

  PortalShortcutsRegistrar(GDBusConnection* bus, ShortcutsOptions options);
  HotkeyStatus portal_present();
  void ask_version();
  void start_session();
  void close_session();
  void bind_shortcuts();
  // Calls `method` with `parameters`, whose options carry `token` as the
  // handle_token, and hands its Response to `on_response`.
  void request(const char* method, const std::string& token, GVariant* parameters, ResponseHandler on_response);
  void forget_requests();
  std::string next_token();
  void report(ShortcutReport report);
  void report_all(ShortcutReport::Kind kind, const HotkeyRefusal& refusal);
  void take_triggers(GVariant* shortcuts, bool from_bind);
  Shortcut* find(const std::string& id);

  static void on_session_created(PortalShortcutsRegistrar& self, std::uint32_t response, GVariant* results,
                                 const std::string& error);
  static void on_bound(PortalShortcutsRegistrar& self, std::uint32_t response, GVariant* results,
                       const std::string& error);
  static void on_listed(PortalShortcutsRegistrar& self, std::uint32_t response, GVariant* results,
                        const std::string& error);
  void on_portal_signal(const char* signal, GVariant* parameters);
  void on_session_closed(const std::string& session);
  void on_portal_vanished();
  void on_portal_appeared();

  struct PendingRequest;
  friend struct Routes;

  GDBusConnection* bus_;
  ShortcutsOptions options_;
  std::vector<Shortcut> shortcuts_;
  std::function<void(const Hotkey&, HotkeyState)> handler_;
  std::function<void(const ShortcutReport&)> report_handler_;
  std::string session_;           // the session's object path, "" when there is none
  bool session_pending_ = false;  // CreateSession asked, not yet answered
  std::uint64_t generation_ = 0;  // a new session makes older answers stale
  std::uint32_t portal_version_ = 0;
  bool portal_owned_ = false;
  std::uint64_t token_counter_ = 0;
  std::vector<std::unique_ptr<PendingRequest>> pending_;
  std::uint64_t request_counter_ = 0;
  void* cancellable_ = nullptr;  // GCancellable for the calls in flight, cancelled at destruction
  unsigned signal_subscription_ = 0;
  unsigned closed_subscription_ = 0;
  unsigned name_watch_ = 0;
  std::uint64_t last_activation_time_ = 0;
  std::string last_activation_token_;
  std::function<void(const std::string&)> token_handler_;
};

}  // namespace vemra::platform::linux_portal
