#include "core/app/startup.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "core/app/paths.h"
#include "core/db/settings.h"

namespace vemra {

std::expected<StartedState, std::string> prepare_app_state() {
  auto base = app_data_base_dir();
  if (!base) return std::unexpected(std::string(kMsgNoDataDir) + ": " + base.error());
  return prepare_app_state_in(*base);
}

std::expected<StartedState, std::string> prepare_app_state_in(const std::filesystem::path& base) {
  const std::filesystem::path db_path = database_path_in(base);
  if (auto created = create_private_directories(db_path.parent_path()); !created) {
    return std::unexpected(std::string(kMsgCreateDataDir) + ": " + created.error());
  }
  // A history is private; one made by an older version may not be yet.
  for (const std::string& line : make_data_private(db_path.parent_path(), db_path)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
  std::error_code ignored;
  const bool new_store = !std::filesystem::exists(db_path, ignored);
  auto db = Database::open(db_path);
  if (!db) return std::unexpected(std::string(kMsgOpenDatabase) + ": " + db.error().text);
  // The first start on a store made just now says how to open the popup.
  if (new_store) (void)(*db)->set_setting(kShowWelcomeKey, "true");

  auto state = std::make_shared<AppState>();
  state->db = std::move(*db);
  state->is_paused = std::make_shared<std::atomic<bool>>(read_paused(*state->db));
  state->release_page_minutes.store(read_release_page_minutes(*state->db), std::memory_order_relaxed);
  return StartedState{std::move(state), db_path};
}

}  // namespace vemra
