#pragma once

// Puts the program's own content on the Wayland clipboard through a
// data-control protocol (data_control.h): no window and no focus needed.
// A text is offered as text/plain;charset=utf-8 and the other usual text
// types, an image as image/png with its own PNG bytes (made from the pixels
// when it has none). No marker is added.
//
// The writer has a connection and a thread of its own, which answers other
// programs' requests for the content, byte for byte, until another program
// sets the clipboard. A request is written without blocking that thread;
// a reader that takes nothing for kStalledTransfer is given up.
//
// Thread rules: write_text() and write_image() are called by one thread
// (the main thread); they return once the compositor has taken the new
// selection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"

namespace vemra::platform::wayland {

class WaylandClipboardWriter final : public ClipboardWriter {
 public:
  static constexpr std::chrono::milliseconds kStalledTransfer{10000};

  // Connects to the compositor of WAYLAND_DISPLAY and starts the thread;
  // fails when there is no compositor or it offers no data-control protocol.
  static Result<std::unique_ptr<WaylandClipboardWriter>> open();
  ~WaylandClipboardWriter() override;

  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_image(const RgbaImage& image) override;

  // For tests: the requests answered so far, and whether the writer's
  // content is still the clipboard's.
  std::uint64_t transfers_served() const;
  bool owns_selection() const;

 private:
  struct Server;
  explicit WaylandClipboardWriter(std::unique_ptr<Server> server);

  std::unique_ptr<Server> server_;
};

}  // namespace vemra::platform::wayland
