#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/app/app_state.h"
#include "platform/platform.h"

namespace vemra {

inline constexpr const char* kMsgNoDataDir = "Failed to get data directory";
inline constexpr const char* kMsgCreateDataDir = "Failed to create data directory";
inline constexpr const char* kMsgOpenDatabase = "Failed to open database";

struct StartedState {
  std::shared_ptr<AppState> state;
  std::filesystem::path db_path;
  // Set when the store was damaged and recovered at this start: the
  // message for the user (how many entries came back, where the original
  // is), already said on stderr.
  std::optional<std::string> recovered;
};

// Start-up up to the shell: find the data directory, create it (0700), make
// an existing directory and store private (make_data_private, each change
// said on stderr), open the store (a store created now gets `show_welcome`
// = "true"), and build AppState with the pause flag read from the stored
// setting (read_paused). The error is the whole fatal message, naming the
// file and what to do, e.g. "Failed to open database /home/u/.local/share/
// com.vemra.app/vemra.db: file is not a database. The file was left as it
// is: ...".
//
// A store that fails to open because it is damaged (a SQLite file whose
// list of tables still reads, and that fails SQLite's check) is moved aside
// and recovered into a new store (recover_damaged_store), and the start
// goes on with it; `recovered` says so. A file that is not SQLite, whose
// list of tables is unreadable, or of a newer schema is never touched.
std::expected<StartedState, std::string> prepare_app_state();

// The same, with the base directory given.
std::expected<StartedState, std::string> prepare_app_state_in(const std::filesystem::path& base);

// What the user must see of the start, said on stderr and shown through
// the backend (platform::Platform::report_startup): a failure that ends
// the start, another program already serving the data directory (said
// without alarm), and the recovery of a damaged store.
void report_startup_failure(platform::Platform& backend, const std::string& message);
void report_already_running(platform::Platform& backend, const std::filesystem::path& data_dir);
void report_recovery(platform::Platform& backend, const std::string& message);

// prepare_app_state, with a failure and a recovery reported through
// `backend` as above.
std::expected<StartedState, std::string> start_app_state(platform::Platform& backend);
std::expected<StartedState, std::string> start_app_state_in(platform::Platform& backend,
                                                            const std::filesystem::path& base);

}  // namespace vemra
