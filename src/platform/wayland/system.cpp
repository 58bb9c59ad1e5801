#include "platform/wayland/system.h"

#include <utility>

namespace vemra::platform::wayland {

Result<std::unique_ptr<WaylandSystem>> WaylandSystem::create(ClipboardLimits clipboard_limits) {
  auto writer = WaylandClipboardWriter::open();
  if (!writer) return std::unexpected(writer.error());
  std::unique_ptr<ForeignToplevels> toplevels;
  std::string note;
  if (auto tracker = ForeignToplevels::open()) {
    toplevels = std::move(*tracker);
  } else {
    note = tracker.error();
  }
  return std::unique_ptr<WaylandSystem>(
      new WaylandSystem(std::move(*writer), std::move(toplevels), std::move(note), clipboard_limits));
}

std::optional<std::string> WaylandSystem::get_frontmost_bundle_id() {
  if (!toplevels_) return std::nullopt;
  return toplevels_->activated_app_id();
}

void WaylandSystem::activate_app_by_bundle_id_safe(std::string_view bundle_id) {
  if (toplevels_) (void)toplevels_->activate(bundle_id);
}

void WaylandSystem::remember_active_window() {
  if (toplevels_) toplevels_->remember_activated();
}

std::expected<std::unique_ptr<ClipboardReader>, std::string> WaylandSystem::open_clipboard_reader() {
  auto reader = WaylandClipboard::open(clipboard_limits_);
  if (!reader) return std::unexpected(reader.error());
  return std::unique_ptr<ClipboardReader>(std::move(*reader));
}

}  // namespace vemra::platform::wayland
