#include "core/commands/history_commands.h"

#include "core/util/sha256.h"

namespace vemra {

CommandResult get_clipboard_items(AppState& state, std::optional<std::int64_t> limit) {
  auto items = state.db->get_recent_without_blobs(limit.value_or(kDefaultListLimit));
  if (!items) return std::unexpected(items.error());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& item : *items) array.push_back(to_json(item));
  return array;
}

CommandResult get_item_image(AppState& state, std::int64_t id) {
  auto item = state.db->get_by_id(id);
  if (!item) return std::unexpected(item.error());
  if (!*item || !(*item)->content_blob) return nlohmann::ordered_json(nullptr);
  return bytes_to_json(*(*item)->content_blob);
}

CommandResult update_item_text(platform::Host& host, AppState& state, std::int64_t id, std::string_view text) {
  Database& db = *state.db;
  const std::string hash = sha256_hex(text);
  auto item = db.get_by_id(id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::unexpected(std::string("Item no longer exists"));

  if ((*item)->hash != hash) {
    // Another entry with the new text would be a duplicate: the edited one
    // survives. A failed lookup or deletion does not stop the edit.
    auto other = db.find_id_by_hash(hash);
    if (other && *other && **other != id) (void)db.delete_by_id(**other);
  }

  auto changed = db.update_text(id, text, hash, static_cast<std::int64_t>(text.size()));
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(std::string("Item no longer exists"));
  (void)host.emit("clipboard-changed", "null");
  return nlohmann::ordered_json(nullptr);
}

CommandResult delete_item(AppState& state, std::int64_t id) {
  auto deleted = state.db->delete_by_id(id);
  if (!deleted) return std::unexpected(deleted.error());
  return nlohmann::ordered_json(*deleted);
}

CommandResult clear_history(AppState& state) {
  auto done = state.db->delete_all();
  if (!done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vemra
