#include "core/commands/history_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "base/sha256.h"
#include "base/utf8.h"
#include "core/app/host_page_events.h"

namespace vemra {
namespace {

void publish(platform::Host& host, AppState& state, const HistoryChange& change) {
  HostPageEvents page(host);
  state.history_events->publish(page, change);
}

void publish(platform::Host& host, AppState& state, HistoryChangeKind kind, std::int64_t id) {
  publish(host, state, HistoryChange{kind, {id}, {}, std::nullopt});
}

}  // namespace

nlohmann::ordered_json list_entry_json(AppState& state, const BoundedItem& bounded,
                                       std::optional<std::int64_t> max_chars) {
  return list_entry_json(*state.db, bounded, max_chars);
}

CoreResult get_clipboard_items(AppState& state, std::optional<std::int64_t> limit, std::optional<std::int64_t> chars,
                               LimitCounts counts) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  std::optional<std::int64_t> max_chars;
  if (chars) max_chars = std::max<std::int64_t>(*chars, 0);
  auto items = state.db->get_recent_bounded(limit.value_or(kDefaultListLimit),
                                            max_chars.value_or(std::numeric_limits<std::int64_t>::max()), counts);
  if (!items) return std::unexpected(items.error());
  for (const auto& bounded : *items) array.push_back(list_entry_json(state, bounded, max_chars));
  return array;
}

CoreResult get_item_text(AppState& state, std::int64_t id, std::optional<std::int64_t> chars) {
  auto text = state.db->get_text(id, chars);
  if (!text) return std::unexpected(text.error());
  if (!*text) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(std::move(**text));
}

CoreResult get_item_image(AppState& state, std::int64_t id) {
  auto item = state.db->get_by_id(id);
  if (!item) return std::unexpected(item.error());
  if (!*item || !(*item)->content_blob) return nlohmann::ordered_json(nullptr);
  return bytes_to_json(*(*item)->content_blob);
}

std::optional<std::string> text_size_error(std::size_t bytes) {
  if (bytes <= kMaxEditedTextBytes) return std::nullopt;
  char message[160];
  std::snprintf(message, sizeof message, "The text is too large to save: %.1f MB (at most %zu MB)",
                static_cast<double>(bytes) / (1024.0 * 1024.0), kMaxEditedTextBytes >> 20);
  return std::string(message);
}

std::optional<std::string> text_size_error(std::string_view text) { return text_size_error(text.size()); }

std::optional<Error> text_entry_error(std::string_view text) {
  if (auto too_large = text_size_error(text)) return Error{ErrorKind::too_large, std::move(*too_large)};
  // An entry holds something: a text of blanks does, an empty one does not.
  if (text.empty()) return Error{ErrorKind::invalid_argument, std::string(kEmptyTextError)};
  if (text.find('\0') != std::string_view::npos) return Error{ErrorKind::invalid_argument, std::string(kNulTextError)};
  return std::nullopt;
}

CoreResult add_text_item(platform::Host& host, AppState& state, std::string_view text) {
  if (auto refused = text_entry_error(text)) return std::unexpected(std::move(*refused));
  ClipboardItem item;
  item.content_type = ContentType::text;
  item.content_text = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  item.hash = sha256_hex(*item.content_text);
  item.byte_size = static_cast<std::int64_t>(item.content_text->size());
  item.created_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto stored = state.db->store(item);
  if (!stored) return std::unexpected(stored.error());
  publish(host, state, stored_change(*state.db, *stored));
  return nlohmann::ordered_json(stored->id);
}

CoreResult update_item_text(platform::Host& host, AppState& state, std::int64_t id, std::string_view given) {
  if (auto refused = text_entry_error(given)) return std::unexpected(std::move(*refused));
  std::string repaired;
  if (!is_valid_utf8(given)) repaired = to_valid_utf8(given);
  const std::string_view text = repaired.empty() ? given : std::string_view(repaired);
  Database& db = *state.db;
  const std::string hash = sha256_hex(text);
  auto item = db.get_by_id(id);
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::unexpected(Error{ErrorKind::not_found, "Item no longer exists"});

  HistoryChange change{HistoryChangeKind::edited, {id}, {}, std::nullopt};
  if ((*item)->hash != hash) {
    // Another entry with the new text would be a duplicate: the edited one
    // survives. A failed lookup or deletion does not stop the edit.
    auto other = db.find_id_by_hash(hash);
    if (other && *other && **other != id) {
      if (auto deleted = db.delete_by_id(**other); deleted && *deleted) change.removed.push_back(**other);
    }
  }

  auto changed = db.update_text(id, text, hash, static_cast<std::int64_t>(text.size()));
  if (!changed || !*changed) {
    // The duplicate is gone all the same.
    if (!change.removed.empty()) {
      publish(host, state, HistoryChange{HistoryChangeKind::deleted, change.removed, {}, std::nullopt});
    }
    if (!changed) return std::unexpected(changed.error());
    return std::unexpected(Error{ErrorKind::not_found, "Item no longer exists"});
  }
  publish(host, state, change);
  return nlohmann::ordered_json(nullptr);
}

CoreResult delete_item(platform::Host& host, AppState& state, std::int64_t id) {
  auto removed = state.db->take_by_id(id);
  if (!removed) return std::unexpected(removed.error());
  if (!*removed) return nlohmann::ordered_json(false);
  state.deleted_items.hold(std::move(**removed));
  publish(host, state, HistoryChangeKind::deleted, id);
  return nlohmann::ordered_json(true);
}

CoreResult pin_item(platform::Host& host, AppState& state, std::int64_t id) {
  auto pinned = state.db->pin(id, static_cast<std::int64_t>(std::time(nullptr)));
  if (!pinned) return std::unexpected(pinned.error());
  if (*pinned) publish(host, state, HistoryChangeKind::pinned, id);
  return nlohmann::ordered_json(*pinned);
}

CoreResult unpin_item(platform::Host& host, AppState& state, std::int64_t id) {
  auto unpinned = state.db->unpin(id);
  if (!unpinned) return std::unexpected(unpinned.error());
  if (*unpinned) publish(host, state, HistoryChangeKind::unpinned, id);
  return nlohmann::ordered_json(*unpinned);
}

CoreResult undo_delete(platform::Host& host, AppState& state, std::optional<std::int64_t> id) {
  auto removed = state.deleted_items.take(id);
  if (!removed) return nlohmann::ordered_json(nullptr);
  auto restored = state.db->restore(*removed);
  if (!restored) {
    // Not back in the store (it is busy, for one): still undoable.
    state.deleted_items.put_back(std::move(*removed));
    return std::unexpected(restored.error());
  }
  publish(host, state, HistoryChangeKind::restored, *restored);
  return nlohmann::ordered_json(*restored);
}

CoreResult clear_history(platform::Host& host, AppState& state) {
  auto done = state.db->delete_all();
  if (!done) return std::unexpected(done.error());
  publish(host, state, HistoryChange{HistoryChangeKind::cleared, {}, {}, std::nullopt});
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vemra
