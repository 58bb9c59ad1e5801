#include "core/app/previous_app.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

void forget_previous_app(AppState& state) {
  std::lock_guard lock(state.previous_app_mutex);
  state.previous_app.reset();
}

}  // namespace vemra
