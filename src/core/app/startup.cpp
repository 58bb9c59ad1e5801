#include "core/app/startup.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "core/app/paths.h"
#include "core/db/recovery.h"
#include "core/db/settings.h"

namespace vemra {

namespace {

constexpr const char* kFailureSummary = "Vemra could not start";

std::string open_failure(const std::filesystem::path& db_path, const std::string& cause) {
  return std::string(kMsgOpenDatabase) + " " + db_path.string() + ": " + cause;
}

// The way forward from a store that does not open, by what its file is.
std::string advice_for(StoreFileState state, const std::filesystem::path& db_path) {
  const std::string begin_again =
      "move it elsewhere (or put a backup in its place) and start Vemra again, which begins a new history.";
  switch (state) {
    case StoreFileState::not_sqlite:
      return " The file was left as it is; it is not a history store Vemra can read: " + begin_again;
    case StoreFileState::unreadable:
      return " The file was left as it is; it is damaged where it lists its tables, so Vemra cannot recover "
             "entries from it: " +
             begin_again;
    case StoreFileState::newer_schema:
      return " The file was left as it is: start the newer version of Vemra, or " + begin_again;
    case StoreFileState::not_a_file:
    case StoreFileState::intact:
    case StoreFileState::damaged:
      break;
  }
  return " Check that " + db_path.string() + " is a file you may read and write, in a directory you may write (" +
         db_path.parent_path().string() + "), and that no other program holds it locked; then start Vemra again.";
}

// Opens the store, recovering a damaged one; `recovered` gets the message
// of a recovery.
Outcome<std::shared_ptr<Database>> open_store(const std::filesystem::path& db_path,
                                              std::optional<std::string>& recovered, std::string& failure) {
  auto db = Database::open(db_path);
  if (db) return db;
  const StoreFileState state = inspect_store_file(db_path);
  if (state != StoreFileState::damaged) {
    failure = open_failure(db_path, db.error().text) + "." + advice_for(state, db_path);
    return db;
  }
  auto saved = recover_damaged_store(db_path);
  if (!saved) {
    failure = open_failure(db_path, db.error().text) + ". The store is damaged, and recovering it failed (" +
              saved.error().text +
              "); the file was left as it is. Move it elsewhere (or put a backup in its place) "
              "and start Vemra again, which begins a new history.";
    return std::unexpected(saved.error());
  }
  auto reopened = Database::open(db_path);
  if (!reopened) {
    failure = open_failure(db_path, reopened.error().text) +
              ". It was made new from a damaged store, which is kept "
              "unchanged as " +
              saved->damaged_copy.string() + ".";
    return reopened;
  }
  const std::string count = std::to_string(saved->entries) + (saved->entries == 1 ? " entry" : " entries");
  recovered = "The history store " + db_path.string() + " was damaged (" + db.error().text + "). Vemra recovered " +
              count + " into a new store there; the damaged file is kept unchanged as " + saved->damaged_copy.string() +
              ".";
  std::fprintf(stderr, "Vemra: %s\n", recovered->c_str());
  std::fflush(stderr);
  return reopened;
}

}  // namespace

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
  std::optional<std::string> recovered;
  std::string failure;
  auto db = open_store(db_path, recovered, failure);
  if (!db) return std::unexpected(std::move(failure));
  // The first start on a store made just now says how to open the popup.
  if (new_store) (void)(*db)->set_setting(kShowWelcomeKey, "true");

  auto state = std::make_shared<AppState>();
  state->db = std::move(*db);
  state->is_paused = std::make_shared<std::atomic<bool>>(read_paused(*state->db));
  state->release_page_minutes.store(read_release_page_minutes(*state->db), std::memory_order_relaxed);
  return StartedState{std::move(state), db_path, std::move(recovered)};
}

void report_startup_failure(platform::Platform& backend, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  backend.report_startup({platform::StartupReport::Kind::failure, kFailureSummary, message});
}

void report_already_running(platform::Platform& backend, const std::filesystem::path& data_dir) {
  const std::string message =
      "Vemra is already running (data directory " + data_dir.string() + "). Press the hotkey to show it.";
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  backend.report_startup({platform::StartupReport::Kind::already_running, "Vemra is already running", message});
}

void report_recovery(platform::Platform& backend, const std::string& message) {
  backend.report_startup({platform::StartupReport::Kind::notice, "Vemra recovered a damaged history", message});
}

std::expected<StartedState, std::string> start_app_state(platform::Platform& backend) {
  auto base = app_data_base_dir();
  if (!base) {
    const std::string message = std::string(kMsgNoDataDir) + ": " + base.error();
    report_startup_failure(backend, message);
    return std::unexpected(message);
  }
  return start_app_state_in(backend, *base);
}

std::expected<StartedState, std::string> start_app_state_in(platform::Platform& backend,
                                                            const std::filesystem::path& base) {
  auto started = prepare_app_state_in(base);
  if (!started) {
    report_startup_failure(backend, started.error());
  } else if (started->recovered) {
    report_recovery(backend, *started->recovered);
  }
  return started;
}

}  // namespace vemra
