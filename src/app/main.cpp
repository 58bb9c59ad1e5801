// Vemra on a Linux X11 desktop: the GTK/WebKit host, the X11 services and
// the core, put together.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_run.h"
#include "app/preview_guard.h"
#include "app/program.h"
#include "base/utf8.h"
#include "core/app/paths.h"
#include "core/app/startup.h"
#include "core/commands/command_registry.h"
#include "core/commands/remote_control.h"
#include "core/db/settings.h"
#include "platform/linux/dbus/dbus_client.h"
#include "platform/linux/dbus/dbus_service.h"
#include "platform/linux/gtk/desktop.h"
#include "platform/linux/gtk/gtk_host.h"
#include "platform/linux/gtk/page_operations.h"
#include "platform/linux/gtk/test_door.h"
#include "platform/linux/x11/hotkey_registrar.h"
#include "platform/linux/x11/system.h"
#include "platform/linux/xdg/autostart.h"
#include "platform/linux/xdg/color_scheme.h"
#include "platform/linux/xdg/instance_lock.h"

namespace {

using namespace vemra;
using namespace vemra::platform::linux_x11;

constexpr const char* kLockFileName = "vemra.lock";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

bool env_is(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::string(set) == value;
}

// One Vemra per data directory: a second start ends with its message and
// leaves the first alone. Answers the data directory.
std::filesystem::path take_instance_lock() {
  auto base = app_data_base_dir();
  if (!base) fail(std::string(kMsgNoDataDir) + ": " + base.error());
  const std::filesystem::path dir = database_path_in(*base).parent_path();
  if (auto created = create_private_directories(dir); !created) {
    fail(std::string(kMsgCreateDataDir) + ": " + created.error());
  }
  auto locked = acquire_instance_lock(dir / kLockFileName);
  if (!locked) fail("Vemra could not lock its data directory " + dir.string() + ": " + locked.error());
  if (*locked == LockOutcome::held_by_another) {
    fail("Vemra is already running (data directory " + dir.string() + "). Press the hotkey to show it.");
  }
  return dir;
}

// `vemra COMMAND ...`: the command-line client. It reads the environment
// and talks to the session bus only; GTK and WebKit are never initialised.
int run_command_line(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  cli::CliContext context;
  if (auto base = app_data_base_dir()) {
    context.data_dir = database_path_in(*base).parent_path();
  } else {
    context.data_dir_error = base.error();
  }
  context.connect = [dir = context.data_dir.string()] { return connect_dbus_client(dir); };
  return cli::run_cli(args, context);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const int status = run_command_line(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  if (auto opened = open_x11_display(); !opened) fail(opened.error());
  const std::filesystem::path data_dir = take_instance_lock();

  auto prepared = prepare_app_state();
  if (!prepared) fail(prepared.error());
  AppState& state = *prepared->state;

  auto registrar = X11HotkeyRegistrar::create();
  if (!registrar) fail("Vemra could not start: " + registrar.error());
  auto system = X11System::create();
  if (!system) fail("Vemra could not start: " + system.error());
  static XdgAutostart autostart;

  // WebKit's memory-pressure monitor wakes the program every few seconds for
  // its whole life to read the system's memory figures; a program that sits
  // hidden all day should not. The popup's page keeps its own memory small
  // (bounded lists and texts, thumbnails), so it does not need the
  // system-wide warnings. Left alone when the user set the variable.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);

  ShellOptions options;
  options.test_mode = env_is("VEMRA_TEST_MODE", "1");
  // For measuring only: WebKit with its own default memory settings.
  options.lean_webkit = !env_is("VEMRA_WEBKIT_DEFAULTS", "1");
  options.gpu_drawing = state.db->get_setting(kGpuDrawingKey).value_or(std::nullopt) == "true";
  options.page_release_seconds = [&state] {
    const std::int64_t minutes = state.release_page_minutes.load(std::memory_order_relaxed);
    return static_cast<unsigned>(std::clamp<std::int64_t>(minutes, 0, kMaxReleasePageMinutes) * 60);
  };
  const char* stand_in = options.test_mode ? std::getenv("VEMRA_TEST_PUBLIC_HOST") : nullptr;
  options.preview_proxy = app::preview_guard(stand_in != nullptr ? stand_in : "");

  ShellServices services;
  services.hotkeys = registrar->get();
  services.autostart = &autostart;
  services.system = system->get();
  X11HotkeyRegistrar* hotkeys = registrar->get();
  X11System* x11_system = system->get();
  services.last_user_time = [hotkeys] { return hotkeys->last_event_time(); };
  services.before_present = [x11_system] { x11_system->remember_active_window(); };

  // The host, the registry and the state live until the process exits;
  // nothing is torn down at quit (the watcher thread is never joined).
  auto* host = new GtkHost(std::move(services), options);
  // Every committed change of the history the page hears of, the session
  // bus hears too.
  state.history_events->set_listener([](const HistoryChange&) { emit_history_changed(); });
  auto* registry = new CommandRegistry();
  if (auto wired = app::wire_program(state, *host, *x11_system, *registry); !wired) {
    fail("Vemra could not start: " + wired.error());
  }
  if (auto added = PageOperations::add_to(*registry, *host); !added) fail("Vemra could not start: " + added.error());

  survive_session_bus_loss();
  // The page's light or dark look follows the desktop's preference.
  follow_desktop_color_scheme();
  if (auto created = host->create_popup(*registry); !created) fail("Vemra could not start: " + created.error());
  if (options.test_mode) start_test_door(*host);

  // The interface for the `vemra` command and other programs.
  auto* remote = new RemoteControl(state, *host, *x11_system, to_valid_utf8(prepared->db_path.native()),
                                   [hotkeys] { hotkeys->forget_event_time(); });
  const char* data_dir_env = std::getenv(kDataDirEnv);
  start_dbus_service(*remote, *host,
                     bus_names_for(data_dir.string(), data_dir_env == nullptr || *data_dir_env == '\0'));

  // The setup step runs once the main loop is going.
  host->run_on_main([&state, host, x11_system] {
    if (auto set_up = app::run_setup_step(state, *host, *x11_system); !set_up) fail(set_up.error());
  });

  run_main_loop();
  std::fflush(stdout);
  std::fflush(stderr);
  // Quick exit: the watcher thread is still running and must not meet
  // destroyed statics; every store operation is already complete.
  std::_Exit(host->exit_status());
}
