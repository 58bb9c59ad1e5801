/*
 * Gives the X11 code private server connections whose errors do not end the process, and helpers
 * that read properties, wait for input and fetch server timestamps. A single error handler looks
 * the failing connection up in a registry: errors of registered connections are absorbed, and
 * noted while a trap is open, while others go to the earlier handler. PrivateDisplay::open()
 * installs that handler before it connects and then registers the connection; the destructor
 * closes it and then removes the entry. The window, list and text readers are checks on format
 * around read_property().
 */
#include "platform/linux/x11/x11_support.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vemra::platform::linux_x11::detail {

namespace {

// The registry of private connections and their error traps. The error
// handler is called by Xlib with the display lock held; it takes only this
// mutex and calls no Xlib function.
struct TrapState {
  Display* display = nullptr;
  bool trapping = false;
  int first_error = 0;
};

std::mutex registry_mutex;
std::vector<TrapState> registry;           // guarded by registry_mutex
XErrorHandler previous_handler = nullptr;  // written once, before other threads use it
std::atomic<bool> handler_installed{false};
std::string display_name;  // guarded by registry_mutex; empty: $DISPLAY

// Returning at all is what keeps the process alive; Xlib ignores the value. The failed call then
// reports the failure to its caller in its own way.
int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_mutex);
    for (TrapState& state : registry) {
      if (state.display != display) continue;
      // Later errors are often consequences of the first, so they do not replace it: BadWindow (3)
      // followed by BadAtom (5) leaves 3.
      if (state.trapping && state.first_error == 0) state.first_error = event->error_code;
      return 0;
    }
  }
  // The lock is released by now, so the other handler never runs under `registry_mutex`. The
  // comparison with on_x_error prevents endless recursion.
  if (previous_handler != nullptr && previous_handler != &on_x_error) return previous_handler(display, event);
  return 0;
}

// The caller holds `registry_mutex` and keeps holding it while it uses the pointer: adding or
// erasing an entry can move the others.
TrapState* find_state(Display* display) {
  for (TrapState& state : registry) {
    if (state.display == display) return &state;
  }
  return nullptr;
}

}  // namespace

void install_error_handler() {
  bool expected = false;
  if (!handler_installed.compare_exchange_strong(expected, true)) return;
  XErrorHandler previous = XSetErrorHandler(&on_x_error);
  if (previous != &on_x_error) previous_handler = previous;
  // The private connections go to the server GTK uses (which a --display
  // option may have chosen), read here once on the main thread.
  GdkDisplay* gdk_display = gdk_display_get_default();
  // When GDK has no display or runs on another backend, the name stays empty and open() falls back
  // to $DISPLAY.
  if (gdk_display != nullptr && GDK_IS_X11_DISPLAY(gdk_display)) {
    std::lock_guard lock(registry_mutex);
    display_name = DisplayString(GDK_DISPLAY_XDISPLAY(gdk_display));
  }
}

std::expected<std::unique_ptr<PrivateDisplay>, std::string> PrivateDisplay::open() {
  install_error_handler();
  std::string name;
  {
    std::lock_guard lock(registry_mutex);
    name = display_name;
  }
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    // Only for the message: it names the display that was tried, as in "cannot connect to the X
    // server :5". An empty DISPLAY is reported like an unset one.
    if (name.empty()) {
      const char* from_environment = std::getenv("DISPLAY");
      if (from_environment != nullptr) name = from_environment;
    }
    return std::unexpected(std::string("cannot connect to the X server") +
                           (name.empty() ? std::string(" (DISPLAY is not set)") : " " + name));
  }
  {
    std::lock_guard lock(registry_mutex);
    registry.push_back(TrapState{display});
  }
  return std::unique_ptr<PrivateDisplay>(new PrivateDisplay(display));
}

PrivateDisplay::~PrivateDisplay() {
  // Closing can still deliver errors of earlier requests, so the entry stays registered until it
  // is done. The mutex must not be held here, because on_x_error takes it and would deadlock.
  XCloseDisplay(display_);
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry, [this](const TrapState& state) { return state.display == display_; });
}

void PrivateDisplay::begin_error_trap() {
  // Brings in the errors of earlier requests before the trap opens, so that they are not counted
  // as its own. It comes before the lock because on_x_error needs the same mutex.
  XSync(display_, False);
  std::lock_guard lock(registry_mutex);
  if (TrapState* state = find_state(display_)) {
    state->trapping = true;
    state->first_error = 0;
  }
}

int PrivateDisplay::end_error_trap() {
  // Requests are buffered and their errors arrive later; without this sync the trap could close
  // before they are seen.
  XSync(display_, False);
  std::lock_guard lock(registry_mutex);
  TrapState* state = find_state(display_);
  if (state == nullptr) return 0;
  state->trapping = false;
  return state->first_error;
}

std::expected<std::optional<Property>, std::string> read_property(Display* display, ::Window window, Atom property,
                                                                  bool delete_after, std::size_t max_bytes) {
  Property result;
  long offset = 0;                  // in 32-bit units, as XGetWindowProperty counts
  constexpr long kChunk = 1 << 20;  // 4 MiB per request
  for (;;) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, property, offset, kChunk, False, AnyPropertyType, &type, &format,
                                    &count, &bytes_after, &data);
    // A window that no longer exists ends up here, since the error handler returns and the call
    // reports failure.
    if (status != Success) {
      if (data != nullptr) XFree(data);
      return std::optional<Property>{};
    }
    if (type == 0 /* None: no such property */) {
      if (data != nullptr) XFree(data);
      return std::optional<Property>{};
    }
    result.type = type;
    result.format = format;
    // The size of an item in the protocol, not in memory: format 32 items arrive as longs, 8 bytes
    // each on 64-bit Linux, but count as 4 in `bytes_after` and in the offset.
    const std::size_t unit = format == 8 ? 1 : format == 16 ? 2 : 4;
    const std::size_t have = result.bytes.size() + result.items.size() * unit;
    // `bytes_after` makes the total known with the first piece. With a limit of 16 MiB, a 20 MiB
    // property shows 4 + 16 MiB at once and is refused before the rest is fetched.
    if (have + count * unit + bytes_after > max_bytes) {
      if (data != nullptr) XFree(data);
      if (delete_after) XDeleteProperty(display, window, property);
      return std::unexpected("the clipboard content is larger than " + size_text(max_bytes));
    }
    if (count > 0 && data != nullptr) {
      if (format == 8) {
        result.bytes.insert(result.bytes.end(), data, data + count);
      } else if (format == 16) {
        const auto* values = reinterpret_cast<const short*>(data);
        // Going through unsigned short prevents sign extension: 0xFFFF stays 65535.
        for (unsigned long i = 0; i < count; ++i) result.items.push_back(static_cast<unsigned short>(values[i]));
      } else if (format == 32) {
        const auto* values = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) result.items.push_back(static_cast<unsigned long>(values[i]));
      }
    }
    if (data != nullptr) XFree(data);
    if (bytes_after == 0) break;
    // A full piece of format 8 has 4194304 items, and 4194304 * 1 / 4 moves the offset by 1048576
    // units, exactly one piece.
    offset += static_cast<long>((count * unit) / 4);
  }
  if (delete_after) XDeleteProperty(display, window, property);
  return std::optional<Property>(std::move(result));
}

std::optional<::Window> read_window_property(Display* display, ::Window window, Atom property) {
  auto read = read_property(display, window, property, false, 4096);
  if (!read || !*read || (*read)->format != 32 || (*read)->items.empty()) return std::nullopt;
  return static_cast<::Window>((*read)->items.front());
}

std::vector<::Window> read_window_list_property(Display* display, ::Window window, Atom property) {
  auto read = read_property(display, window, property, false, std::size_t{16} << 20);
  if (!read || !*read || (*read)->format != 32) return {};
  return std::vector<::Window>((*read)->items.begin(), (*read)->items.end());
}

std::optional<std::string> read_text_property(Display* display, ::Window window, Atom property) {
  auto read = read_property(display, window, property, false, 64 * 1024);
  // Checks the format and not the type, so STRING and UTF8_STRING are both accepted. NULs stay in
  // the result, which WM_CLASS needs.
  if (!read || !*read || (*read)->format != 8) return std::nullopt;
  return std::string((*read)->bytes.begin(), (*read)->bytes.end());
}

std::string size_text(std::size_t bytes) {
  // Uses a larger unit only when it divides evenly: 1572864 gives "1536 KiB", 1500 gives "1500
  // bytes".
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool wait_for_input(Display* display, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Must come before poll(): events Xlib has already read sit in its queue, where the socket no
    // longer shows them. XPending also flushes pending requests.
    if (XPending(display) > 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // The cast to milliseconds rounds down, so 1 is added to avoid waking just before the
    // deadline. The cap keeps the value within an int; the loop simply waits again.
    int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
    if (ready < 0 && errno != EINTR) return false;
    // A dead connection makes poll() return at once each time, so the loop would spin without this
    // exit.
    if (ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fd.revents & POLLIN) == 0) return false;
  }
}

namespace {

struct PropertyMatch {
  ::Window window;
  Atom atom;
};

// Runs inside XCheckIfEvent, where calling Xlib functions is not allowed.
Bool is_property_notify(Display*, XEvent* event, XPointer arg) {
  const auto* match = reinterpret_cast<const PropertyMatch*>(arg);
  return event->type == PropertyNotify && event->xproperty.window == match->window &&
         event->xproperty.atom == match->atom;
}

}  // namespace

Time server_time(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return CurrentTime;
  if ((attributes.your_event_mask & PropertyChangeMask) == 0) {
    // XSelectInput replaces this client's whole mask, so the events already selected are kept in
    // it.
    XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);
  }
  PropertyMatch match{window, XInternAtom(display, "_VEMRA_TIMESTAMP", False)};
  unsigned char nothing = 0;
  // Appending zero bytes leaves the property as it is, yet the server still sends a PropertyNotify
  // with its time.
  XChangeProperty(display, window, match.atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  XEvent event;
  for (;;) {
    // XCheckIfEvent reads what the socket holds and leaves other events
    // queued for their owner.
    if (XCheckIfEvent(display, &event, &is_property_notify, reinterpret_cast<XPointer>(&match))) {
      return event.xproperty.time;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return CurrentTime;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // The short limit makes the queue be looked at again about every 20 ms, whatever poll()
    // reports.
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 20)));
  }
}

}  // namespace vemra::platform::linux_x11::detail
