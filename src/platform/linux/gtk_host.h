#pragma once

// The GTK 3 / WebKitGTK 4.1 implementation of the host shell: the popup
// window "main" with the program's page, the preview window, the command
// bridge between the page and the core, events to the page, and the shell's
// own window operations for the page.
//
// Thread rules: every method runs on the GTK main thread, except `emit` and
// `run_on_main`, which any thread may call; those two touch no member but
// hand their work to the main thread, so the members need no mutex.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"
#include "platform/system.h"

namespace vemra::platform::linux_x11 {

// The origin of the program's own page; nothing else may load in the popup.
inline constexpr std::string_view kPageOrigin = "vemra://localhost/";
inline constexpr const char* kPageScheme = "vemra";
inline constexpr const char* kPageUrl = "vemra://localhost/index.html";
// The response header the page is served with. The command bridge is a
// script message channel, not a network connection, so the page needs no
// connect-src source at all.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'none'";

// Events the shell itself sends to the popup's page about its own window.
inline constexpr const char* kEventWindowFocus = "vemra://window-focus";
inline constexpr const char* kEventWindowMoved = "vemra://window-moved";
inline constexpr const char* kEventWindowResized = "vemra://window-resized";

// The answer to one command: a JSON result or an error text. Called exactly
// once, from any thread.
using BridgeResponder = std::function<void(std::expected<nlohmann::ordered_json, std::string>)>;
// Hands one command of the page to the core. Returns false when no command
// has that name (the shell then answers with its own not-found text).
using CommandHandler =
    std::function<bool(std::string_view name, const nlohmann::json& args, BridgeResponder respond)>;

// What the shell needs from the rest of the program. The references must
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

struct ShellOptions {
  // The WebKit memory settings (cache model, memory pressure, no GPU
  // compositing). Off only to measure their effect.
  bool lean_webkit = true;
  // Started by the desktop test suite: WebKit's console goes to stdout.
  bool test_mode = false;
};

class GtkHost final : public Host {
 public:
  GtkHost(ShellServices services, ShellOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Creates the hidden popup "main" and starts loading the page.
  Status create_popup();
  // The core's command dispatcher; set before the page can call.
  void set_command_handler(CommandHandler handler);
  // The status given to exit(); valid after the main loop has ended.
  int exit_status() const { return exit_status_; }

  // The web view of the window with that label, or nullptr (test door).
  WebKitWebView* web_view(std::string_view label) const;
  // The labels of the windows that exist (test door).
  std::vector<std::string> window_labels() const;
  // Chooses a tray menu item as the desktop's panel would (test door).
  void activate_tray_item(const std::string& item_id);

  // Host
  void set_accessory_policy() override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
  void set_close_request_handler(std::function<void(Window&, CloseRequest&)> handler) override;
  Status emit(std::string_view event, std::string_view payload_json) override;
  Result<std::unique_ptr<Tray>> create_tray(TraySpec spec) override;
  HotkeyRegistrar& hotkeys() override;
  Autostart& autostart() override;
  void exit(int status) override;
  void run_on_main(std::function<void()> task) override;

  // One window of the program (main thread only). Public so that the
  // GObject signal trampolines in the .cpp can reach it.
  struct Record;

 private:
  friend class GtkWindowHandle;
  friend struct HostCallbacks;

  WebKitWebContext* new_context(bool for_page) const;
  WebKitSettings* new_settings() const;
  void register_record(const std::shared_ptr<Record>& record);
  void emit_to(Record& record, std::string_view event, const std::string& payload_json);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  Result<nlohmann::ordered_json> run_shell_op(std::string_view op, const nlohmann::json& args);
  std::uint32_t user_time(GtkWidget* window) const;
  bool deliver_close_request(const std::shared_ptr<Record>& record);
  std::shared_ptr<Record> shared_record(Record* record) const;

  ShellServices services_;
  ShellOptions options_;
  CommandHandler command_handler_;
  std::function<void(const std::string&)> tray_handler_;
  std::function<void(Window&, CloseRequest&)> close_handler_;
  std::map<std::string, std::shared_ptr<Record>, std::less<>> windows_;
  std::shared_ptr<Record> popup_;
  std::unique_ptr<Clipboard> clipboard_;  // opened on first use, main thread
  int exit_status_ = 0;
  // The last button press on the popup's page, for starting a window drag.
  std::uint32_t last_press_time_ = 0;
  double last_press_root_x_ = 0;
  double last_press_root_y_ = 0;
  int last_press_button_ = 1;
};

}  // namespace vemra::platform::linux_x11
