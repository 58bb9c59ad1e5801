// `vemra`, as users, desktops and scripts start it. With a subcommand it is
// the command-line client: it talks to the running program over the
// backend's transport (platform/remote_client.h) or reads the store, and
// loads no desktop toolkit, so that `vemra toggle` bound to a key answers
// at once. Without one it becomes the program itself (main.cpp's
// executable, built beside it and installed under libexec) in the same
// process, with the same arguments and environment.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cli/cli_args.h"
#include "app/cli/cli_run.h"
#include "core/app/paths.h"
#include "platform/remote_client.h"

namespace {

using namespace vemra;

int run_command_line(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  cli::CliContext context;
  if (auto base = app_data_base_dir()) {
    context.data_dir = database_path_in(*base).parent_path();
  } else {
    context.data_dir_error = base.error();
  }
  context.activation_token = cli::activation_token_from([](const char* name) { return std::getenv(name); });
  context.connect = [dir = context.data_dir.string()] { return platform::connect_remote_client(dir); };
  return cli::run_cli(args, context);
}

// The program's executable: where it is installed relative to this one,
// or where the build tree puts it.
std::filesystem::path program_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = self.parent_path();
  for (const char* relative : {VEMRA_PROGRAM_INSTALLED, VEMRA_PROGRAM_BUILT}) {
    const std::filesystem::path candidate = dir / relative;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto program_options = cli::parse_program_options(args);
  if (!program_options) {
    std::fprintf(stderr, "vemra: %s\n", program_options.error().c_str());
    return 1;
  }
  // With a command: the client. With the program's options only (or
  // nothing): the program, which reads them itself.
  if (argc > 1 && !*program_options) {
    const int status = run_command_line(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  const std::filesystem::path program = program_path();
  if (program.empty()) {
    std::fprintf(stderr, "Vemra could not start: its program is not installed beside the vemra command (%s)\n",
                 VEMRA_PROGRAM_INSTALLED);
    return 1;
  }
  // Launch at login starts this command again, not the program's own path.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  if (!error) ::setenv("VEMRA_COMMAND_PATH", self.c_str(), 1);
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "Vemra could not start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
