#include "core/app/shell_handlers.h"

#include <algorithm>

namespace vemra {

namespace {

// Geometry comes from the desktop; clamping keeps the edge sums far from
// overflow whatever a backend reports.
constexpr std::int64_t kCoordinateLimit = std::int64_t{1} << 40;

std::int64_t clamp_coordinate(std::int64_t value) { return std::clamp(value, -kCoordinateLimit, kCoordinateLimit); }

// The length of the overlap of [a, a + a_len) and [b, b + b_len); negative
// when they are apart.
std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  a = clamp_coordinate(a);
  b = clamp_coordinate(b);
  a_len = clamp_coordinate(a_len);
  b_len = clamp_coordinate(b_len);
  return std::min(a + a_len, b + b_len) - std::max(a, b);
}

// Where the desktop cannot bring the remembered application back, it is
// forgotten instead.
void dismiss(AppState& state, platform::Host& host, platform::Window& window, platform::SystemServices& system) {
  (void)window.hide();
  if (host.capabilities().activation) {
    reactivate_previous_app(state, system);
  } else {
    forget_previous_app(state);
  }
}

// Remembers the application in front where the desktop tells which it is.
void remember_front(AppState& state, platform::Host& host, platform::SystemServices& system) {
  if (host.capabilities().front_app_tracking) remember_frontmost_app(state, system);
}

void present(AppState& state, platform::Host& host, platform::Window& window, platform::SystemServices& system) {
  remember_front(state, host, system);

  // Where windows have no global positions the desktop places the popup;
  // there is no "off every monitor" to correct.
  auto position = host.capabilities().window_positions ? window.outer_position()
                                                       : platform::Result<platform::Position>(std::unexpected(""));
  auto size = window.inner_size();
  if (position && size) {
    auto monitors = window.available_monitors();
    bool on_screen = monitors && is_on_screen(*position, *size, *monitors);
    if (!on_screen) (void)window.center();
  }
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

bool is_on_screen(platform::Position position, platform::Size size, const std::vector<platform::Monitor>& monitors) {
  for (const platform::Monitor& monitor : monitors) {
    std::int64_t horizontal = overlap(position.x, size.width, monitor.position.x, monitor.size.width);
    std::int64_t vertical = overlap(position.y, size.height, monitor.position.y, monitor.size.height);
    if (horizontal > kOnScreenOverlap && vertical > kOnScreenOverlap) return true;
  }
  return false;
}

void show_popup(AppState& state, platform::Host& host, platform::SystemServices& system) {
  std::shared_ptr<platform::Window> window = host.get_window(kMainWindowLabel);
  if (!window) return;
  if (window->is_visible().value_or(false)) {
    remember_front(state, host, system);
    (void)window->show();
    (void)window->set_focus();
  } else {
    present(state, host, *window, system);
  }
}

void handle_hotkey(AppState& state, platform::Host& host, platform::SystemServices& system,
                   platform::HotkeyState hotkey_state) {
  if (hotkey_state != platform::HotkeyState::pressed) return;
  std::shared_ptr<platform::Window> window = host.get_window(kMainWindowLabel);
  if (!window) return;
  if (window->is_visible().value_or(false)) {
    dismiss(state, host, *window, system);
  } else {
    present(state, host, *window, system);
  }
}

void handle_close_request(AppState& state, platform::Window& window, platform::CloseRequest& request) {
  if (window.label() != kMainWindowLabel) return;
  request.prevent_close = true;
  (void)window.hide();
  forget_previous_app(state);
}

std::function<void(const platform::Hotkey&, platform::HotkeyState)> make_hotkey_handler(
    AppState& state, platform::Host& host, platform::SystemServices& system) {
  return [&state, &host, &system](const platform::Hotkey&, platform::HotkeyState hotkey_state) {
    // Called from the desktop's event loop: nothing may escape.
    try {
      handle_hotkey(state, host, system, hotkey_state);
    } catch (...) {
    }
  };
}

std::function<void(platform::Window&, platform::CloseRequest&)> make_close_request_handler(AppState& state) {
  return [&state](platform::Window& window, platform::CloseRequest& request) {
    try {
      handle_close_request(state, window, request);
    } catch (...) {
    }
  };
}

}  // namespace vemra
