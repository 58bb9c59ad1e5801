#include "core/commands/history_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "core/util/sha256.h"
#include "core/util/utf8.h"

namespace vemra {
namespace {

// White space as the page's scripts see it (JavaScript's \s): Unicode's
// White_Space without U+0085, plus U+FEFF.
bool is_page_white_space(char32_t c) { return c == 0xFEFF || (c != 0x85 && is_unicode_whitespace(c)); }

bool starts_with_link_scheme(std::u32string_view text, std::size_t& scheme_length) {
  auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; };
  for (std::u32string_view scheme : {std::u32string_view(U"http://"), std::u32string_view(U"https://")}) {
    if (text.size() < scheme.size()) continue;
    if (std::equal(scheme.begin(), scheme.end(), text.begin(), [&](char32_t a, char32_t b) { return a == lower(b); })) {
      scheme_length = scheme.size();
      return true;
    }
  }
  return false;
}

// Whether a cut text could be the start of a link: after leading white
// space it starts like one and holds no white space except at its end
// (where the rest of the whole text might be only white space).
bool may_start_a_link(std::string_view prefix) {
  const std::u32string points = decode_utf8(prefix);
  std::size_t start = 0;
  while (start < points.size() && is_page_white_space(points[start])) ++start;
  std::size_t scheme = 0;
  if (!starts_with_link_scheme(std::u32string_view(points).substr(start), scheme)) {
    // Too short to tell yet only when the prefix ends inside the scheme.
    return false;
  }
  bool in_trailing_space = false;
  for (std::size_t i = start; i < points.size(); ++i) {
    if (is_page_white_space(points[i])) {
      in_trailing_space = true;
    } else if (in_trailing_space) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_link_text(std::string_view text) {
  const std::u32string points = decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && is_page_white_space(points[begin])) ++begin;
  while (end > begin && is_page_white_space(points[end - 1])) --end;
  const std::u32string_view trimmed = std::u32string_view(points).substr(begin, end - begin);
  std::size_t scheme = 0;
  if (!starts_with_link_scheme(trimmed, scheme) || trimmed.size() <= scheme) return false;
  return std::none_of(trimmed.begin(), trimmed.end(), is_page_white_space);
}

nlohmann::ordered_json list_entry_json(AppState& state, const BoundedItem& bounded,
                                       std::optional<std::int64_t> max_chars) {
  nlohmann::ordered_json entry = to_json(bounded.item);
  if (max_chars) {
    const std::int64_t length = bounded.text_chars.value_or(0);
    const bool truncated = length > *max_chars;
    bool link = false;
    if (bounded.item.content_text) {
      if (!truncated) {
        link = is_link_text(*bounded.item.content_text);
      } else if (may_start_a_link(*bounded.item.content_text)) {
        // Rare: a long text that starts like a link. Only the whole text
        // can tell; a failed read counts as "not a link".
        auto whole = state.db->get_text(bounded.item.id, std::nullopt);
        link = whole && *whole && is_link_text(**whole);
      }
    }
    entry["textLength"] = length;
    entry["truncated"] = truncated;
    entry["isLink"] = link;
  }
  entry["pinned"] = bounded.pinned;
  return entry;
}

CommandResult get_clipboard_items(AppState& state, std::optional<std::int64_t> limit, std::optional<std::int64_t> chars,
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

CommandResult get_item_text(AppState& state, std::int64_t id, std::optional<std::int64_t> chars) {
  auto text = state.db->get_text(id, chars);
  if (!text) return std::unexpected(text.error());
  if (!*text) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(std::move(**text));
}

CommandResult get_item_image(AppState& state, std::int64_t id) {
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

CommandResult add_text_item(platform::Host& host, AppState& state, std::string_view text) {
  if (auto too_large = text_size_error(text)) return std::unexpected(std::move(*too_large));
  if (text.empty()) return std::unexpected(std::string(kEmptyTextError));
  ClipboardItem item;
  item.content_type = ContentType::text;
  item.content_text = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  item.hash = sha256_hex(*item.content_text);
  item.byte_size = static_cast<std::int64_t>(item.content_text->size());
  item.created_at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto id = state.db->insert_or_update(item);
  if (!id) return std::unexpected(id.error());
  (void)host.emit("clipboard-changed", "null");
  return nlohmann::ordered_json(*id);
}

CommandResult update_item_text(platform::Host& host, AppState& state, std::int64_t id, std::string_view text) {
  if (auto too_large = text_size_error(text)) return std::unexpected(std::move(*too_large));
  // An entry holds something: a text of blanks does, an empty one does not.
  if (text.empty()) return std::unexpected(std::string(kEmptyTextError));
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
  auto removed = state.db->take_by_id(id);
  if (!removed) return std::unexpected(removed.error());
  if (!*removed) return nlohmann::ordered_json(false);
  state.deleted_items.hold(std::move(**removed));
  return nlohmann::ordered_json(true);
}

CommandResult pin_item(platform::Host& host, AppState& state, std::int64_t id) {
  auto pinned = state.db->pin(id, static_cast<std::int64_t>(std::time(nullptr)));
  if (!pinned) return std::unexpected(pinned.error());
  if (*pinned) (void)host.emit("clipboard-changed", "null");
  return nlohmann::ordered_json(*pinned);
}

CommandResult unpin_item(platform::Host& host, AppState& state, std::int64_t id) {
  auto unpinned = state.db->unpin(id);
  if (!unpinned) return std::unexpected(unpinned.error());
  if (*unpinned) (void)host.emit("clipboard-changed", "null");
  return nlohmann::ordered_json(*unpinned);
}

CommandResult undo_delete(platform::Host& host, AppState& state, std::optional<std::int64_t> id) {
  auto removed = state.deleted_items.take(id);
  if (!removed) return nlohmann::ordered_json(nullptr);
  auto restored = state.db->restore(*removed);
  if (!restored) {
    // Not back in the store (it is busy, for one): still undoable.
    state.deleted_items.put_back(std::move(*removed));
    return std::unexpected(restored.error());
  }
  (void)host.emit("clipboard-changed", "null");
  return nlohmann::ordered_json(*restored);
}

CommandResult clear_history(AppState& state) {
  auto done = state.db->delete_all();
  if (!done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vemra
