#include "core/app/previous_app.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app/paths.h"

namespace vemra {

void remember_frontmost_app(AppState& state, platform::SystemServices& system) {
  std::optional<std::string> frontmost = system.get_frontmost_bundle_id();
  std::lock_guard lock(state.previous_app_mutex);
  state.previous_app = std::move(frontmost);
}

void reactivate_previous_app(AppState& state, platform::SystemServices& system) {
  std::lock_guard lock(state.previous_app_mutex);
  std::optional<std::string> previous = std::exchange(state.previous_app, std::nullopt);
  // Activated while the lock is held, so that a second restore (the hotkey
  // and the page at once) cannot activate the same application again.
  if (previous) system.activate_app_by_bundle_id_safe(*previous);
}

bool is_own_app_id(std::string_view id) { return id == kAppIdentifier || id == "Vemra" || id == "vemra"; }

std::optional<std::string> application_before_popup(AppState& state, platform::SystemServices& system) {
  {
    std::lock_guard lock(state.previous_app_mutex);
    if (state.previous_app && !is_own_app_id(*state.previous_app)) return state.previous_app;
  }
  std::optional<std::string> frontmost = system.get_frontmost_bundle_id();
  if (frontmost && is_own_app_id(*frontmost)) return std::nullopt;
  return frontmost;
}

void forget_previous_app(AppState& state) {
  std::lock_guard lock(state.previous_app_mutex);
  state.previous_app.reset();
}

}  // namespace vemra
