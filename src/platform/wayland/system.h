#pragma once

// The clipboard services of a Wayland session with a data-control protocol
// (data_control.h), as the core takes them (platform/system.h). The front
// application is not known yet: get_frontmost_bundle_id() answers nothing
// and activate_app_by_bundle_id_safe() does nothing (the compositor gives
// the focus back itself when the popup hides).
//
// Thread rules as in platform/system.h. The program does not choose this
// backend yet; create() is also the test of whether it can.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/clipboard_writer.h"

namespace vemra::platform::wayland {

class WaylandSystem final : public SystemServices {
 public:
  // Connects the writer; fails (with the reason) when there is no Wayland
  // display or it offers no data-control protocol.
  static Result<std::unique_ptr<WaylandSystem>> create(ClipboardLimits clipboard_limits = {});

  // A new reader with its own connection (WaylandClipboard).
  std::expected<std::unique_ptr<ClipboardReader>, std::string> open_clipboard_reader() override;
  ClipboardWriter& clipboard_writer() override { return *writer_; }

  std::optional<std::string> get_frontmost_bundle_id() override { return std::nullopt; }
  void activate_app_by_bundle_id_safe(std::string_view /*bundle_id*/) override {}

 private:
  WaylandSystem(std::unique_ptr<WaylandClipboardWriter> writer, ClipboardLimits clipboard_limits)
      : writer_(std::move(writer)), clipboard_limits_(clipboard_limits) {}

  std::unique_ptr<WaylandClipboardWriter> writer_;
  const ClipboardLimits clipboard_limits_;
};

}  // namespace vemra::platform::wayland
