#pragma once

// One backend as the program sees it: the host shell, the system services,
// the hotkey registrar, launch at login and the remote-control transport,
// with the start-up steps the desktop needs. Each backend library offers
// exactly one create_platform(); the executable links the one CMake chose
// (VEMRA_PLATFORM) and names no backend type. Standard C++ types only.
//
// The order of a start, every step on the main thread:
//   create_platform(options)    cheap; touches no display or window system
//   connect_remote(data_dir)    the `vemra COMMAND` client only: nothing else
//                               is called, the desktop is never opened
//   open()                      the desktop
//   claim_data_dir(dir)         one program per data directory
//   start(shell)                the services and the host, once the store is open
//   host(), system(), hotkeys(), autostart(), capabilities()   from then on
//   create_page(sink)           the popup and its page, the page's own operations
//   serve_remote(service)       the interface for other programs
//   run()                       the main loop, until Host::exit; its status
//   report_startup(report)      at any step, for what the user must see of the start
//
// Thread rules: main thread only, except history_changed and
// before_remote_show, which any thread may call.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/commands.h"
#include "platform/host.h"
#include "platform/preview_proxy.h"
#include "platform/remote.h"
#include "platform/system.h"

namespace vemra::platform {

struct PlatformOptions {
  // The data directory is the user's own (no VEMRA_DATA_DIR), which the
  // remote interface also offers under a fixed name.
  bool default_data_dir = true;
  // Started by the desktop test suite (VEMRA_TEST_MODE=1): the backend opens
  // its control channel for the tests and reports its page's console.
  bool test_mode = false;
  // The desktop backend asked for on the command line (--backend=NAME):
  // "auto", "x11" or "wayland" where the backend has them; "" leaves the
  // choice to the backend (its environment, else automatic).
  std::string backend;
};

// What the popup's page needs of the program, known once the store is open.
struct ShellSettings {
  // The user's choice of drawing the page with the graphics card.
  bool gpu_drawing = false;
  // How long the hidden popup keeps its page, in seconds (0: for ever);
  // asked at each hiding. Unset: kept.
  std::function<unsigned()> page_release_seconds;
  // Starts, on its first call, the guard that a preview's connections go
  // through and answers where it listens and its credential; an error keeps
  // a preview from opening.
  std::function<std::expected<PreviewProxy, std::string>()> preview_proxy;
};

// Something about the start that the user must see, also when the program
// was started without a terminal (from a menu, at login), where a line on
// stderr reaches nobody. The texts are the whole message, worded by the
// caller.
struct StartupReport {
  enum class Kind {
    failure,          // the program ends: shown as loudly as the desktop can
    already_running,  // another program serves this data directory; no error
    notice,           // the program goes on (a damaged store was recovered)
  };
  Kind kind = Kind::failure;
  std::string summary;  // one line: "Vemra could not start"
  std::string body;     // what happened, naming the file, and what to do
};

class Platform {
 public:
  virtual ~Platform() = default;

  // A client of the program running for `data_dir`, for the `vemra` command.
  // Never opens the desktop.
  virtual std::unique_ptr<RemoteClient> connect_remote(const std::string& data_dir) = 0;

  // Opens the desktop. The error is the whole message for the user.
  virtual Status open() = 0;
  // Claims the data directory `dir` (made already) for this program: other
  // programs find it by the directory. held_by_another when another program
  // has it (the caller says so); the error is the whole message for the
  // user (the claim could not be made at all).
  enum class Claim { claimed, held_by_another };
  virtual Result<Claim> claim_data_dir(const std::filesystem::path& dir) = 0;
  // Makes the system services, the registrar and the host. The error is
  // the cause; the caller adds "Vemra could not start: ".
  virtual Status start(const ShellSettings& shell) = 0;

  // Valid after start().
  virtual Host& host() = 0;
  virtual SystemServices& system() = 0;
  virtual HotkeyRegistrar& hotkeys() = 0;
  virtual Autostart& autostart() = 0;
  // What this desktop can do (the host's answer).
  virtual Capabilities capabilities() { return host().capabilities(); }

  // Creates the popup and its page, whose calls go to `sink` (which must
  // live as long as the process), adds the shell's own page operations to
  // it, and takes the desktop's further start-up steps (its colour scheme,
  // its control channel in test mode). The error is the cause.
  virtual Status create_page(CommandSink& sink) = 0;

  // Serves `service` to other programs; `service` must live as long as the
  // process. Without a transport (or with its name taken), a line on stderr
  // says so and the program goes on.
  virtual void serve_remote(RemoteService& service) = 0;
  // Tells the remote interface's listeners that the history changed. Any thread.
  virtual void history_changed() = 0;
  // Called before the popup is shown at another program's request: what the
  // backend knew of the last hotkey press does not hold for it. Any thread.
  virtual void before_remote_show() {}

  // Runs the main loop until Host::exit; answers the exit status.
  virtual int run() = 0;

  // Shows `report` where the user looks, at any step of the start (also
  // before open() or after it failed), and returns once it has been shown;
  // a failure may wait there for the user to close its message. The caller
  // writes its stderr line itself. Never fails: a desktop without a way to
  // show it is left at the stderr line.
  virtual void report_startup(const StartupReport& report) = 0;
};

// The backend's one factory. Fails only when the backend cannot exist here.
Result<std::unique_ptr<Platform>> create_platform(const PlatformOptions& options);

}  // namespace vemra::platform
