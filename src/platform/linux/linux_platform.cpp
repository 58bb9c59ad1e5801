// The Linux backend as one Platform: a Wayland session with a data-control
// protocol (the clipboard through it, the hotkey through the desktop portal
// or bound by the desktop itself) or an X11 desktop (Xlib for the hotkey,
// the front application and the clipboard), GTK 3 and WebKitGTK 4.1 for
// the windows and the page, the session bus for other programs, and the
// freedesktop conventions for launch at login, the colour scheme and the
// data directory's lock.
//
// Which one: VEMRA_BACKEND (or the program's --backend) is auto, x11 or
// wayland. auto takes Wayland in a Wayland session whose compositor lets a
// clipboard manager at the clipboard, and X11 (XWayland's, in a Wayland
// session) otherwise.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_binds_hotkeys.h"
#include "platform/linux/dbus/dbus_client.h"
#include "platform/linux/dbus/dbus_service.h"
#include "platform/linux/gtk/desktop.h"
#include "platform/linux/gtk/gtk_host.h"
#include "platform/linux/gtk/layer_surface.h"
#include "platform/linux/gtk/page_operations.h"
#include "platform/linux/gtk/startup_report.h"
#include "platform/linux/gtk/test_door.h"
#include "platform/linux/portal/portal_probe.h"
#include "platform/linux/portal/shortcuts_registrar.h"
#include "platform/linux/x11/hotkey_registrar.h"
#include "platform/linux/x11/system.h"
#include "platform/linux/xdg/autostart.h"
#include "platform/linux/xdg/color_scheme.h"
#include "platform/linux/xdg/desktop_session.h"
#include "platform/linux/xdg/instance_lock.h"
#include "platform/platform.h"
#if VEMRA_WITH_WAYLAND
#include "platform/wayland/system.h"
#endif

namespace vemra::platform {

namespace {

using namespace linux_x11;

constexpr const char* kLockFileName = "vemra.lock";

// Launch at login starts the `vemra` command that started this program
// (it says where it is), or else this executable.
XdgAutostart::Options autostart_options() {
  XdgAutostart::Options options;
  const char* command = std::getenv("VEMRA_COMMAND_PATH");
  if (command != nullptr && command[0] == '/') options.executable = command;
  return options;
}

bool env_is(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::string(set) == value;
}

// How long the start waits for the desktop portal to say whether it has
// global shortcuts.
constexpr int kPortalProbeTimeoutMs = 1500;

enum class BackendChoice { automatic, x11, wayland };

Result<BackendChoice> backend_choice(const PlatformOptions& options) {
  std::string text = options.backend;
  std::string source = "--backend";
  if (text.empty()) {
    const char* env = std::getenv("VEMRA_BACKEND");
    text = env != nullptr ? env : "";
    source = "VEMRA_BACKEND";
  }
  if (text.empty() || text == "auto") return BackendChoice::automatic;
  if (text == "x11") return BackendChoice::x11;
  if (text == "wayland") return BackendChoice::wayland;
  return std::unexpected(source + " must be auto, x11 or wayland, not \"" + text + "\"");
}

// What X11 cannot do for a Wayland session, and what to do about it.
std::vector<std::string> xwayland_notes(const std::string& why) {
  return {
      "This Wayland desktop gives clipboard managers no access to the clipboard (" + why +
          "), so Vemra runs through XWayland and sees copies only as far as the desktop passes them on to X11 "
          "programs.",
      "The hotkey works only while an X11 program is in front; bind the command `vemra toggle` to a key in the "
      "desktop's keyboard settings to have it everywhere.",
      "Which Wayland program was in front is not known, so copies made in one have no source application and the "
      "ignore list cannot match them.",
  };
}

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(PlatformOptions options, BackendChoice choice)
      : options_(std::move(options)), choice_(choice), portal_hotkeys_(env_is("VEMRA_HOTKEYS", "portal")) {
    capabilities_.desktop = desktop_name(std::getenv);
  }

  std::unique_ptr<RemoteClient> connect_remote(const std::string& data_dir) override {
    return connect_dbus_client(data_dir);
  }

  Status open() override {
    std::string why_not_wayland;
    if (choice_ == BackendChoice::wayland || (choice_ == BackendChoice::automatic && is_wayland_session(std::getenv))) {
      auto opened = open_wayland();
      if (opened) return {};
      if (choice_ == BackendChoice::wayland) {
        return std::unexpected("Vemra could not start on Wayland: " + opened.error() +
                               ". Start it with VEMRA_BACKEND=x11 (or --backend=x11) to use XWayland instead.");
      }
      why_not_wayland = opened.error();
    }
    if (auto opened = open_x11_display(); !opened) {
      if (why_not_wayland.empty()) return opened;
      return std::unexpected("Vemra could not use this Wayland session (" + why_not_wayland + ") nor X11. " +
                             opened.error());
    }
    set_up_x11(why_not_wayland);
    return {};
  }

  Result<Claim> claim_data_dir(const std::filesystem::path& dir) override {
    auto locked = acquire_instance_lock(dir / kLockFileName);
    if (!locked)
      return std::unexpected("Vemra could not lock its data directory " + dir.string() + ": " + locked.error());
    if (*locked == LockOutcome::held_by_another) return Claim::held_by_another;
    data_dir_ = dir.string();
    return Claim::claimed;
  }

  Status start(const ShellSettings& shell) override {
    if (capabilities_.hotkey_mode == HotkeyMode::portal) {
      if (auto started = start_portal_hotkeys(); !started) return started;
    } else if (capabilities_.hotkey_mode == HotkeyMode::desktop) {
      hotkeys_ = &desktop_binds_hotkeys_;
    } else {
      auto registrar = X11HotkeyRegistrar::create();
      if (!registrar) return std::unexpected(registrar.error());
      registrar_ = std::move(*registrar);
      hotkeys_ = registrar_.get();
    }
    if (system_ == nullptr) {
      auto system = X11System::create();
      if (!system) return std::unexpected(system.error());
      x11_system_ = std::move(*system);
      system_ = x11_system_.get();
    }
    for (const std::string& note : capabilities_.notes) {
      std::fprintf(stderr, "Vemra: %s\n", note.c_str());
    }
    std::fflush(stderr);

    // WebKit's memory-pressure monitor wakes the program every few seconds
    // for its whole life to read the system's memory figures; a program that
    // sits hidden all day should not. The popup's page keeps its own memory
    // small (bounded lists and texts, thumbnails), so it does not need the
    // system-wide warnings. Left alone when the user set the variable.
    setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);

    ShellOptions options;
    options.test_mode = options_.test_mode;
    // For measuring only: WebKit with its own default memory settings.
    options.lean_webkit = !env_is("VEMRA_WEBKIT_DEFAULTS", "1");
    options.gpu_drawing = shell.gpu_drawing;
    options.page_release_seconds = shell.page_release_seconds;
    options.preview_proxy = shell.preview_proxy;

    ShellServices services;
    services.hotkeys = hotkeys_;
    services.autostart = &autostart_;
    services.system = system_;
    services.capabilities = capabilities_;
    // A Wayland toplevel cannot stay above the others: it hides when the
    // user turns to another program.
    services.hide_popup_on_focus_loss = capabilities_.backend == "wayland";
    services.popup_layer_surface = layer_popup_;
    X11HotkeyRegistrar* hotkeys = registrar_.get();
    X11System* x11_system = x11_system_.get();
    // The shell asks for these only as far as this desktop has them.
    const Capabilities can = capabilities_;
    if (can.focus_server_time && hotkeys != nullptr) {
      services.last_user_time = [hotkeys] { return hotkeys->last_event_time(); };
    }
    if (can.front_app_tracking && can.activation && x11_system != nullptr) {
      services.before_present = [x11_system] { x11_system->remember_active_window(); };
    }
#if VEMRA_WITH_WAYLAND
    if (can.front_app_tracking && can.activation && wayland_system_ != nullptr) {
      services.before_present = [system = wayland_system_.get()] { system->remember_active_window(); };
    }
#endif
    host_ = std::make_unique<GtkHost>(std::move(services), options);
    return {};
  }

  Host& host() override { return *host_; }
  SystemServices& system() override { return *system_; }
  HotkeyRegistrar& hotkeys() override { return *hotkeys_; }
  Autostart& autostart() override { return autostart_; }
  // On X11 everything: windows have global positions, the active window
  // is known and can be activated, a key grab fails at once when taken, and
  // every event carries the server's time. With the portal's shortcuts
  // (VEMRA_HOTKEYS=portal, for trying them on an X11 desktop) the last two
  // do not hold. On Wayland the compositor places the popup and gives the
  // focus back when it hides; the application in front is known, and can be
  // brought back, only where the compositor lists its windows.
  Capabilities capabilities() override { return capabilities_; }

  Status create_page(CommandSink& sink) override {
    if (auto added = PageOperations::add_to(sink, *host_); !added) return added;
    survive_session_bus_loss();
    // The page's light or dark look follows the desktop's preference.
    follow_desktop_color_scheme();
    if (auto created = host_->create_popup(sink); !created) return created;
    if (options_.test_mode) start_test_door(*host_);
    return {};
  }

  void serve_remote(RemoteService& service) override {
    start_dbus_service(service, *host_, bus_names_for(data_dir_, options_.default_data_dir));
  }

  void history_changed() override { emit_history_changed(); }

  void before_remote_show() override {
    if (registrar_) registrar_->forget_event_time();
  }

  int run() override {
    run_main_loop();
    return host_->exit_status();
  }

  // A notification always; for a failure of a program started without a
  // terminal (from a menu, at login: nobody reads its stderr), also a
  // message window the user closes. VEMRA_NO_STARTUP_DIALOG=1 leaves the
  // window out, for scripts and test suites that start failing programs.
  void report_startup(const StartupReport& report) override {
    const bool failure = report.kind == StartupReport::Kind::failure;
    send_notification(report.summary, report.body, failure);
    if (failure && ::isatty(STDERR_FILENO) == 0 && !env_is("VEMRA_NO_STARTUP_DIALOG", "1")) {
      show_error_dialog(report.summary, report.body);
    }
  }

 private:
  Status open_wayland() {
#if VEMRA_WITH_WAYLAND
    auto system = wayland::WaylandSystem::create();
    if (!system) return std::unexpected(system.error());
    if (auto opened = open_wayland_display(); !opened) return opened;
    wayland_system_ = std::move(*system);
    system_ = wayland_system_.get();
    capabilities_.backend = "wayland";
    capabilities_.window_positions = false;
    capabilities_.focus_server_time = false;
    capabilities_.sync_hotkey_grab = false;
    // Which window is in front, and bringing it back, through the
    // compositor's window list where it offers one (wlroots compositors).
    capabilities_.front_app_tracking = wayland_system_->tracks_front_app();
    capabilities_.activation = wayland_system_->tracks_front_app();
    // With VEMRA_LAYER_SHELL=1, on a compositor with layer-shell, the popup
    // is a layer surface: above the others, and placed where the user left
    // it (its margins on an output).
    layer_popup_ = env_is("VEMRA_LAYER_SHELL", "1") && layer_shell_supported();
    if (layer_popup_) capabilities_.window_positions = true;
    if (!wayland_system_->tracks_front_app()) capabilities_.notes.push_back(wayland_system_->front_app_note());
    if (linux_portal::shortcuts_portal_available(kPortalProbeTimeoutMs)) {
      capabilities_.hotkey_mode = HotkeyMode::portal;
    } else {
      capabilities_.hotkey_mode = HotkeyMode::desktop;
    }
    return {};
#else
    return std::unexpected(std::string("this build of Vemra has no Wayland support (built without libwayland-client)"));
#endif
  }

  // `why_not_wayland`: why a Wayland session runs on X11 ("" in an X11
  // session or when X11 was asked for).
  void set_up_x11(const std::string& why_not_wayland) {
    capabilities_.backend = "x11";
    if (!why_not_wayland.empty()) capabilities_.notes = xwayland_notes(why_not_wayland);
    // The desktop portal's shortcuts settle later whether a combination is
    // taken, and carry no X server time.
    if (portal_hotkeys_) {
      capabilities_.hotkey_mode = HotkeyMode::portal;
      capabilities_.sync_hotkey_grab = false;
      capabilities_.focus_server_time = false;
    }
  }

  // The hotkey through the desktop portal's GlobalShortcuts. The core
  // hears the desktop's later answers through the registrar's report
  // handler (HotkeyRegistrar::set_report_handler).
  Status start_portal_hotkeys() {
    auto portal = linux_portal::PortalShortcutsRegistrar::create();
    if (!portal) return std::unexpected(portal.error());
    // A press's activation token lets the popup it shows take the focus.
    (*portal)->set_activation_token_handler([this](const std::string& token) {
      if (host_) host_->set_activation_token(token);
    });
    portal_registrar_ = std::move(*portal);
    hotkeys_ = portal_registrar_.get();
    return {};
  }

  PlatformOptions options_;
  BackendChoice choice_;
  bool portal_hotkeys_ = false;
  bool layer_popup_ = false;  // the popup is a layer surface
  Capabilities capabilities_;
  std::string data_dir_;
  HotkeyRegistrar* hotkeys_ = nullptr;  // one of the three below
  std::unique_ptr<linux_portal::PortalShortcutsRegistrar> portal_registrar_;
  std::unique_ptr<X11HotkeyRegistrar> registrar_;
  DesktopBindsHotkeys desktop_binds_hotkeys_;
  SystemServices* system_ = nullptr;  // one of the two below
  std::unique_ptr<X11System> x11_system_;
#if VEMRA_WITH_WAYLAND
  std::unique_ptr<wayland::WaylandSystem> wayland_system_;
#endif
  XdgAutostart autostart_{autostart_options()};
  std::unique_ptr<GtkHost> host_;
};

}  // namespace

Result<std::unique_ptr<Platform>> create_platform(const PlatformOptions& options) {
  auto choice = backend_choice(options);
  if (!choice) return std::unexpected(choice.error());
  return std::make_unique<LinuxPlatform>(options, *choice);
}

}  // namespace vemra::platform
