#include "core/app/welcome.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/shell_handlers.h"
#include "core/db/settings.h"

namespace vemra {

void start_welcome(AppState& state, platform::Host& host, platform::SystemServices& system) {
  if (state.db->get_setting(kShowWelcomeKey).value_or(std::nullopt) != "true") return;
  state.welcome_pending.store(true);
  auto stored = [db = state.db] {
    if (auto set = db->set_setting(kShowWelcomeKey, "false"); !set) {
      std::fprintf(stderr, "Vemra: could not store that the welcome was shown: %s (history store %s)\n",
                   set.error().text.c_str(), db->path().c_str());
      std::fflush(stderr);
    }
  };
  if (state.run_on_store) {
    state.run_on_store(stored);
  } else {
    stored();
  }
  handle_hotkey(state, host, system, platform::HotkeyState::pressed);
}

nlohmann::ordered_json take_welcome(AppState& state) {
  if (!state.welcome_pending.exchange(false)) return nullptr;
  nlohmann::ordered_json welcome = nlohmann::ordered_json::object();
  // The combination that opens the popup now: none where the desktop
  // binds its shortcuts itself or refused it.
  std::optional<std::string> in_force;
  {
    std::lock_guard lock(state.hotkey_mutex);
    in_force = state.hotkey_in_force;
  }
  welcome["hotkey"] = in_force ? nlohmann::ordered_json(*in_force) : nlohmann::ordered_json(nullptr);
  return welcome;
}

}  // namespace vemra
