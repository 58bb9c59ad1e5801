#include "platform/wayland/system.h"

#include <utility>

namespace vemra::platform::wayland {

Result<std::unique_ptr<WaylandSystem>> WaylandSystem::create(ClipboardLimits clipboard_limits) {
  auto writer = WaylandClipboardWriter::open();
  if (!writer) return std::unexpected(writer.error());
  return std::unique_ptr<WaylandSystem>(new WaylandSystem(std::move(*writer), clipboard_limits));
}

std::expected<std::unique_ptr<ClipboardReader>, std::string> WaylandSystem::open_clipboard_reader() {
  auto reader = WaylandClipboard::open(clipboard_limits_);
  if (!reader) return std::unexpected(reader.error());
  return std::unique_ptr<ClipboardReader>(std::move(*reader));
}

}  // namespace vemra::platform::wayland
