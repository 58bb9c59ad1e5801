#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/app_state.h"

namespace vemra {

inline constexpr const char* kMsgNoDataDir = "Failed to get data directory";
inline constexpr const char* kMsgCreateDataDir = "Failed to create data directory";
inline constexpr const char* kMsgOpenDatabase = "Failed to open database";

struct StartedState {
  std::shared_ptr<AppState> state;
  std::filesystem::path db_path;
};

// Start-up up to the shell: find the data directory, create it (0700), make
// an existing directory and store private (make_data_private, each change
// said on stderr), open the store (a store created now gets `show_welcome`
// = "true"), and build AppState with the pause flag read from the stored
// setting (read_paused). The error is the whole fatal message, e.g.
// "Failed to open database: file is not a database".
std::expected<StartedState, std::string> prepare_app_state();

// The same, with the base directory given.
std::expected<StartedState, std::string> prepare_app_state_in(const std::filesystem::path& base);

}  // namespace vemra
