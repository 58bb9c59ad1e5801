#include "core/app/setup.h"

#include <optional>
#include <utility>

#include "core/app/shell_handlers.h"
#include "core/app/tray_menu.h"
#include "core/db/settings.h"

namespace vemra {

std::expected<void, std::string> run_setup(AppState& state, platform::Host& host, platform::SystemServices& system,
                                           WatcherStart start_watcher) {
  host.set_accessory_policy();

  platform::HotkeyRegistrar& registrar = host.hotkeys();
  registrar.set_handler(make_hotkey_handler(state, host, system));

  auto hotkey = registrar.parse(read_hotkey(*state.db));
  if (!hotkey) hotkey = registrar.parse(kDefaultHotkey);
  if (!hotkey) return std::unexpected(hotkey.error());  // only if the registrar rejects the default itself
  if (auto registered = registrar.register_hotkey(*hotkey); !registered) {
    return std::unexpected(registered.error());
  }

  if (start_watcher) start_watcher(host, system, state.db, state.is_paused);

  auto tray = setup_tray(state, host, system);
  if (!tray) return std::unexpected(tray.error());
  return {};
}

}  // namespace vemra
