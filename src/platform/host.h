#pragma once

// The host shell services the core relies on: windows by label, events to
// the pages, the tray, the global-hotkey registrar, launch at login, exit,
// and the one route onto the main thread. Standard C++ types only: a
// backend (GTK on Linux, the fake for tests, AppKit later) implements these.
//
// Thread rules: every method of Host, Window, Tray, HotkeyRegistrar and
// Autostart is called on the main thread, except Host::emit and
// Host::run_on_main, which any thread may call.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hotkey.h"

namespace vemra::platform {

// Window geometry is in physical pixels unless a name says "logical".
struct Position {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Monitor {
  Position position;
  Size size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class HotkeyMode { grab, portal, desktop };

// What a desktop lets the program do. The core and the page ask before
// relying on any of it; a backend answers the same for its whole life. The
// defaults are what an X11 desktop gives.
struct Capabilities {
  // Windows have global positions the program can read and set (where the
  // popup is, and where it is put back).
  bool window_positions = true;
  // The backend knows which application was in front before the popup.
  bool front_app_tracking = true;
  // It can bring that application to the front again.
  bool activation = true;
  // register_hotkey tells at once whether the combination is taken; without
  // it a registration stands until the desktop refuses it later.
  bool sync_hotkey_grab = true;
  // It knows the desktop's time of the user's last input, with which the
  // shown popup gets the focus.
  bool focus_server_time = true;
  // How the global hotkey is had: the program grabs the keys itself, binds
  // them through the desktop portal's GlobalShortcuts (the desktop may ask
  // the user and change the trigger later), or not at all: the desktop
  // binds its shortcuts itself and the user binds `vemra toggle` there.
  HotkeyMode hotkey_mode = HotkeyMode::grab;
  // The backend in use ("x11", "wayland") and the desktop as detected
  // ("GNOME", "KDE", "sway", "Hyprland", "COSMIC", ...; empty when unknown).
  std::string backend = "x11";
  std::string desktop;
  // What does not work on this desktop and what to do about it, one
  // sentence each, for the settings panel (said once on stderr at start).
  std::vector<std::string> notes;
  bool operator==(const Capabilities&) const = default;
};

template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// A window of the program, found by its label ("main" or "preview"). A
// handle may outlive its window; every call on it then fails.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<Position> outer_position() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;

  // Take effect at once.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status center() = 0;
  virtual Status set_focus() = 0;
  // Queued: the window receives a close request, which a handler may prevent.
  virtual Status close() = 0;

  // Sends every key press to this window until release_keyboard(): the key
  // grabs of other programs (and the program's own global hotkey) do not
  // see them meanwhile, so that the settings panel's recorder receives any
  // combination. Hiding the window ends the capture; `on_lost` is then
  // called once (main thread). Fails, keeping nothing, where the window
  // cannot take the keyboard (or the desktop has no such thing).
  virtual Status capture_keyboard(std::function<void()> on_lost) {
    (void)on_lost;
    return std::unexpected(std::string("this desktop cannot give a window the whole keyboard"));
  }
  // Ends a capture; on_lost is not called. Nothing without one.
  virtual void release_keyboard() {}
};

// What a window-event handler sees. Only close requests are delivered to
// the core; `prevent_close` keeps the window alive.
struct CloseRequest {
  bool prevent_close = false;
};

// A window created at run time (the preview window).
struct WindowSpec {
  std::string label;
  std::string url;  // a remote address, already validated by the caller
  std::string title;
  double logical_width = 0;
  double logical_height = 0;
};

// One entry of the tray menu. A separator has `separator` set and nothing else.
struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<Hotkey> accelerator;  // shown beside the text where the tray can
  bool separator = false;

  static TrayItem make_separator() {
    TrayItem item;
    item.separator = true;
    return item;
  }
};

struct TraySpec {
  std::vector<TrayItem> items;  // top to bottom
  std::vector<std::uint8_t> icon_png;
  bool icon_is_template = true;                             // tinted by the desktop for light and dark panels
  std::function<void(const std::string& item_id)> on_menu;  // main thread
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status set_item_text(std::string_view item_id, std::string_view text) = 0;
  // Shows another accelerator beside the item, or none.
  virtual Status set_item_accelerator(std::string_view item_id, std::optional<Hotkey> accelerator) = 0;
};

// Why a registrar did not take a combination. The core words the message
// from it, naming the combination the way the user writes it.
struct HotkeyRefusal {
  enum class Reason {
    taken,            // another application holds the combination
    not_on_keyboard,  // no key of the keyboard in use types it
    failed,           // the desktop refused it otherwise; `detail` says how ("X error 10")
    other,            // `detail` is the whole message ("global hotkeys need an X11 display")
  };
  Reason reason = Reason::other;
  std::string detail;
  bool operator==(const HotkeyRefusal&) const = default;
};
using HotkeyStatus = std::expected<void, HotkeyRefusal>;

// What a desktop that settles registrations later (HotkeyMode::portal)
// said about a registered combination, after register_hotkey returned.
struct HotkeyReport {
  enum class Kind {
    bound,    // the desktop took it; `trigger` is how the desktop shows its trigger
    refused,  // the desktop did not take it; `refusal` says why
    changed,  // the user gave it another trigger in the desktop's settings; `trigger` is the new one
    lost,     // the desktop no longer activates it (its service went away); `refusal` says so
  };
  Kind kind = Kind::bound;
  Hotkey hotkey;        // the registered combination the report is about
  std::string trigger;  // the desktop's own text for the trigger ("Ctrl+Shift+V"), "" when it gives none
  HotkeyRefusal refusal;
  bool operator==(const HotkeyReport&) const = default;
};

// The global-hotkey registrar. It takes parsed combinations only: the core
// reads the hotkey texts, with this registrar's meaning of "CmdOrCtrl", and
// refuses the combinations that must not be grabbed for the whole desktop
// before they reach it.
class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
  // The modifier that "CmdOrCtrl" stands for on this desktop: Ctrl on
  // Linux, Cmd (kModSuper) on macOS.
  virtual std::uint8_t cmd_or_ctrl() const { return kModControl; }
  // Fails when the combination is taken or cannot be grabbed here.
  virtual HotkeyStatus register_hotkey(const Hotkey& hotkey) = 0;
  virtual Status unregister_all() = 0;
  // The one handler for every registered hotkey, called on the main thread.
  virtual void set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) = 0;
  // The one handler for the desktop's later answers about registered
  // combinations, called on the main thread. A registrar that knows at
  // once (sync_hotkey_grab) never calls it.
  virtual void set_report_handler(std::function<void(const HotkeyReport&)> handler) { (void)handler; }
};

// Launch at login, used by the page only.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// A file the page loads from the program's own scheme.
struct PageResource {
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

// Answers one request for a page resource; nothing means "not found".
// Called exactly once, from any thread.
using PageResourceReply = std::function<void(std::optional<PageResource>)>;
// Serves the paths under "/items/" and "/link-images/" of the page's scheme
// (platform/item_path.h). Called on the main thread; it must not block
// there, but answer through the reply later.
using PageResourceHandler = std::function<void(std::string path, PageResourceReply reply)>;

class Host {
 public:
  virtual ~Host() = default;

  // Menu-bar-only presence (macOS accessory policy; no taskbar entry elsewhere).
  virtual void set_accessory_policy() = 0;

  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) = 0;

  // The handler for close requests of every window; called on the main thread.
  virtual void set_close_request_handler(std::function<void(Window&, CloseRequest&)> handler) = 0;

  // Sends an event with a JSON payload (serialised text) to every page.
  // Any thread.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;

  virtual Result<std::unique_ptr<Tray>> create_tray(TraySpec spec) = 0;
  virtual HotkeyRegistrar& hotkeys() = 0;
  virtual Autostart& autostart() = 0;

  // The handler of the page's "/items/..." and "/link-images/..." paths
  // (entry images, link preview images); set once, before the page loads.
  virtual void set_item_resource_handler(PageResourceHandler handler) = 0;

  // Ends the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;

  // Runs `task` on the main thread soon. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;

  // The desktop's permission for the popup to take the focus, as it came
  // with the request about to show it (an xdg-activation token or a startup
  // notification id; empty: none). The popup's next showing hands it to the
  // desktop; hiding the popup forgets it. Main thread.
  virtual void set_activation_token(std::string token) { (void)token; }

  // What this desktop can do (see Capabilities). Any thread.
  virtual Capabilities capabilities() const { return {}; }
};

}  // namespace vemra::platform
