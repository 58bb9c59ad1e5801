#include "platform/fake/fake_host.h"

#include <chrono>
#include <future>

#include <algorithm>
#include <utility>

namespace vemra::platform::fake {

namespace {

constexpr const char* kDestroyedMessage = "the window no longer exists";

template <typename T>
Result<T> failure(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace

// ---------------------------------------------------------------- FakeWindow

FakeWindow::FakeWindow(FakeHost* host, WindowSpec spec) : spec_(std::move(spec)), host_(host) {}

std::string FakeWindow::label() const { return spec_.label; }

std::optional<std::string> FakeWindow::begin_locked(WindowOp op, const char* action) {
  ++counts_[op];
  if (action != nullptr) actions_.emplace_back(action);
  if (destroyed_) return kDestroyedMessage;
  auto it = failures_.find(op);
  if (it != failures_.end()) return it->second;
  return std::nullopt;
}

Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::is_visible, nullptr)) return failure<bool>(*error);
  return visible_;
}

Result<Position> FakeWindow::outer_position() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::outer_position, nullptr)) return failure<Position>(*error);
  return position_;
}

Result<Size> FakeWindow::inner_size() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::inner_size, nullptr)) return failure<Size>(*error);
  return inner_size_;
}

Result<std::vector<Monitor>> FakeWindow::available_monitors() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::available_monitors, nullptr)) {
    return failure<std::vector<Monitor>>(*error);
  }
  return monitors_;
}

Status FakeWindow::show() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::show, "show")) return std::unexpected(*error);
  visible_ = true;
  return {};
}

Status FakeWindow::hide() {
  std::function<void()> lost;
  {
    std::lock_guard lock(window_mutex_);
    if (auto error = begin_locked(WindowOp::hide, "hide")) return std::unexpected(*error);
    visible_ = false;
    focused_ = false;
    if (capturing_) {
      capturing_ = false;
      lost = std::move(on_keyboard_lost_);
      on_keyboard_lost_ = nullptr;
    }
  }
  if (lost) lost();
  return {};
}

Status FakeWindow::capture_keyboard(std::function<void()> on_lost) {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::capture_keyboard, "capture_keyboard")) return std::unexpected(*error);
  capturing_ = true;
  on_keyboard_lost_ = std::move(on_lost);
  return {};
}

void FakeWindow::release_keyboard() {
  std::lock_guard lock(window_mutex_);
  actions_.push_back("release_keyboard");
  capturing_ = false;
  on_keyboard_lost_ = nullptr;
}

bool FakeWindow::capturing_keyboard() const {
  std::lock_guard lock(window_mutex_);
  return capturing_;
}

Status FakeWindow::center() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::center, "center")) return std::unexpected(*error);
  // Centred on the first monitor, as a shell centres on the current one.
  if (!monitors_.empty()) {
    const Monitor& m = monitors_.front();
    position_ = {m.position.x + (m.size.width - inner_size_.width) / 2,
                 m.position.y + (m.size.height - inner_size_.height) / 2};
  }
  return {};
}

Status FakeWindow::set_focus() {
  std::lock_guard lock(window_mutex_);
  if (auto error = begin_locked(WindowOp::set_focus, "set_focus")) return std::unexpected(*error);
  focused_ = true;
  return {};
}

Status FakeWindow::close() {
  FakeHost* host = nullptr;
  {
    std::lock_guard lock(window_mutex_);
    if (auto error = begin_locked(WindowOp::close, "close")) return std::unexpected(*error);
    host = host_;
  }
  bool prevented = host != nullptr && host->deliver_close_request(*this);
  if (!prevented) {
    std::lock_guard lock(window_mutex_);
    destroyed_ = true;
    visible_ = false;
    focused_ = false;
  }
  return {};
}

void FakeWindow::set_visible(bool visible) {
  std::lock_guard lock(window_mutex_);
  visible_ = visible;
  if (!visible) focused_ = false;
}

void FakeWindow::set_outer_position(Position position) {
  std::lock_guard lock(window_mutex_);
  position_ = position;
}

void FakeWindow::set_inner_size(Size size) {
  std::lock_guard lock(window_mutex_);
  inner_size_ = size;
}

void FakeWindow::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(window_mutex_);
  monitors_ = std::move(monitors);
}

void FakeWindow::fail(WindowOp op, std::string message) {
  std::lock_guard lock(window_mutex_);
  failures_[op] = std::move(message);
}

void FakeWindow::succeed(WindowOp op) {
  std::lock_guard lock(window_mutex_);
  failures_.erase(op);
}

bool FakeWindow::visible() const {
  std::lock_guard lock(window_mutex_);
  return visible_;
}

bool FakeWindow::focused() const {
  std::lock_guard lock(window_mutex_);
  return focused_;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(window_mutex_);
  return destroyed_;
}

Position FakeWindow::position() const {
  std::lock_guard lock(window_mutex_);
  return position_;
}

std::size_t FakeWindow::count(WindowOp op) const {
  std::lock_guard lock(window_mutex_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> FakeWindow::actions() const {
  std::lock_guard lock(window_mutex_);
  return actions_;
}

void FakeWindow::clear_log() {
  std::lock_guard lock(window_mutex_);
  actions_.clear();
  counts_.clear();
}

void FakeWindow::detach_host() {
  std::lock_guard lock(window_mutex_);
  host_ = nullptr;
}

// ------------------------------------------------------------------ FakeTray

namespace {

// The handle the core owns; the tray's state stays with the host so that a
// test can look at it and choose items.
class TrayHandle : public Tray {
 public:
  explicit TrayHandle(std::shared_ptr<FakeTray> tray) : tray_(std::move(tray)) {}
  Status set_item_text(std::string_view item_id, std::string_view text) override {
    return tray_->set_item_text(item_id, text);
  }
  Status set_item_accelerator(std::string_view item_id, std::optional<Hotkey> accelerator) override {
    return tray_->set_item_accelerator(item_id, std::move(accelerator));
  }

 private:
  std::shared_ptr<FakeTray> tray_;
};

}  // namespace

FakeTray::FakeTray(TraySpec spec)
    : items_(std::move(spec.items)),
      icon_png_(std::move(spec.icon_png)),
      icon_is_template_(spec.icon_is_template),
      on_menu_(std::move(spec.on_menu)) {}

Status FakeTray::set_item_text(std::string_view item_id, std::string_view text) {
  std::lock_guard lock(tray_mutex_);
  ++set_item_text_calls_;
  if (set_text_failure_) return std::unexpected(*set_text_failure_);
  for (TrayItem& item : items_) {
    if (!item.separator && item.id == item_id) {
      item.text = std::string(text);
      return {};
    }
  }
  return std::unexpected("no tray item \"" + std::string(item_id) + "\"");
}

Status FakeTray::set_item_accelerator(std::string_view item_id, std::optional<Hotkey> accelerator) {
  std::lock_guard lock(tray_mutex_);
  for (TrayItem& item : items_) {
    if (!item.separator && item.id == item_id) {
      item.accelerator = std::move(accelerator);
      return {};
    }
  }
  return std::unexpected("no tray item \"" + std::string(item_id) + "\"");
}

void FakeTray::choose(std::string_view item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(tray_mutex_);
    handler = on_menu_;
  }
  if (handler) handler(std::string(item_id));
}

void FakeTray::fail_set_item_text(std::optional<std::string> message) {
  std::lock_guard lock(tray_mutex_);
  set_text_failure_ = std::move(message);
}

std::vector<TrayItem> FakeTray::items() const {
  std::lock_guard lock(tray_mutex_);
  return items_;
}

std::optional<std::string> FakeTray::item_text(std::string_view item_id) const {
  std::lock_guard lock(tray_mutex_);
  for (const TrayItem& item : items_) {
    if (!item.separator && item.id == item_id) return item.text;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> FakeTray::icon_png() const {
  std::lock_guard lock(tray_mutex_);
  return icon_png_;
}

bool FakeTray::icon_is_template() const {
  std::lock_guard lock(tray_mutex_);
  return icon_is_template_;
}

std::size_t FakeTray::set_item_text_calls() const {
  std::lock_guard lock(tray_mutex_);
  return set_item_text_calls_;
}

// ------------------------------------------------------------- FakeRegistrar

namespace {

// How the log names a combination: its modifiers in the order Super, Ctrl,
// Alt, Shift, then its key, joined by "+".
std::string log_name(const Hotkey& hotkey) {
  std::string out;
  if (hotkey.modifiers & kModSuper) out += "Super+";
  if (hotkey.modifiers & kModControl) out += "Ctrl+";
  if (hotkey.modifiers & kModAlt) out += "Alt+";
  if (hotkey.modifiers & kModShift) out += "Shift+";
  return out + hotkey.key;
}

}  // namespace

HotkeyStatus FakeRegistrar::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(registrar_mutex_);
  const std::string text = log_name(hotkey);
  for (const auto& [refused, refusal] : refused_) {
    if (refused == hotkey) {
      log_.push_back("register-failed " + text);
      return std::unexpected(refusal);
    }
  }
  if (std::ranges::find(registered_, hotkey) != registered_.end()) {
    log_.push_back("register-failed " + text);
    return std::unexpected(HotkeyRefusal{HotkeyRefusal::Reason::other, "this hotkey is already registered"});
  }
  registered_.push_back(hotkey);
  log_.push_back("register " + text);
  return {};
}

Status FakeRegistrar::unregister_all() {
  std::lock_guard lock(registrar_mutex_);
  if (unregister_failure_) {
    log_.push_back("unregister-all-failed");
    return std::unexpected(*unregister_failure_);
  }
  registered_.clear();
  log_.push_back("unregister-all");
  return {};
}

void FakeRegistrar::set_handler(std::function<void(const Hotkey&, HotkeyState)> handler) {
  std::lock_guard lock(registrar_mutex_);
  handler_ = std::move(handler);
}

void FakeRegistrar::set_report_handler(std::function<void(const HotkeyReport&)> handler) {
  std::lock_guard lock(registrar_mutex_);
  report_handler_ = std::move(handler);
}

bool FakeRegistrar::report(const HotkeyReport& report) {
  std::function<void(const HotkeyReport&)> handler;
  {
    std::lock_guard lock(registrar_mutex_);
    handler = report_handler_;
  }
  if (!handler) return false;
  handler(report);
  return true;
}

void FakeRegistrar::refuse(const Hotkey& hotkey, std::string message) {
  refuse(hotkey, HotkeyRefusal{HotkeyRefusal::Reason::other, std::move(message)});
}

void FakeRegistrar::refuse(const Hotkey& hotkey, HotkeyRefusal refusal) {
  std::lock_guard lock(registrar_mutex_);
  refused_.emplace_back(hotkey, std::move(refusal));
}

void FakeRegistrar::fail_unregister(std::optional<std::string> message) {
  std::lock_guard lock(registrar_mutex_);
  unregister_failure_ = std::move(message);
}

bool FakeRegistrar::fire(const Hotkey& hotkey, HotkeyState state) {
  std::function<void(const Hotkey&, HotkeyState)> handler;
  {
    std::lock_guard lock(registrar_mutex_);
    handler = handler_;
  }
  if (!handler) return false;
  handler(hotkey, state);
  return true;
}

std::vector<Hotkey> FakeRegistrar::registered() const {
  std::lock_guard lock(registrar_mutex_);
  return registered_;
}

std::vector<std::string> FakeRegistrar::log() const {
  std::lock_guard lock(registrar_mutex_);
  return log_;
}

bool FakeRegistrar::has_handler() const {
  std::lock_guard lock(registrar_mutex_);
  return static_cast<bool>(handler_);
}

// ------------------------------------------------------------- FakeAutostart

Status FakeAutostart::enable() {
  std::lock_guard lock(autostart_mutex_);
  if (enable_failure_) return std::unexpected(*enable_failure_);
  enabled_ = true;
  return {};
}

Status FakeAutostart::disable() {
  std::lock_guard lock(autostart_mutex_);
  if (disable_failure_) return std::unexpected(*disable_failure_);
  enabled_ = false;
  return {};
}

Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(autostart_mutex_);
  if (query_failure_) return std::unexpected(*query_failure_);
  return enabled_;
}

void FakeAutostart::set_enabled(bool enabled) {
  std::lock_guard lock(autostart_mutex_);
  enabled_ = enabled;
}

void FakeAutostart::fail_enable(std::optional<std::string> message) {
  std::lock_guard lock(autostart_mutex_);
  enable_failure_ = std::move(message);
}

void FakeAutostart::fail_disable(std::optional<std::string> message) {
  std::lock_guard lock(autostart_mutex_);
  disable_failure_ = std::move(message);
}

void FakeAutostart::fail_query(std::optional<std::string> message) {
  std::lock_guard lock(autostart_mutex_);
  query_failure_ = std::move(message);
}

bool FakeAutostart::enabled() const {
  std::lock_guard lock(autostart_mutex_);
  return enabled_;
}

// ------------------------------------------------------------------ FakeHost

FakeHost::FakeHost() = default;

FakeHost::~FakeHost() {
  std::vector<std::shared_ptr<FakeWindow>> windows;
  {
    std::lock_guard lock(host_mutex_);
    windows = all_windows_;
  }
  for (auto& window : windows) window->detach_host();
}

void FakeHost::set_accessory_policy() {
  std::lock_guard lock(host_mutex_);
  ++accessory_policy_calls_;
}

std::shared_ptr<Window> FakeHost::get_window(std::string_view label) { return window(label); }

std::shared_ptr<FakeWindow> FakeHost::window(std::string_view label) const {
  std::lock_guard lock(host_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> FakeHost::create_window(const WindowSpec& spec) {
  std::lock_guard lock(host_mutex_);
  if (create_window_failure_) return std::unexpected(*create_window_failure_);
  if (windows_.contains(spec.label)) {
    return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
  }
  auto window = std::make_shared<FakeWindow>(this, spec);
  // A created window is shown and focused, as the shell's defaults say.
  window->set_visible(true);
  window->set_focus();
  window->clear_log();
  windows_.emplace(spec.label, window);
  all_windows_.push_back(window);
  created_windows_.push_back(spec);
  return window;
}

std::shared_ptr<FakeWindow> FakeHost::add_window(std::string label) {
  std::lock_guard lock(host_mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) return it->second;
  WindowSpec spec;
  spec.label = label;
  auto window = std::make_shared<FakeWindow>(this, std::move(spec));
  windows_.emplace(std::move(label), window);
  all_windows_.push_back(window);
  return window;
}

void FakeHost::set_close_request_handler(std::function<void(Window&, CloseRequest&)> handler) {
  std::lock_guard lock(host_mutex_);
  close_handler_ = std::move(handler);
}

bool FakeHost::deliver_close_request(FakeWindow& window) {
  std::function<void(Window&, CloseRequest&)> handler;
  {
    std::lock_guard lock(host_mutex_);
    handler = close_handler_;
  }
  CloseRequest request;
  if (handler) handler(window, request);
  if (!request.prevent_close) {
    std::lock_guard lock(host_mutex_);
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
  }
  return request.prevent_close;
}

Status FakeHost::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(host_mutex_);
  if (emit_failure_) return std::unexpected(*emit_failure_);
  events_.push_back({std::string(event), std::string(payload_json)});
  return {};
}

Result<std::unique_ptr<Tray>> FakeHost::create_tray(TraySpec spec) {
  std::lock_guard lock(host_mutex_);
  ++create_tray_calls_;
  if (create_tray_failure_) return std::unexpected(*create_tray_failure_);
  tray_ = std::make_shared<FakeTray>(std::move(spec));
  return std::make_unique<TrayHandle>(tray_);
}

void FakeHost::exit(int status) {
  std::lock_guard lock(host_mutex_);
  exit_calls_.push_back(status);
}

void FakeHost::set_item_resource_handler(PageResourceHandler handler) {
  std::lock_guard lock(host_mutex_);
  item_resource_handler_ = std::move(handler);
}

std::optional<PageResource> FakeHost::request_item_resource(const std::string& path) {
  PageResourceHandler handler;
  {
    std::lock_guard lock(host_mutex_);
    handler = item_resource_handler_;
  }
  if (!handler) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<PageResource>>>();
  auto future = answer->get_future();
  handler(path, [answer](std::optional<PageResource> resource) { answer->set_value(std::move(resource)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void FakeHost::run_on_main(std::function<void()> task) {
  {
    std::lock_guard lock(host_mutex_);
    if (!run_inline_) {
      tasks_.push_back(std::move(task));
      return;
    }
  }
  if (task) task();
}

void FakeHost::fail_create_window(std::optional<std::string> message) {
  std::lock_guard lock(host_mutex_);
  create_window_failure_ = std::move(message);
}

void FakeHost::fail_create_tray(std::optional<std::string> message) {
  std::lock_guard lock(host_mutex_);
  create_tray_failure_ = std::move(message);
}

void FakeHost::fail_emit(std::optional<std::string> message) {
  std::lock_guard lock(host_mutex_);
  emit_failure_ = std::move(message);
}

Capabilities FakeHost::capabilities() const {
  std::lock_guard lock(host_mutex_);
  return capabilities_;
}

void FakeHost::set_capabilities(Capabilities capabilities) {
  std::lock_guard lock(host_mutex_);
  capabilities_ = capabilities;
}

void FakeHost::set_run_inline(bool run_inline) {
  std::lock_guard lock(host_mutex_);
  run_inline_ = run_inline;
}

std::size_t FakeHost::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(host_mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task) task();
    ++ran;
  }
}

std::vector<WindowSpec> FakeHost::created_windows() const {
  std::lock_guard lock(host_mutex_);
  return created_windows_;
}

std::vector<EmittedEvent> FakeHost::events() const {
  std::lock_guard lock(host_mutex_);
  return events_;
}

void FakeHost::clear_events() {
  std::lock_guard lock(host_mutex_);
  events_.clear();
}

std::optional<int> FakeHost::exit_status() const {
  std::lock_guard lock(host_mutex_);
  if (exit_calls_.empty()) return std::nullopt;
  return exit_calls_.front();
}

std::vector<int> FakeHost::exit_calls() const {
  std::lock_guard lock(host_mutex_);
  return exit_calls_;
}

std::size_t FakeHost::accessory_policy_calls() const {
  std::lock_guard lock(host_mutex_);
  return accessory_policy_calls_;
}

std::size_t FakeHost::create_tray_calls() const {
  std::lock_guard lock(host_mutex_);
  return create_tray_calls_;
}

std::shared_ptr<FakeTray> FakeHost::tray() const {
  std::lock_guard lock(host_mutex_);
  return tray_;
}

bool FakeHost::has_close_request_handler() const {
  std::lock_guard lock(host_mutex_);
  return static_cast<bool>(close_handler_);
}

std::size_t FakeHost::pending_tasks() const {
  std::lock_guard lock(host_mutex_);
  return tasks_.size();
}

void FakeHost::set_activation_token(std::string token) {
  std::lock_guard lock(host_mutex_);
  activation_tokens_.push_back(std::move(token));
}

std::vector<std::string> FakeHost::activation_tokens() const {
  std::lock_guard lock(host_mutex_);
  return activation_tokens_;
}

}  // namespace vemra::platform::fake
