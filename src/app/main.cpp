// Vemra: the core put together with the desktop backend the build chose
// (VEMRA_PLATFORM); this file names none of the backend's own types.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_args.h"
#include "app/cli/cli_run.h"
#include "app/preview_guard.h"
#include "app/program.h"
#include "base/private_dirs.h"
#include "base/utf8.h"
#include "core/app/paths.h"
#include "core/app/startup.h"
#include "core/commands/command_registry.h"
#include "core/commands/remote_control.h"
#include "core/db/settings.h"
#include "platform/platform.h"

namespace {

using namespace vemra;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// A failure of the start, also shown where the user looks (a program
// started from a menu or at login has nobody reading its stderr).
[[noreturn]] void fail_start(platform::Platform& backend, const std::string& message) {
  report_startup_failure(backend, message);
  std::_Exit(1);
}

bool env_is(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::string(set) == value;
}

// The data directory, made when it is not there yet.
std::filesystem::path make_data_dir(platform::Platform& backend) {
  auto base = app_data_base_dir();
  if (!base) fail_start(backend, std::string(kMsgNoDataDir) + ": " + base.error());
  const std::filesystem::path dir = database_path_in(*base).parent_path();
  if (auto created = create_private_directories(dir); !created) {
    fail_start(backend, std::string(kMsgCreateDataDir) + ": " + created.error());
  }
  return dir;
}

std::unique_ptr<platform::Platform> make_platform(platform::PlatformOptions options) {
  auto made = platform::create_platform(options);
  if (!made) fail("Vemra could not start: " + made.error());
  return std::move(*made);
}

// `vemra COMMAND ...`: the command-line client. It reads the environment
// and talks to the running program only; the desktop is never opened (no
// GTK, no WebKit).
int run_command_line(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  cli::CliContext context;
  if (auto base = app_data_base_dir()) {
    context.data_dir = database_path_in(*base).parent_path();
  } else {
    context.data_dir_error = base.error();
  }
  platform::PlatformOptions options;
  std::shared_ptr<platform::Platform> backend = make_platform(options);
  context.connect = [backend, dir = context.data_dir.string()] { return backend->connect_remote(dir); };
  return cli::run_cli(args, context);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto program_options = cli::parse_program_options(args);
  if (!program_options) fail("vemra: " + program_options.error());
  if (argc > 1 && !*program_options) {
    const int status = run_command_line(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  platform::PlatformOptions options;
  if (*program_options) options.backend = (*program_options)->backend;
  options.test_mode = env_is("VEMRA_TEST_MODE", "1");
  const char* data_dir_env = std::getenv(kDataDirEnv);
  options.default_data_dir = data_dir_env == nullptr || *data_dir_env == '\0';
  // The backend, the registry and the state live until the process exits;
  // nothing is torn down at quit (the watcher thread is never joined).
  platform::Platform& backend = *make_platform(options).release();
  if (auto opened = backend.open(); !opened) fail_start(backend, opened.error());
  // One Vemra per data directory: a second start says that one is running
  // (no error) and ends, leaving the first alone.
  const std::filesystem::path data_dir = make_data_dir(backend);
  auto claimed = backend.claim_data_dir(data_dir);
  if (!claimed) fail_start(backend, claimed.error());
  if (*claimed == platform::Platform::Claim::held_by_another) {
    report_already_running(backend, data_dir);
    std::_Exit(1);
  }

  auto prepared = start_app_state(backend);
  if (!prepared) std::_Exit(1);
  AppState& state = *prepared->state;

  platform::ShellSettings shell;
  shell.gpu_drawing = state.db->get_setting(kGpuDrawingKey).value_or(std::nullopt) == "true";
  shell.page_release_seconds = [&state] {
    const std::int64_t minutes = state.release_page_minutes.load(std::memory_order_relaxed);
    return static_cast<unsigned>(std::clamp<std::int64_t>(minutes, 0, kMaxReleasePageMinutes) * 60);
  };
  const char* stand_in = options.test_mode ? std::getenv("VEMRA_TEST_PUBLIC_HOST") : nullptr;
  shell.preview_proxy = app::preview_guard(stand_in != nullptr ? stand_in : "");
  if (auto started = backend.start(shell); !started) fail_start(backend, "Vemra could not start: " + started.error());
  platform::Host& host = backend.host();
  platform::SystemServices& system = backend.system();

  // Every committed change of the history the page hears of, the program's
  // remote interface hears too.
  state.history_events->set_listener([&backend](const HistoryChange&) { backend.history_changed(); });
  auto* registry = new CommandRegistry();
  if (auto wired = app::wire_program(state, host, system, *registry); !wired) {
    fail_start(backend, "Vemra could not start: " + wired.error());
  }
  if (auto created = backend.create_page(*registry); !created) {
    fail_start(backend, "Vemra could not start: " + created.error());
  }

  // The interface for the `vemra` command and other programs.
  auto* remote = new RemoteControl(state, host, system, to_valid_utf8(prepared->db_path.native()),
                                   [&backend] { backend.before_remote_show(); });
  backend.serve_remote(*remote);

  // The setup step runs once the main loop is going.
  host.run_on_main([&state, &host, &system, &backend] {
    if (auto set_up = app::run_setup_step(state, host, system); !set_up) fail_start(backend, set_up.error());
  });

  const int status = backend.run();
  std::fflush(stdout);
  std::fflush(stderr);
  // Quick exit: the watcher thread is still running and must not meet
  // destroyed statics; every store operation is already complete.
  std::_Exit(status);
}
