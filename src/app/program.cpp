#include "app/program.h"

#include <exception>

#include "core/app/setup.h"
#include "core/app/shell_handlers.h"
#include "core/clipboard/watcher.h"
#include "core/commands/core_commands.h"

namespace vemra::app {

void wire_program(AppState& state, platform::Host& host, platform::SystemServices& system,
                  platform::CommandRegistry& registry) {
  register_core_commands(registry, state, host, system);
  host.set_close_request_handler(make_close_request_handler(state));
}

std::expected<void, std::string> run_setup_step(AppState& state, platform::Host& host,
                                                platform::SystemServices& system) {
  std::expected<void, std::string> outcome;
  try {
    outcome = run_setup(state, host, system, start_watcher);
  } catch (const std::exception& error) {
    outcome = std::unexpected(std::string(error.what()));
  }
  if (!outcome) return std::unexpected("Vemra could not start: " + outcome.error());
  return {};
}

}  // namespace vemra::app
