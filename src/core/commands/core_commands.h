#pragma once

// The core's commands as entries of the command registry: their names,
// arguments, threads and handlers, in one table.

#include <expected>
#include <string>
#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_registry.h"
#include "core/commands/command_result.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// Adds every core command to `registry` (CommandRegistry::add_all: an error
// when a name is taken, and then none is added). The references must
// outlive it. Commands that use the store run on the registry's store
// worker; the link fetches on its pool; window and registrar work on the
// main thread.
[[nodiscard]] std::expected<void, std::string> register_core_commands(CommandRegistry& registry, AppState& state,
                                                                      platform::Host& host,
                                                                      platform::SystemServices& system);

}  // namespace vemra
