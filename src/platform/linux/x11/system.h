#pragma once

// The running-application and clipboard services on an X11 desktop with an
// EWMH window manager.
//
// Application identifier of a window, the first of these that is set and
// not empty:
//   1. _GTK_APPLICATION_ID (a GtkApplication's id, e.g. "org.gnome.gedit");
//   2. _KDE_NET_WM_DESKTOP_FILE, then _BAMF_DESKTOP_FILE: the desktop-file
//      id that a window manager or toolkit publishes, reduced to the file's
//      name without a directory and without ".desktop"
//      ("/usr/share/applications/firefox.desktop" → "firefox");
//   3. the class part of WM_CLASS (e.g. "Firefox", "XTerm").
// The front application is the window named by _NET_ACTIVE_WINDOW on the
// root window; there is none when that property is unset or zero.
// This program's own windows report the same way: the GTK host gives them
// the WM_CLASS class "Vemra", so while the popup or the preview window is
// active the front application is "Vemra" (or the GtkApplication id, when
// the host runs as a GtkApplication).
//
// Thread rules as in platform/system.h; the X connection and the
// remembered window are guarded by `mutex_`.
// Create it on the main thread after GTK is initialised.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/linux/x11/clipboard.h"
#include "platform/linux/x11/clipboard_writer.h"
#include "platform/system.h"

namespace vemra::platform::linux_x11 {

class X11System final : public SystemServices {
 public:
  static Result<std::unique_ptr<X11System>> create(ClipboardLimits clipboard_limits = {});
  ~X11System() override;

  // A new clipboard reader with its own X connection (X11Clipboard).
  std::expected<std::unique_ptr<ClipboardReader>, std::string> open_clipboard_reader() override;
  // The GTK writer (main thread).
  ClipboardWriter& clipboard_writer() override { return writer_; }

  std::optional<std::string> get_frontmost_bundle_id() override;

  // Asks the window manager (_NET_ACTIVE_WINDOW, source indication 2, with
  // a current server time) to activate a window with exactly this
  // identifier: the remembered window when it still exists and still has
  // the identifier, else the first such window of _NET_CLIENT_LIST.
  void activate_app_by_bundle_id_safe(std::string_view bundle_id) override;

  // Remembers the window that is active now, so that a later activation of
  // its identifier returns to this window rather than to another window of
  // the same application. The host calls it when it presents the popup.
  void remember_active_window();

  // The identifier of one window by the rule above (for tests and the host).
  std::optional<std::string> app_id_of_window(std::uint64_t window);

 private:
  struct Connection;
  explicit X11System(std::unique_ptr<Connection> connection, ClipboardLimits clipboard_limits);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // guarded by mutex_
  std::uint64_t remembered_window_ = 0;     // guarded by mutex_
  std::string remembered_id_;               // guarded by mutex_
  const ClipboardLimits clipboard_limits_;
  GtkClipboardWriter writer_;
};

}  // namespace vemra::platform::linux_x11
