// The core's clipboard watcher alone, as the program runs it (its own
// thread, vemra-watcher), over one backend's clipboard and a real store: for
// the copy-to-recorded and idle figures of the clipboard backends, without
// the windows and the page.
//
//   copy_recorder x11|wayland DATA_DIR
//
// The store is DATA_DIR/vemra.db, written as the program writes it. Each
// stored entry prints one line on stdout as it is stored:
//   recorded NANOSECONDS
// with the time on CLOCK_MONOTONIC (node's process.hrtime.bigint() reads
// the same clock). The recorder runs until its standard input closes or it
// is stopped; it prints "failed: REASON" on stderr and ends with 1 when the
// backend's clipboard cannot be had.

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/clipboard/watcher.h"
#include "core/db/database.h"
#include "platform/linux/x11/system.h"
#if VEMRA_COPY_RECORDER_WAYLAND
#include "platform/wayland/system.h"
#endif

namespace {

class PrintingPage final : public vemra::PageEvents {
 public:
  void emit(std::string_view event, std::string_view /*payload_json*/) override {
    if (event != "clipboard-changed") return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("recorded %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
  }
};

int fail(const std::string& reason) {
  std::fprintf(stderr, "failed: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_recorder x11|wayland DATA_DIR\n");
    return 2;
  }
  const std::string_view backend = argv[1];
  std::unique_ptr<vemra::platform::SystemServices> system;
  if (backend == "x11") {
    if (!gtk_init_check(nullptr, nullptr)) return fail("no X display");
    auto x11 = vemra::platform::linux_x11::X11System::create();
    if (!x11) return fail(x11.error());
    system = std::move(*x11);
  } else if (backend == "wayland") {
#if VEMRA_COPY_RECORDER_WAYLAND
    auto wayland = vemra::platform::wayland::WaylandSystem::create();
    if (!wayland) return fail(wayland.error());
    system = std::move(*wayland);
#else
    return fail("built without the Wayland clipboard");
#endif
  } else {
    return fail("no backend " + std::string(backend) + " (x11 or wayland)");
  }

  std::error_code error;
  std::filesystem::create_directories(argv[2], error);
  auto db = vemra::Database::open(std::filesystem::path(argv[2]) / "vemra.db");
  if (!db) return fail("the store: " + db.error().text);

  vemra::start_watcher(std::make_shared<PrintingPage>(), *system, *db, std::make_shared<std::atomic<bool>>(false));

  // Until the standard input closes.
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  std::fflush(stdout);
  // The watcher thread runs for the process: end without unwinding under it.
  _exit(0);
}
