#pragma once

// The `vemra` command with a subcommand: talks to the running program of
// its data directory through a RemoteClient, and reads the store itself
// (read-only) for list, search and get when no program runs. Writes to the
// standard streams; errors go to standard error as "vemra: MESSAGE" with
// exit status 1.
//
// Thread rules: the process's one thread, before anything else starts.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/commands/remote_control.h"

namespace vemra::cli {

struct CliContext {
  // The data directory and its store; an empty directory means none could
  // be found, and `data_dir_error` says why.
  std::filesystem::path data_dir;
  std::string data_dir_error;
  // Connects to the running program of `data_dir`.
  std::function<std::unique_ptr<RemoteClient>()> connect;
  // The desktop's activation token of this start (activation_token_from),
  // which show and toggle pass on so that the popup may take the focus.
  std::string activation_token;
};

// The activation token a desktop puts in the environment of a command it
// starts from a shortcut or a launcher: XDG_ACTIVATION_TOKEN (Wayland),
// else DESKTOP_STARTUP_ID (X11's startup notification, which GTK on Wayland
// takes as a token too); empty when neither is set. `get` reads a variable
// (null when unset).
std::string activation_token_from(const std::function<const char*(const char*)>& get);

// The message when no program runs for the data directory.
std::string not_running_message(const std::filesystem::path& data_dir);

// Runs the subcommand in `args` (the arguments after the program's name,
// at least one); answers the exit status.
int run_cli(std::span<const std::string_view> args, const CliContext& context);

}  // namespace vemra::cli
