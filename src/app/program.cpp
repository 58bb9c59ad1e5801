#include "app/program.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/app/host_page_events.h"
#include "core/app/setup.h"
#include "core/app/shell_handlers.h"
#include "core/clipboard/watcher.h"
#include "core/commands/core_commands.h"
#include "core/commands/item_resources.h"
#include "core/linkmeta/link_previews.h"
#include "platform/item_path.h"

namespace vemra::app {

std::expected<void, std::string> wire_program(AppState& state, platform::Host& host, platform::SystemServices& system,
                                              CommandRegistry& registry) {
  if (auto added = register_core_commands(registry, state, host, system); !added) return added;
  CommandRegistry* worker = &registry;
  state.run_on_store = [worker](std::function<void()> task) { worker->post(platform::RunsOn::store, std::move(task)); };
  host.set_close_request_handler(make_close_request_handler(state));
  // Entry images are read on the store worker, in order with the store
  // commands, and answered from there; link preview images come from the
  // link previews' cache in memory, copied out on the pool.
  CommandRegistry* commands = &registry;
  std::shared_ptr<Database> db = state.db;
  AppState* app = &state;
  host.set_item_resource_handler([commands, db, app](std::string path, platform::PageResourceReply reply) {
    if (path.starts_with(platform::kLinkImagesPrefix)) {
      std::shared_ptr<linkmeta::LinkPreviews> links = app->link_previews;
      commands->post(platform::RunsOn::pool, [links, path = std::move(path), reply = std::move(reply)] {
        std::optional<platform::PageResource> resource;
        try {
          resource = links->resource(path);
        } catch (...) {
        }
        reply(std::move(resource));
      });
      return;
    }
    commands->post(platform::RunsOn::store, [db, path = std::move(path), reply = std::move(reply)] {
      std::optional<platform::PageResource> resource;
      try {
        if (auto loaded = load_item_resource(*db, path)) resource = std::move(*loaded);
      } catch (...) {
      }
      reply(std::move(resource));
    });
  });
  return {};
}

std::expected<void, std::string> run_setup_step(AppState& state, platform::Host& host,
                                                platform::SystemServices& system) {
  std::expected<void, std::string> outcome;
  try {
    outcome = run_setup(
        state, host, system,
        [events = state.history_events](platform::Host& page, platform::SystemServices& services,
                                        std::shared_ptr<Database> db, std::shared_ptr<std::atomic<bool>> paused) {
          return start_watcher(std::make_shared<HostPageEvents>(page), services, std::move(db), std::move(paused),
                               events);
        });
  } catch (const std::exception& error) {
    outcome = std::unexpected(std::string(error.what()));
  }
  if (!outcome) return std::unexpected("Vemra could not start: " + outcome.error());
  return {};
}

}  // namespace vemra::app
