#pragma once

// A scriptable host shell for tests: windows with settable visibility,
// geometry and monitors, a tray whose items a test can choose, a hotkey
// registrar a test can fire and tell to refuse a combination, launch at
// login, an event log, the exit status and a queue for run_on_main.
//
// Every query and action can be told to fail with a message. Everything
// the core does is recorded so that a test can look at it afterwards.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace vemra::platform::fake {

class FakeHost;

// The operations of a window a test can make fail.
enum class WindowOp {
  is_visible,
  outer_position,
  inner_size,
  available_monitors,
  show,
  hide,
  center,
  set_focus,
  close,
  capture_keyboard,
};

// Thread rules: any thread may call any method; window_mutex_ guards every
// field. No callback runs while the mutex is held.
class FakeWindow : public Window {
 public:
  FakeWindow(FakeHost* host, WindowSpec spec);

  std::string label() const override;
  Result<bool> is_visible() override;
  Result<Position> outer_position() override;
  Result<Size> inner_size() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Status show() override;
  Status hide() override;
  Status center() override;
  Status set_focus() override;
  // Captures unless told to fail (WindowOp::capture_keyboard); hide() ends
  // a capture and calls its on_lost, as the real shell does.
  Status capture_keyboard(std::function<void()> on_lost) override;
  void release_keyboard() override;
  // Delivers a close request to the host's close-request handler at once
  // (the real shell queues it) and destroys the window unless the handler
  // prevented the close. A destroyed window's label is free at once and
  // every later call on the handle fails.
  Status close() override;

  // --- scripting ---
  void set_visible(bool visible);
  void set_outer_position(Position position);
  void set_inner_size(Size size);
  void set_monitors(std::vector<Monitor> monitors);
  // Makes `op` fail with `message` until `succeed(op)`.
  void fail(WindowOp op, std::string message = "window operation failed");
  void succeed(WindowOp op);

  // --- inspection ---
  const WindowSpec& spec() const { return spec_; }  // fixed at creation
  bool visible() const;
  bool focused() const;  // set by set_focus, cleared by hide
  bool capturing_keyboard() const;
  bool destroyed() const;
  Position position() const;
  // How often `op` was called, failing calls included.
  std::size_t count(WindowOp op) const;
  // The actions in the order they were called: "show", "hide", "center",
  // "set_focus", "close", "capture_keyboard", "release_keyboard" (failing
  // calls included).
  std::vector<std::string> actions() const;
  void clear_log();

 private:
  friend class FakeHost;

  // Counts `op` and returns its scripted failure, if any. Caller holds the mutex.
  std::optional<std::string> begin_locked(WindowOp op, const char* action);
  void detach_host();

  const WindowSpec spec_;
  mutable std::mutex window_mutex_;
  FakeHost* host_;  // guarded by window_mutex_; null once the host is gone
  bool visible_ = false;
  bool focused_ = false;
  bool destroyed_ = false;
  std::function<void()> on_keyboard_lost_;  // set while the keyboard is captured
  bool capturing_ = false;
  Position position_{100, 100};
  Size inner_size_{720, 560};
  std::vector<Monitor> monitors_{Monitor{{0, 0}, {1920, 1080}, 1.0}};
  std::map<WindowOp, std::string> failures_;
  std::map<WindowOp, std::size_t> counts_;
  std::vector<std::string> actions_;
};

// Thread rules: any thread may call any method; tray_mutex_ guards every
// field. choose() calls the menu handler without the mutex held.
class FakeTray {
 public:
  explicit FakeTray(TraySpec spec);

  Status set_item_text(std::string_view item_id, std::string_view text);
  Status set_item_accelerator(std::string_view item_id, std::optional<Hotkey> accelerator);

  // --- scripting ---
  // Acts as if the user chose the item: calls the menu handler with `item_id`.
  void choose(std::string_view item_id);
  void fail_set_item_text(std::optional<std::string> message);

  // --- inspection ---
  // The items as given, with texts as changed since.
  std::vector<TrayItem> items() const;
  std::optional<std::string> item_text(std::string_view item_id) const;
  std::vector<std::uint8_t> icon_png() const;
  bool icon_is_template() const;
  std::size_t set_item_text_calls() const;

 private:
  mutable std::mutex tray_mutex_;
  std::vector<TrayItem> items_;
  std::vector<std::uint8_t> icon_png_;
  bool icon_is_template_;
  std::function<void(const std::string&)> on_menu_;
  std::optional<std::string> set_text_failure_;
  std::size_t set_item_text_calls_ = 0;
};

// Thread rules: any thread may call any method; registrar_mutex_ guards
// every field. The handler is called without the mutex held.
class FakeRegistrar : public HotkeyRegistrar {
 public:
  // "CmdOrCtrl" means Ctrl here, as on Linux.
  std::uint8_t cmd_or_ctrl() const override { return kModControl; }

  HotkeyStatus register_hotkey(const Hotkey& hotkey) override;
  Status unregister_all() override;
  void set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) override;
  void set_report_handler(std::function<void(const HotkeyReport&)> handler) override;

  // --- scripting ---
  // Registering `hotkey` fails with `message` as the whole text (as when
  // another program holds it), or with `refusal`.
  void refuse(const Hotkey& hotkey, std::string message = "hotkey already taken by another application");
  void refuse(const Hotkey& hotkey, HotkeyRefusal refusal);
  void fail_unregister(std::optional<std::string> message);
  // Calls the handler as the desktop would; false when there is no handler.
  bool fire(const Hotkey& hotkey, HotkeyState state);
  bool press(const Hotkey& hotkey) { return fire(hotkey, HotkeyState::pressed); }
  bool release(const Hotkey& hotkey) { return fire(hotkey, HotkeyState::released); }
  // Calls the report handler as a desktop that answers later would; false
  // when there is none.
  bool report(const HotkeyReport& report);

  // --- inspection ---
  std::vector<Hotkey> registered() const;
  // "register Ctrl+Shift+V", "register-failed Ctrl+Shift+V", "unregister-all".
  std::vector<std::string> log() const;
  bool has_handler() const;

 private:
  mutable std::mutex registrar_mutex_;
  std::vector<Hotkey> registered_;
  std::vector<std::pair<Hotkey, HotkeyRefusal>> refused_;
  std::optional<std::string> unregister_failure_;
  std::vector<std::string> log_;
  std::function<void(const Hotkey&, HotkeyState)> handler_;
  std::function<void(const HotkeyReport&)> report_handler_;
};

// Thread rules: any thread may call any method; autostart_mutex_ guards
// every field.
class FakeAutostart : public Autostart {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  void set_enabled(bool enabled);
  void fail_enable(std::optional<std::string> message);
  void fail_disable(std::optional<std::string> message);
  void fail_query(std::optional<std::string> message);
  bool enabled() const;

 private:
  mutable std::mutex autostart_mutex_;
  bool enabled_ = false;
  std::optional<std::string> enable_failure_;
  std::optional<std::string> disable_failure_;
  std::optional<std::string> query_failure_;
};

struct EmittedEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const EmittedEvent&) const = default;
};

// Thread rules: any thread may call any method (the real host allows emit
// and run_on_main from any thread; the fake allows everything so that tests
// may drive it from where they like); host_mutex_ guards every field.
// Handlers, menu callbacks and queued tasks run without the mutex held.
class FakeHost : public Host {
 public:
  FakeHost();
  ~FakeHost() override;
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void set_accessory_policy() override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
  void set_close_request_handler(std::function<void(Window&, CloseRequest&)> handler) override;
  Status emit(std::string_view event, std::string_view payload_json) override;
  Result<std::unique_ptr<Tray>> create_tray(TraySpec spec) override;
  HotkeyRegistrar& hotkeys() override { return registrar_; }
  Autostart& autostart() override { return autostart_; }
  void set_item_resource_handler(PageResourceHandler handler) override;
  void exit(int status) override;
  // Queues `task`; run_pending() runs it. With set_run_inline(true) the
  // task runs at once on the calling thread instead.
  void run_on_main(std::function<void()> task) override;
  Capabilities capabilities() const override;
  // Recorded (activation_tokens).
  void set_activation_token(std::string token) override;

  // --- scripting ---
  // What the host answers it can do (all of it unless told otherwise).
  void set_capabilities(Capabilities capabilities);
  // Adds a window as the shell's start-up configuration would ("main").
  // Replaces nothing: an existing window with that label is returned.
  std::shared_ptr<FakeWindow> add_window(std::string label);
  void fail_create_window(std::optional<std::string> message);
  void fail_create_tray(std::optional<std::string> message);
  void fail_emit(std::optional<std::string> message);
  void set_run_inline(bool run_inline);
  // Runs the queued tasks, including those they queue, until none is left.
  // Returns how many ran.
  std::size_t run_pending();

  // --- inspection ---
  std::shared_ptr<FakeWindow> window(std::string_view label) const;
  std::vector<WindowSpec> created_windows() const;  // create_window calls that succeeded
  std::vector<EmittedEvent> events() const;         // in the order emitted
  void clear_events();
  std::optional<int> exit_status() const;  // the first exit() status
  std::vector<int> exit_calls() const;
  std::size_t accessory_policy_calls() const;
  std::size_t create_tray_calls() const;
  std::shared_ptr<FakeTray> tray() const;  // the last tray created, or null
  bool has_close_request_handler() const;
  // Requests a page resource as the page's scheme would; waits for the
  // answer (at most 30 s) and returns it.
  std::optional<PageResource> request_item_resource(const std::string& path);
  std::size_t pending_tasks() const;
  // The tokens given to set_activation_token, in order.
  std::vector<std::string> activation_tokens() const;
  FakeRegistrar& registrar() { return registrar_; }
  FakeAutostart& fake_autostart() { return autostart_; }

 private:
  friend class FakeWindow;

  // Called by FakeWindow::close: runs the handler and, unless prevented,
  // forgets the window. Returns whether the close was prevented.
  bool deliver_close_request(FakeWindow& window);

  FakeRegistrar registrar_;
  FakeAutostart autostart_;

  mutable std::mutex host_mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<FakeWindow>> all_windows_;  // for detaching at destruction
  std::vector<WindowSpec> created_windows_;
  std::optional<std::string> create_window_failure_;
  std::optional<std::string> create_tray_failure_;
  std::optional<std::string> emit_failure_;
  std::function<void(Window&, CloseRequest&)> close_handler_;
  PageResourceHandler item_resource_handler_;
  std::vector<EmittedEvent> events_;
  std::vector<int> exit_calls_;
  std::size_t accessory_policy_calls_ = 0;
  std::size_t create_tray_calls_ = 0;
  std::shared_ptr<FakeTray> tray_;
  bool run_inline_ = false;
  Capabilities capabilities_;
  std::vector<std::string> activation_tokens_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace vemra::platform::fake
