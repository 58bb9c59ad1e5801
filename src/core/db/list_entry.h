#pragma once

// One history entry in the list form the page and get_clipboard_items use.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db/database.h"
#include "core/db/history_change.h"

namespace vemra {

// Whether the whole text is a link: trimmed of white space at both ends, it
// starts with "http://" or "https://" (any case), has at least one more
// character and holds no white space (white space as the page's scripts
// define it).
bool is_link_text(std::string_view text);

// One entry in the list form of get_clipboard_items: cut to `max_chars`
// characters with textLength, truncated and isLink when `max_chars` is
// given, and with `pinned`.
nlohmann::ordered_json list_entry_json(Database& db, const BoundedItem& bounded, std::optional<std::int64_t> max_chars);

// The entry with id `id` in list form cut to kChangeEntryChars, for a
// HistoryChange; nothing when it is gone or cannot be read.
std::optional<nlohmann::ordered_json> change_entry_json(Database& db, std::int64_t id);

// The change Database::store made: `added` (with the trimmed entries as
// `removed`) or `moved`, with the entry.
HistoryChange stored_change(Database& db, const Database::Stored& stored);

}  // namespace vemra
