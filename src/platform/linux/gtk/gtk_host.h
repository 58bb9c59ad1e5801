#pragma once

// The GTK 3 / WebKitGTK 4.1 implementation of the host shell: the popup
// window "main" with the program's page, the preview window, events to the
// page, and the route onto the main thread. The page's calls reach the
// command registry through the page bridge (page_bridge.h); the shell's
// own page operations are registry entries too (page_operations.h). What
// happens between the page and the program is the page shell's
// (platform/shell/page_shell.h); this host tells it what the popup does.
//
// Thread rules: every method runs on the GTK main thread, except `emit` and
// `run_on_main`, which any thread may call; those two touch no member but
// hand their work to the main thread, so the members need no mutex.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/commands.h"
#include "platform/host.h"
#include "platform/linux/gtk/page_bridge.h"
#include "platform/linux/gtk/web_views.h"
#include "platform/linux/gtk/window.h"
#include "platform/shell/page_protocol.h"
#include "platform/shell/page_shell.h"
#include "platform/system.h"

namespace vemra::platform::linux_x11 {

// Events the shell itself sends to the popup's page about its own window.
using shell::kEventWindowFocus;
using shell::kEventWindowMoved;
using shell::kEventWindowResized;

// What the shell needs from the rest of the program. The pointers must
// outlive the host.
struct ShellServices {
  HotkeyRegistrar* hotkeys = nullptr;
  Autostart* autostart = nullptr;
  SystemServices* system = nullptr;
  // The X server time of the last hotkey event, 0 when unknown. Used when
  // the popup is presented so that the window manager gives it the focus.
  std::function<std::uint32_t()> last_user_time;
  // Called just before the hidden popup is shown, while the user's window
  // is still the active one (so activation can return to that window).
  std::function<void()> before_present;
  // What this desktop can do, as the platform answers it (Host::capabilities).
  Capabilities capabilities;
  // The desktop cannot keep the popup above other windows (a Wayland
  // toplevel): it hides when the focus leaves it for another program.
  bool hide_popup_on_focus_loss = false;
  // The popup is a layer surface of the compositor (layer_surface.h), its
  // place kept as margins on an output.
  bool popup_layer_surface = false;
};

class GtkHost final : public Host {
 public:
  GtkHost(ShellServices services, ShellOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Creates the hidden popup "main", and once the main loop has run the
  // tasks queued before it, its web view, which loads the page; the
  // page's calls go to `registry` (which must outlive the host).
  Status create_popup(CommandSink& registry);
  // The status given to exit(); valid after the main loop has ended.
  int exit_status() const { return exit_status_; }

  // Host
  void set_accessory_policy() override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
  void set_close_request_handler(std::function<void(Window&, CloseRequest&)> handler) override;
  Status emit(std::string_view event, std::string_view payload_json) override;
  Result<std::unique_ptr<Tray>> create_tray(TraySpec spec) override;
  void set_item_resource_handler(PageResourceHandler handler) override;
  HotkeyRegistrar& hotkeys() override;
  Autostart& autostart() override;
  void exit(int status) override;
  void run_on_main(std::function<void()> task) override;
  Capabilities capabilities() const override { return services_.capabilities; }
  void set_activation_token(std::string token) override { activation_token_ = std::move(token); }

  // What the other parts of the shell use: the window handles, the page
  // operations (page_operations.h) and the test door (test_door.h).
  WindowRegistry& windows() { return windows_; }
  // The X server time to present a window of the program with.
  std::uint32_t user_time(GtkWidget* window) const;
  // Hands the pending activation token, if any, to `window` as its startup
  // id (GTK presents it through xdg-activation on Wayland) and forgets it.
  void hand_activation_token(GtkWidget* window);
  void forget_activation_token() { activation_token_.clear(); }
  // Called just before the hidden popup is shown (ShellServices).
  void before_present();
  // Gives the close handler a close request of `record`'s window; whether
  // the window stays. The popup is hidden instead of closed.
  bool deliver_close_request(const std::shared_ptr<WindowRecord>& record);
  // The popup, or kWindowClosed when it is gone.
  Result<GtkWindowHandle> popup_handle();
  // What the title strip's close button does: the window manager's close
  // (the popup hides).
  void request_popup_close();
  // The last button press on the popup's page.
  const PointerPress& last_press() const { return last_press_; }
  SystemServices& system() { return *services_.system; }
  shell::PageShell& page_shell() { return page_.shell(); }
  // The web view of the window labelled `label`, or nullptr.
  WebKitWebView* web_view(std::string_view label) const;
  // Chooses a tray menu item as the desktop's panel would.
  void choose_tray_item(const std::string& item_id);

 private:
  void register_record(const std::shared_ptr<WindowRecord>& record);
  void emit_to(WindowRecord& record, std::string_view event, const std::string& payload_json);
  std::shared_ptr<WindowRecord> shared_record(WindowRecord* record) const;
  // The popup's web view while it shows the program's page, else nullptr.
  WebKitWebView* page_view() const;
  // Makes the popup's web context and view and loads the page (once).
  void create_page_view();
  // Tells the popup's page that the pointer has left it. While the popup
  // is hidden the page keeps the pointer where it last saw it, and when
  // the popup comes back with the pointer elsewhere nothing tells it
  // otherwise: the card that was under the pointer kept its hover look.
  // Called when the popup is hidden and again as it is shown; when the
  // pointer is over the shown window, the X server's report of its
  // entering (or its next move) puts the hover back where it is.
  void tell_page_pointer_left();
  // Hides the popup when the focus has left it for another program: it is
  // not active and no other window of the program is shown.
  void hide_popup_if_left();
  static gboolean check_popup_left(gpointer data);

  // GObject signal trampolines. None lets an exception out.
  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer data);
  static gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
  static void on_map(GtkWidget* widget, gpointer data);
  static void on_popup_show(GtkWidget* widget, gpointer data);
  static void on_popup_hide(GtkWidget* widget, gpointer data);
  static void on_page_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean make_page_view(gpointer data);

  ShellServices services_;
  ShellOptions options_;
  std::function<void(const std::string&)> tray_handler_;
  std::function<void(Window&, CloseRequest&)> close_handler_;
  WindowRegistry windows_;
  std::shared_ptr<WindowRecord> popup_;
  int exit_status_ = 0;
  PointerPress last_press_;
  // Set by set_activation_token until the popup is next presented or hidden.
  std::string activation_token_;
  // The popup's page: its WebKit half and, inside it, the page shell.
  PageBridge page_;
};

}  // namespace vemra::platform::linux_x11
