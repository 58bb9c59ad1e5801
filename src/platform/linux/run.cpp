#include "platform/linux/run.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/paths.h"
#include "core/app/setup.h"
#include "core/app/shell_handlers.h"
#include "core/app/startup.h"
#include "core/clipboard/watcher.h"
#include "core/commands/dispatcher.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/test_door.h"
#include "platform/linux/x11/autostart.h"
#include "platform/linux/x11/hotkey_registrar.h"
#include "platform/linux/x11/system.h"

namespace vemra::platform::linux_x11 {

namespace {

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

// Vemra talks to the X server directly (hotkey grabs, the active window,
// the clipboard), so it needs an X11 display; under Wayland that is
// XWayland's DISPLAY.
void open_x11_display() {
  g_set_prgname("vemra");           // WM_CLASS instance "vemra"
  gdk_set_program_class("Vemra");   // WM_CLASS class "Vemra"
  gdk_set_allowed_backends("x11");
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    fail("Vemra needs an X11 desktop session, but DISPLAY is not set. Start it from an X11 desktop session.");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    fail(std::string("Vemra needs an X11 desktop session, but the X display \"") + display +
         "\" cannot be opened.");
  }
}

void take_instance_lock() {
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
}

}  // namespace

void run() {
  open_x11_display();
  take_instance_lock();

  auto prepared = prepare_app_state();
  if (!prepared) fail(prepared.error());
  AppState& state = *prepared->state;

  auto registrar = X11HotkeyRegistrar::create();
  if (!registrar) fail("Vemra could not start: " + registrar.error());
  auto system = X11System::create();
  if (!system) fail("Vemra could not start: " + system.error());
  XdgAutostart autostart;

  ShellOptions options;
  options.test_mode = env_is("VEMRA_TEST_MODE", "1");
  // For measuring only: WebKit with its own default memory settings.
  options.lean_webkit = !env_is("VEMRA_WEBKIT_DEFAULTS", "1");

  ShellServices services;
  services.hotkeys = registrar->get();
  services.autostart = &autostart;
  services.system = system->get();
  X11HotkeyRegistrar* hotkeys = registrar->get();
  X11System* x11_system = system->get();
  services.last_user_time = [hotkeys] { return hotkeys->last_event_time(); };
  services.before_present = [x11_system] { x11_system->remember_active_window(); };

  // The host, the dispatcher and the state live until the process exits;
  // nothing is torn down at quit (the watcher thread is never joined).
  auto* host = new GtkHost(std::move(services), options);
  auto* dispatcher = new Dispatcher(state, *host, *x11_system);
  host->set_command_handler(
      [dispatcher](std::string_view name, const nlohmann::json& args, BridgeResponder respond) {
        return dispatcher->dispatch(name, args, std::move(respond)) == Dispatch::handled;
      });
  host->set_close_request_handler(make_close_request_handler(state));

  if (auto created = host->create_popup(); !created) fail("Vemra could not start: " + created.error());
  if (options.test_mode) start_test_door(*host);

  // The setup step runs once the main loop is going.
  struct SetupContext {
    AppState* state;
    GtkHost* host;
    X11System* system;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* context = static_cast<SetupContext*>(data);
        std::expected<void, std::string> outcome;
        try {
          outcome = run_setup(*context->state, *context->host, *context->system, start_watcher);
        } catch (const std::exception& error) {
          outcome = std::unexpected(std::string(error.what()));
        }
        if (!outcome) fail("Vemra could not start: " + outcome.error());
        return G_SOURCE_REMOVE;
      },
      new SetupContext{&state, host, x11_system}, [](gpointer data) { delete static_cast<SetupContext*>(data); });

  gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  // Quick exit: the watcher thread is still running and must not meet
  // destroyed statics; every store operation is already complete.
  std::_Exit(host->exit_status());
}

}  // namespace vemra::platform::linux_x11
