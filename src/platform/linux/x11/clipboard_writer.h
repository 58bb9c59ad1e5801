#pragma once

// Puts the program's own content on the X11 CLIPBOARD selection through
// GTK, whose main loop then answers other programs' requests for it. The
// text is offered as plain text in the usual text targets, the image as
// image/png and the other types GdkPixbuf can write. No marker is added.
//
// Thread rules: main thread only (GTK); it keeps no state of its own.

#include <string>
#include <string_view>

#include "platform/system.h"

namespace vemra::platform::linux_x11 {

class GtkClipboardWriter final : public ClipboardWriter {
 public:
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_image(const RgbaImage& image) override;
};

}  // namespace vemra::platform::linux_x11
