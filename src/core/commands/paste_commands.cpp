#include "core/commands/paste_commands.h"

#include <mutex>
#include <span>
#include <utility>

#include "core/clipboard/png_codec.h"

namespace vemra {

CommandResult paste_item(AppState& state, platform::SystemServices& system, std::int64_t id) {
  auto item = state.db->get_by_id(id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::unexpected(std::string("Item not found"));
  const ClipboardItem& entry = **item;

  auto clipboard = system.open_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());

  if (entry.content_type == ContentType::image) {
    if (!entry.content_blob) return nlohmann::ordered_json(nullptr);
    auto image = decode_png_to_rgba(std::span<const std::uint8_t>(*entry.content_blob));
    if (!image) return std::unexpected(image.error());
    auto written = (*clipboard)->write_image(*image);
    if (!written) return std::unexpected(written.error());
  } else {
    // html and rtf entries are pasted as their plain text.
    if (!entry.content_text) return nlohmann::ordered_json(nullptr);
    auto written = (*clipboard)->write_text(*entry.content_text);
    if (!written) return std::unexpected(written.error());
  }
  return nlohmann::ordered_json(nullptr);
}

CommandResult restore_previous_app(AppState& state, platform::SystemServices& system) {
  std::lock_guard lock(state.previous_app_mutex);
  std::optional<std::string> app = std::exchange(state.previous_app, std::nullopt);
  // A remembered application is re-activated at most once.
  if (app) system.activate_app_by_bundle_id_safe(*app);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vemra
