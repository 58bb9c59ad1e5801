#include "core/app/setup.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/app/shell_handlers.h"
#include "core/app/tray_menu.h"
#include "core/app/welcome.h"
#include "core/db/settings.h"
#include "core/hotkey/registration.h"

namespace vemra {

std::expected<void, std::string> run_setup(AppState& state, platform::Host& host, platform::SystemServices& system,
                                           WatcherStart start_watcher) {
  host.set_accessory_policy();

  platform::HotkeyRegistrar& registrar = host.hotkeys();
  registrar.set_handler(make_hotkey_handler(state, host, system));

  // The stored combination, unless it does not parse or would grab a bare
  // typing key (an older version stored such texts): then the default, and
  // the user is told why their choice is not in force.
  std::string in_force = read_hotkey(*state.db);
  std::string problem;
  auto hotkey = parse_hotkey_for(registrar, in_force);
  if (!hotkey) {
    std::fprintf(stderr, "Vemra: the stored hotkey cannot be used (%s); using %s instead\n", hotkey.error().c_str(),
                 std::string(kDefaultHotkey).c_str());
    std::fflush(stderr);
    problem = hotkey.error();
    in_force = std::string(kDefaultHotkey);
    hotkey = parse_hotkey_for(registrar, in_force);
  }
  if (!hotkey) return std::unexpected(hotkey.error());  // only if the registrar rejects the default itself
  if (host.capabilities().hotkey_mode == platform::HotkeyMode::desktop) {
    // The desktop binds its shortcuts itself (`vemra toggle`): the program
    // has no hotkey of its own to register.
    std::lock_guard lock(state.hotkey_mutex);
    state.hotkey_in_force.reset();
    state.hotkey_problem = std::move(problem);
  } else if (auto registered = register_global_hotkey(registrar, *hotkey); !registered) {
    return std::unexpected(registered.error());
  } else {
    std::lock_guard lock(state.hotkey_mutex);
    state.hotkey_in_force = in_force;
    state.hotkey_problem = std::move(problem);
  }

  if (start_watcher) state.wake_watcher = start_watcher(host, system, state.db, state.is_paused);

  auto tray = setup_tray(state, host, system, in_force);
  if (!tray) return std::unexpected(tray.error());
  start_welcome(state, host, system);
  return {};
}

}  // namespace vemra
