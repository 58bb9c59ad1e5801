#include "core/app/setup.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/app/hotkey_reports.h"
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
  // A desktop that answers later tells the core through the registrar.
  registrar.set_report_handler([&state, &host](const platform::HotkeyReport& report) {
    try {
      apply_hotkey_report(state, host, report);
    } catch (...) {
    }
  });
  const platform::HotkeyMode mode = host.capabilities().hotkey_mode;
  std::optional<std::string> accelerator;
  if (mode == platform::HotkeyMode::desktop) {
    // The desktop binds its shortcuts itself (`vemra toggle`): the program
    // has no hotkey of its own to register.
    std::lock_guard lock(state.hotkey_mutex);
    state.hotkey_in_force.reset();
    state.hotkey_asked.reset();
    state.hotkey_problem = std::move(problem);
  } else if (auto registered = register_global_hotkey(registrar, *hotkey); !registered) {
    // A grabbed key that another program holds stops the start: the user
    // chose it and would otherwise be left without one unawares. Through
    // the desktop's portal the program starts without a hotkey, and the
    // settings panel says why.
    if (mode != platform::HotkeyMode::portal) return std::unexpected(registered.error());
    std::fprintf(stderr, "Vemra: no hotkey is active: %s\n", registered.error().c_str());
    std::fflush(stderr);
    std::lock_guard lock(state.hotkey_mutex);
    state.hotkey_in_force.reset();
    state.hotkey_asked.reset();
    state.hotkey_problem = registered.error();
  } else {
    std::lock_guard lock(state.hotkey_mutex);
    state.hotkey_in_force = in_force;
    state.hotkey_asked = in_force;
    state.hotkey_problem = std::move(problem);
    accelerator = in_force;
  }

  if (start_watcher) state.wake_watcher = start_watcher(host, system, state.db, state.is_paused);

  auto tray = setup_tray(state, host, system, accelerator);
  if (!tray) return std::unexpected(tray.error());
  start_welcome(state, host, system);
  return {};
}

}  // namespace vemra
