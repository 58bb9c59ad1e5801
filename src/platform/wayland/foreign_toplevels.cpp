#include "platform/wayland/foreign_toplevels.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>
#include <utility>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vemra::platform::wayland {

namespace {

// Version 3 is the newest; nothing here needs more than version 1, and
// each event of a later version has a listener below.
constexpr std::uint32_t kManagerVersion = 3;

// The globals found while the registry is first listed.
struct Globals {
  std::uint32_t seat = 0;
  std::uint32_t manager = 0;
  std::uint32_t manager_version = 0;
};

void on_global(void* data, wl_registry* /*registry*/, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    if (globals->seat == 0) globals->seat = name;  // the first seat, as the clipboard's
  } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
    globals->manager = name;
    globals->manager_version = version;
  }
}

void on_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

// The connection and the list. The proxies are made and destroyed on the
// dispatch thread (before it starts: on the opening one), under the
// owner's mutex_ once the thread runs.
struct ForeignToplevels::Connection {
  // One toplevel: what its last "done" announced, and what came since.
  struct Toplevel {
    Connection* connection = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    Window window;
    bool announced = false;  // a first "done" came
    std::optional<std::string> next_app_id;
    std::optional<std::string> next_title;
    std::optional<bool> next_activated;
  };

  ForeignToplevels* owner = nullptr;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  int wake_fd = -1;
  std::thread thread;

  // Guarded by the owner's mutex_ while the thread runs.
  std::list<Toplevel> toplevels;
  std::uint64_t next_serial = 1;
  std::uint64_t activated = 0;   // the serial of the activated toplevel, or 0
  std::uint64_t remembered = 0;  // remember_activated()'s toplevel, or 0
  std::string remembered_id;
  std::optional<std::string> error;
  bool stopping = false;
  std::uint64_t syncs_asked = 0;
  std::uint64_t syncs_sent = 0;
  std::uint64_t syncs_done = 0;
  std::uint64_t wakeups = 0;

  ~Connection() {
    for (Toplevel& toplevel : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
    if (manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) {
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Toplevel* find(std::uint64_t serial) {
    for (Toplevel& toplevel : toplevels) {
      if (toplevel.window.serial == serial) return &toplevel;
    }
    return nullptr;
  }

  // The list ends (the compositor went away or ended it): said once.
  void stop_tracking(std::string reason) {
    {
      std::lock_guard lock(owner->mutex_);
      if (error) return;
      error = reason;
      for (Toplevel& toplevel : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
      toplevels.clear();
      activated = 0;
      remembered = 0;
      remembered_id.clear();
      std::fprintf(stderr, "Vemra: %s; the application in front is unknown from now on\n", reason.c_str());
    }
    owner->changed_.notify_all();
  }

  // The manager's events.
  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1* /*manager*/,
                          zwlr_foreign_toplevel_handle_v1* handle) {
    auto* connection = static_cast<Connection*>(data);
    std::lock_guard lock(connection->owner->mutex_);
    Toplevel& toplevel = connection->toplevels.emplace_back();
    toplevel.connection = connection;
    toplevel.handle = handle;
    toplevel.window.serial = connection->next_serial++;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &toplevel);
  }

  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* connection = static_cast<Connection*>(data);
    // The compositor has destroyed it already.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    connection->manager = nullptr;
    connection->stop_tracking("the Wayland compositor stopped telling which windows are open");
  }

  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{on_toplevel, on_finished};

  // A toplevel's events; `data` is its Toplevel. They come under no lock:
  // each takes the owner's mutex_.
  static void on_title(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/, const char* title) {
    auto* toplevel = static_cast<Toplevel*>(data);
    std::lock_guard lock(toplevel->connection->owner->mutex_);
    toplevel->next_title = title != nullptr ? title : "";
  }

  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/, const char* app_id) {
    auto* toplevel = static_cast<Toplevel*>(data);
    std::lock_guard lock(toplevel->connection->owner->mutex_);
    toplevel->next_app_id = app_id != nullptr ? app_id : "";
  }

  static void on_output(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/, wl_output* /*output*/) {}

  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/, wl_array* states) {
    auto* toplevel = static_cast<Toplevel*>(data);
    bool activated = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    }
    std::lock_guard lock(toplevel->connection->owner->mutex_);
    toplevel->next_activated = activated;
  }

  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/) {
    auto* toplevel = static_cast<Toplevel*>(data);
    Connection* connection = toplevel->connection;
    {
      std::lock_guard lock(connection->owner->mutex_);
      Window& window = toplevel->window;
      if (toplevel->next_app_id) window.app_id = *std::exchange(toplevel->next_app_id, std::nullopt);
      if (toplevel->next_title) window.title = *std::exchange(toplevel->next_title, std::nullopt);
      if (toplevel->next_activated) window.activated = *std::exchange(toplevel->next_activated, std::nullopt);
      toplevel->announced = true;
      if (window.activated) {
        connection->activated = window.serial;
      } else if (connection->activated == window.serial) {
        connection->activated = 0;
      }
    }
    connection->owner->changed_.notify_all();
  }

  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* toplevel = static_cast<Toplevel*>(data);
    Connection* connection = toplevel->connection;
    {
      std::lock_guard lock(connection->owner->mutex_);
      const std::uint64_t serial = toplevel->window.serial;
      if (connection->activated == serial) connection->activated = 0;
      if (connection->remembered == serial) connection->remembered = 0;
      zwlr_foreign_toplevel_handle_v1_destroy(handle);
      connection->toplevels.remove_if([&](const Toplevel& each) { return each.window.serial == serial; });
    }
    connection->owner->changed_.notify_all();
  }

  static void on_parent(void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                        zwlr_foreign_toplevel_handle_v1* /*parent*/) {}

  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{on_title, on_app_id, on_output, on_output,
                                                                            on_state, on_done,   on_closed, on_parent};

  static void on_sync_done(void* data, wl_callback* callback, std::uint32_t /*serial*/) {
    auto* connection = static_cast<Connection*>(data);
    wl_callback_destroy(callback);
    {
      std::lock_guard lock(connection->owner->mutex_);
      ++connection->syncs_done;
    }
    connection->owner->changed_.notify_all();
  }

  static constexpr wl_callback_listener kSyncListener{on_sync_done};
};

ForeignToplevels::ForeignToplevels() : connection_(std::make_unique<Connection>()) { connection_->owner = this; }

std::expected<std::unique_ptr<ForeignToplevels>, std::string> ForeignToplevels::open() {
  std::unique_ptr<ForeignToplevels> tracker(new ForeignToplevels());
  Connection& c = *tracker->connection_;
  c.display = wl_display_connect(nullptr);
  if (c.display == nullptr) {
    return std::unexpected(std::string("cannot connect to the Wayland display: ") + std::strerror(errno));
  }
  c.registry = wl_display_get_registry(c.display);
  Globals globals;
  wl_registry_add_listener(c.registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(c.display) < 0) return std::unexpected(std::string("the Wayland display did not answer"));
  if (globals.manager == 0) {
    return std::unexpected(
        std::string("the Wayland compositor does not tell which window is in front (it offers no "
                    "zwlr_foreign_toplevel_manager_v1)"));
  }
  if (globals.seat == 0) return std::unexpected(std::string("the Wayland compositor has no seat"));
  c.seat = static_cast<wl_seat*>(wl_registry_bind(c.registry, globals.seat, &wl_seat_interface, 1));
  c.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(c.registry, globals.manager, &zwlr_foreign_toplevel_manager_v1_interface,
                       std::min(globals.manager_version, kManagerVersion)));
  zwlr_foreign_toplevel_manager_v1_add_listener(c.manager, &Connection::kManagerListener, &c);
  // The toplevels open now, each with its first "done".
  if (wl_display_roundtrip(c.display) < 0) return std::unexpected(std::string("the Wayland display did not answer"));
  c.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (c.wake_fd < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  ForeignToplevels* raw = tracker.get();
  c.thread = std::thread([raw] {
    try {
      raw->run();
    } catch (...) {
      // Only allocation failures are thrown here; the list then stays as
      // it was rather than ending the program.
    }
  });
  return tracker;
}

ForeignToplevels::~ForeignToplevels() {
  {
    std::lock_guard lock(mutex_);
    connection_->stopping = true;
  }
  wake();
  if (connection_->thread.joinable()) connection_->thread.join();
}

void ForeignToplevels::wake() {
  const std::uint64_t one = 1;
  (void)!::write(connection_->wake_fd, &one, sizeof one);
}

void ForeignToplevels::run() {
  Connection& c = *connection_;
  wl_display* d = c.display;
  bool lost = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (c.stopping) return;
      if (c.error) lost = true;
      while (!lost && c.syncs_sent < c.syncs_asked) {
        wl_callback* callback = wl_display_sync(d);
        wl_callback_add_listener(callback, &Connection::kSyncListener, &c);
        ++c.syncs_sent;
      }
    }
    bool reading = false;
    if (!lost && wl_display_get_error(d) == 0) {
      reading = true;
      while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0) {
          reading = false;
          break;
        }
      }
      if (reading) wl_display_flush(d);
    }
    // A lost connection leaves the wake-up alone to wait on: no busy loop.
    pollfd fds[2] = {{c.wake_fd, POLLIN, 0}, {reading ? wl_display_get_fd(d) : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    {
      std::lock_guard lock(mutex_);
      ++c.wakeups;
    }
    if (reading) {
      if (ready > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (wl_display_read_events(d) == 0) wl_display_dispatch_pending(d);
      } else {
        wl_display_cancel_read(d);
      }
    }
    if (!lost && wl_display_get_error(d) != 0) {
      lost = true;
      c.stop_tracking(std::string("the connection to the Wayland compositor was lost (") +
                      std::strerror(wl_display_get_error(d)) + ")");
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(c.wake_fd, &count, sizeof count);
    }
  }
}

std::vector<ForeignToplevels::Window> ForeignToplevels::windows_locked() const {
  std::vector<Window> out;
  for (const Connection::Toplevel& toplevel : connection_->toplevels) {
    if (toplevel.announced) out.push_back(toplevel.window);
  }
  return out;
}

std::vector<ForeignToplevels::Window> ForeignToplevels::windows() const {
  std::lock_guard lock(mutex_);
  return windows_locked();
}

std::optional<std::string> ForeignToplevels::activated_app_id() const {
  std::lock_guard lock(mutex_);
  const Connection::Toplevel* toplevel = connection_->find(connection_->activated);
  if (toplevel == nullptr || toplevel->window.app_id.empty()) return std::nullopt;
  return toplevel->window.app_id;
}

void ForeignToplevels::remember_activated() {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  const Connection::Toplevel* toplevel = c.find(c.activated);
  c.remembered = toplevel != nullptr ? toplevel->window.serial : 0;
  c.remembered_id = toplevel != nullptr ? toplevel->window.app_id : std::string();
}

bool ForeignToplevels::activate(std::string_view app_id) {
  if (app_id.empty()) return false;
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  if (c.error) return false;
  Connection::Toplevel* target = nullptr;
  if (c.remembered != 0 && c.remembered_id == app_id) {
    Connection::Toplevel* remembered = c.find(c.remembered);
    if (remembered != nullptr && remembered->window.app_id == app_id) target = remembered;
  }
  for (auto it = c.toplevels.begin(); target == nullptr && it != c.toplevels.end(); ++it) {
    if (it->announced && it->window.app_id == app_id) target = &*it;
  }
  if (target == nullptr) return false;
  zwlr_foreign_toplevel_handle_v1_activate(target->handle, c.seat);
  // Never waits: a full socket is flushed by the dispatch thread.
  if (wl_display_flush(c.display) < 0 && errno == EAGAIN) wake();
  return true;
}

std::uint64_t ForeignToplevels::wakeups() const {
  std::lock_guard lock(mutex_);
  return connection_->wakeups;
}

std::optional<std::string> ForeignToplevels::error() const {
  std::lock_guard lock(mutex_);
  return connection_->error;
}

bool ForeignToplevels::sync(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Two round trips: a compositor may send the "done" that follows a
  // request once it is idle, after answering the first.
  for (int round = 0; round < 2; ++round) {
    std::unique_lock lock(mutex_);
    Connection& c = *connection_;
    const std::uint64_t number = ++c.syncs_asked;
    wake();
    if (!changed_.wait_until(lock, deadline, [&] { return c.syncs_done >= number || c.error.has_value(); })) {
      return false;
    }
    if (c.error) return false;
  }
  return true;
}

bool ForeignToplevels::wait_for(const std::function<bool(const std::vector<Window>&)>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(windows_locked()); });
}

}  // namespace vemra::platform::wayland
