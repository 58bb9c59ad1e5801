#pragma once

// The one-time setup step, run by the shell on the main thread once its
// event loop is ready and the popup window exists.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/app/app_state.h"
#include "core/db/database.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// Starts the clipboard watcher (the program passes vemra::start_watcher);
// answers what wakes it (kept in `AppState::wake_watcher`), or nothing.
using WatcherStart = std::function<std::function<void()>(
    platform::Host&, platform::SystemServices&, std::shared_ptr<Database>, std::shared_ptr<std::atomic<bool>>)>;

// The setup step:
// 1. switch to the menu-bar-only presence;
// 2. make the hotkey handler the registrar's one handler;
// 3. read the stored hotkey (read_hotkey: a failed read or no value gives
//    "CmdOrCtrl+Shift+V") and parse it with the registrar's own parser,
//    falling back to "CmdOrCtrl+Shift+V", with a line on stderr that says
//    why, when it does not parse or is a bare typing key that must not be
//    grabbed (check_global_hotkey); the stored text is left as it is;
// 4. register it, or fail with the registrar's error (nothing else then),
//    and keep what is in force and why the stored text is not
//    (AppState::hotkey_in_force, hotkey_problem) for get_hotkey;
// 5. start the watcher with the store and the pause flag;
// 6. create the tray (setup_tray), or fail with its error.
// `state`, `host` and `system` must live as long as the process.
std::expected<void, std::string> run_setup(AppState& state, platform::Host& host, platform::SystemServices& system,
                                           WatcherStart start_watcher);

}  // namespace vemra
