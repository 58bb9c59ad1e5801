#include "core/commands/paste_commands.h"

#include <span>

#include "base/png_codec.h"
#include "core/app/previous_app.h"
#include "core/commands/main_thread.h"

namespace vemra {

CoreResult paste_item(AppState& state, platform::Host& host, platform::SystemServices& system, std::int64_t id) {
  auto item = state.db->get_by_id(id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::unexpected(Error{ErrorKind::not_found, "Item not found"});
  const ClipboardItem& entry = **item;

  // The entry is read and its image decoded here, off the main thread; only
  // the write itself is the main thread's, since the clipboard's content is
  // served from there.
  std::expected<void, std::string> written;
  if (entry.content_type == ContentType::image) {
    if (!entry.content_blob) return nlohmann::ordered_json(nullptr);
    auto image = decode_png_to_rgba(std::span<const std::uint8_t>(*entry.content_blob));
    if (!image) return std::unexpected(Error{ErrorKind::io, std::move(image.error())});
    // The stored PNG goes along, so that the clipboard offers it as it is.
    image->png = *entry.content_blob;
    written = call_on_main(host, [&system, &image] { return system.clipboard_writer().write_image(*image); });
  } else {
    // html and rtf entries are pasted as their plain text.
    if (!entry.content_text) return nlohmann::ordered_json(nullptr);
    written =
        call_on_main(host, [&system, &entry] { return system.clipboard_writer().write_text(*entry.content_text); });
  }
  // The clipboard could not take it.
  if (!written) return std::unexpected(Error{ErrorKind::unavailable, written.error()});
  return paste_answer(host);
}

nlohmann::ordered_json paste_answer(const platform::Host& host) {
  if (host.capabilities().activation) return nlohmann::ordered_json(nullptr);
  // The entry is on the clipboard; the user pastes it where they are.
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["reactivate"] = false;
  return answer;
}

CommandResult restore_previous_app(AppState& state, platform::Host& host, platform::SystemServices& system) {
  if (host.capabilities().activation) {
    reactivate_previous_app(state, system);
  } else {
    forget_previous_app(state);
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vemra
