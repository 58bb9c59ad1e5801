#pragma once

// An entry's rows as the store reads and writes them: mapping result rows
// to entries, the search and summary rows made from an entry, and cutting
// texts by characters. Used by the store's source files only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/db/database.h"
#include "core/db/statement.h"

namespace vemra {

// An entry's search and summary rows (see the migration of version 4).
struct SearchRow {
  std::int64_t created_at = 0;
  std::int64_t byte_size = 0;
  std::string hash;
  std::optional<std::string> source_app;
  std::optional<std::int64_t> text_chars;  // nothing when the entry has no text
  std::optional<std::string> head;         // only for a text longer than kHeadChars characters
  std::string folded;
};

namespace store_rows {

// Binds the seven columns of an entry's row, in the order of the INSERT
// statements (content_type, content_text, content_blob, source_app, hash,
// created_at, byte_size).
void bind_item_columns(Statement& insert, const ClipboardItem& item);

// Maps one row of the reading statements; column 3 is the image bytes
// (selected as NULL by the history lists).
Outcome<ClipboardItem> map_row(const Statement& row);

// Maps a bounded list row (the columns of store_sql's bounded selects) cut
// to `max_chars`.
Outcome<BoundedItem> map_bounded_row(const Statement& row, std::int64_t max_chars);

// For a text that SQLite did not cut (it holds a NUL character): cuts it to
// its first `max_chars` characters and returns its length in characters.
std::int64_t fit_text(std::string& text, std::int64_t max_chars);

bool holds_nul(const std::optional<std::string>& text);

// The search and summary rows of an entry whose text is `text`: whole, or
// at least its first kSearchedChars characters when `known_chars` gives the
// whole length.
SearchRow make_search_row(std::optional<std::string_view> text, std::optional<std::int64_t> known_chars,
                          const std::optional<std::string>& source, std::string hash, std::int64_t created_at,
                          std::int64_t byte_size);
SearchRow make_search_row(const ClipboardItem& item);

// Every row of `stmt`, mapped by `map`; the first failure fails the whole
// call.
template <typename Map>
auto collect_rows(Statement& stmt, Map map)
    -> Outcome<std::vector<typename std::invoke_result_t<Map, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<Map, const Statement&>::value_type> rows;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return rows;
    auto mapped = map(stmt);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    rows.push_back(std::move(*mapped));
  }
}

}  // namespace store_rows
}  // namespace vemra
