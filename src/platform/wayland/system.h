#pragma once

// The clipboard services of a Wayland session with a data-control protocol
// (data_control.h), as the core takes them (platform/system.h).
//
// The front application: where the compositor lists its windows through
// zwlr-foreign-toplevel-management (sway, Hyprland and other wlroots
// compositors; foreign_toplevels.h), it is the app id of the activated
// toplevel, and activating an application activates one of its toplevels.
// Elsewhere (KDE, GNOME) tracks_front_app() is false,
// get_frontmost_bundle_id() answers nothing and the activations do nothing:
// the compositor gives the focus back itself when the popup hides.
// This program's own windows report the same way: GTK gives them the
// program's name as app id ("vemra", set by the host with g_set_prgname),
// so while the popup is activated the front application is "vemra".
//
// Thread rules as in platform/system.h; remember_active_window(), too, may
// be called from any thread. create() is also the test of whether this
// backend can run.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/clipboard_writer.h"
#include "platform/wayland/foreign_toplevels.h"

namespace vemra::platform::wayland {

class WaylandSystem final : public SystemServices {
 public:
  // Connects the writer and, where the compositor offers it, the window
  // list; fails (with the reason) when there is no Wayland display or it
  // offers no data-control protocol. A compositor without the window list
  // is no failure (see front_app_note()).
  static Result<std::unique_ptr<WaylandSystem>> create(ClipboardLimits clipboard_limits = {});

  // A new reader with its own connection (WaylandClipboard).
  std::expected<std::unique_ptr<ClipboardReader>, std::string> open_clipboard_reader() override;
  ClipboardWriter& clipboard_writer() override { return *writer_; }

  // The activated toplevel's app id; nothing when none is activated, its
  // app id is empty, or the compositor does not tell.
  std::optional<std::string> get_frontmost_bundle_id() override;

  // Asks the compositor to activate a toplevel with exactly this app id:
  // the remembered one when it is still open and still has that id, else
  // the first one the compositor listed. No match does nothing; never
  // waits for the compositor.
  void activate_app_by_bundle_id_safe(std::string_view bundle_id) override;

  // Remembers the toplevel that is activated now, so that a later
  // activation of its app id returns to that window rather than to another
  // window of the same application. The host calls it just before it
  // presents the popup.
  void remember_active_window();

  // Whether the compositor tells which window is in front and lets it be
  // activated (the Capabilities' front_app_tracking and activation).
  bool tracks_front_app() const { return toplevels_ != nullptr; }

  // Where it does not: why, for the settings panel's notes; empty otherwise.
  const std::string& front_app_note() const { return front_app_note_; }

  // The window list, or nullptr where the compositor offers none (tests).
  ForeignToplevels* toplevels() { return toplevels_.get(); }

 private:
  WaylandSystem(std::unique_ptr<WaylandClipboardWriter> writer, std::unique_ptr<ForeignToplevels> toplevels,
                std::string front_app_note, ClipboardLimits clipboard_limits)
      : writer_(std::move(writer)),
        toplevels_(std::move(toplevels)),
        front_app_note_(std::move(front_app_note)),
        clipboard_limits_(clipboard_limits) {}

  std::unique_ptr<WaylandClipboardWriter> writer_;
  std::unique_ptr<ForeignToplevels> toplevels_;  // nullptr: the compositor offers no window list
  const std::string front_app_note_;
  const ClipboardLimits clipboard_limits_;
};

}  // namespace vemra::platform::wayland
