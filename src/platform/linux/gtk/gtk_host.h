#pragma once

// The GTK 3 / WebKitGTK 4.1 implementation of the host shell: the popup
// window "main" with the program's page, the preview window, events to the
// page, and the route onto the main thread. The page's calls reach the
// command registry through the page bridge (page_bridge.h); the shell's
// own page operations are registry entries too (page_operations.h).
//
// Thread rules: every method runs on the GTK main thread, except `emit` and
// `run_on_main`, which any thread may call; those two touch no member but
// hand their work to the main thread, so the members need no mutex.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/commands.h"
#include "platform/host.h"
#include "platform/linux/gtk/page_release.h"
#include "platform/linux/gtk/web_views.h"
#include "platform/linux/gtk/window.h"
#include "platform/system.h"

namespace vemra::platform::linux_x11 {

// Events the shell itself sends to the popup's page about its own window.
inline constexpr const char* kEventWindowFocus = "vemra://window-focus";
inline constexpr const char* kEventWindowMoved = "vemra://window-moved";
inline constexpr const char* kEventWindowResized = "vemra://window-resized";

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

 private:
  friend class GtkWindowHandle;
  friend struct HostCallbacks;
  friend struct PageOperations;
  friend struct PageBridge;
  friend struct TestDoor;

  void register_record(const std::shared_ptr<WindowRecord>& record);
  void emit_to(WindowRecord& record, std::string_view event, const std::string& payload_json);
  std::uint32_t user_time(GtkWidget* window) const;
  bool deliver_close_request(const std::shared_ptr<WindowRecord>& record);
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

  ShellServices services_;
  ShellOptions options_;
  PageRelease page_release_;
  CommandSink* registry_ = nullptr;
  std::function<void(const std::string&)> tray_handler_;
  std::function<void(Window&, CloseRequest&)> close_handler_;
  PageResourceHandler item_resource_handler_;
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
  std::shared_ptr<WindowRecord> popup_;
  int exit_status_ = 0;
  // The last button press on the popup's page, for starting a window drag.
  std::uint32_t last_press_time_ = 0;
  double last_press_root_x_ = 0;
  double last_press_root_y_ = 0;
  int last_press_button_ = 1;
};

}  // namespace vemra::platform::linux_x11
