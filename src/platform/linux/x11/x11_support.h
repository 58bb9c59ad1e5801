#pragma once

// Shared Xlib helpers of the X11 backend. This header includes Xlib, whose
// macros (None, Status, Bool, ...) must not leak into the rest of the
// program: it is included only by the .cpp files of this folder, never by a
// public header.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemra::platform::linux_x11::detail {

// Installs, once per process, the Xlib error handler that keeps errors on
// this library's private connections from ending the process (Xlib's and
// GDK's handlers treat an unexpected error as fatal or print it). Errors on
// any other connection go on to the handler that was installed before.
// It also records which display GTK uses, for the private connections.
// Call it on the main thread after GTK is initialised, before other threads
// use Xlib; later calls do nothing.
void install_error_handler();

// A private connection to the X server, used by one thread at a time (the
// owner guards it with its own mutex). Its errors never end the process.
class PrivateDisplay {
 public:
  // Opens the display GTK uses (as recorded by install_error_handler), else
  // the one $DISPLAY names.
  static std::expected<std::unique_ptr<PrivateDisplay>, std::string> open();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  Display* get() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // Error trap: remembers the first error that arrives between begin and
  // end (end syncs with the server). Returns the error code, 0 for none.
  void begin_error_trap();
  int end_error_trap();

 private:
  explicit PrivateDisplay(Display* display) : display_(display) {}
  Display* display_;
};

// A window property as read by XGetWindowProperty, with its items unpacked:
// for format 8 the bytes, for format 32 the values (Xlib hands these out as
// longs), for format 16 the shorts.
struct Property {
  Atom type = 0;
  int format = 0;
  std::vector<std::uint8_t> bytes;   // format 8
  std::vector<unsigned long> items;  // format 16 or 32
};

// Reads a whole property (in pieces when it is large), optionally deleting
// it. Nothing when the window or property does not exist. Fails when the
// property is larger than `max_bytes`.
std::expected<std::optional<Property>, std::string> read_property(Display* display, ::Window window, Atom property,
                                                                  bool delete_after, std::size_t max_bytes);

// Convenience readers; nothing when absent or of another shape.
std::optional<::Window> read_window_property(Display* display, ::Window window, Atom property);
std::vector<::Window> read_window_list_property(Display* display, ::Window window, Atom property);
std::optional<std::string> read_text_property(Display* display, ::Window window, Atom property);

// "256 MiB", "64 KiB", "100 bytes": a size limit as the error messages name it.
std::string size_text(std::size_t bytes);

// Waits until the display's connection has input or `deadline` passes.
// Returns false on timeout.
bool wait_for_input(Display* display, std::chrono::steady_clock::time_point deadline);

// A current server timestamp, obtained by touching a property of `window`
// (which must have PropertyChangeMask selected by the caller or not; the
// function selects it itself) and reading the time of the PropertyNotify.
// Falls back to CurrentTime when the server does not answer within a second.
Time server_time(Display* display, ::Window window);

}  // namespace vemra::platform::linux_x11::detail
