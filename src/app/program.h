#pragma once

// The program assembled from its parts, independent of the desktop: the
// store and state from start-up, the command registry with the core's
// commands, the close handler, and the setup step that registers the
// hotkey, starts the watcher and creates the tray.
//
// Thread rules: main thread only.

#include <expected>
#include <string>

#include "core/app/app_state.h"
#include "core/commands/command_registry.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra::app {

// Adds the core's commands to `registry` and hands the host the close
// handler. Everything passed must live as long as the process. An error
// when a command's name is taken (the program must not start then).
[[nodiscard]] std::expected<void, std::string> wire_program(AppState& state, platform::Host& host,
                                                            platform::SystemServices& system,
                                                            CommandRegistry& registry);

// The setup step, to run once the host's main loop is going. The error is
// the whole message for the user ("Vemra could not start: ...").
std::expected<void, std::string> run_setup_step(AppState& state, platform::Host& host,
                                                platform::SystemServices& system);

}  // namespace vemra::app
