#include "core/db/rows.h"

#include <algorithm>
#include <utility>

#include "base/search_fold.h"
#include "base/utf8.h"

namespace vemra {
namespace {

// The search row of an entry: its folded text (the first kSearchedChars
// characters), a line feed, its folded source. No search word holds a line
// feed, so a word is found in the text or in the source, never across.
std::string search_text(std::optional<std::string_view> text, const std::optional<std::string>& source) {
  std::string folded;
  if (text) append_folded(first_code_points(*text, Database::kSearchedChars), folded);
  folded.push_back('\n');
  if (source) append_folded(*source, folded);
  return folded;
}

}  // namespace

namespace store_rows {

void bind_item_columns(Statement& insert, const ClipboardItem& item) {
  insert.bind_text(1, to_string(item.content_type));
  insert.bind_optional_text(2, item.content_text);
  if (item.content_blob) {
    insert.bind_blob(3, *item.content_blob);
  } else {
    insert.bind_null(3);
  }
  insert.bind_optional_text(4, item.source_app);
  insert.bind_text(5, item.hash);
  insert.bind_int64(6, item.created_at);
  insert.bind_int64(7, item.byte_size);
}

Outcome<ClipboardItem> map_row(const Statement& row) {
  ClipboardItem item;
  auto id = row.int64(0);
  if (!id) return std::unexpected(id.error());
  item.id = *id;
  auto type = row.text(1);
  if (!type) return std::unexpected(type.error());
  item.content_type = content_type_from_string(*type);
  auto text = row.optional_text(2);
  if (!text) return std::unexpected(text.error());
  item.content_text = std::move(*text);
  auto blob = row.optional_blob(3);
  if (!blob) return std::unexpected(blob.error());
  item.content_blob = std::move(*blob);
  auto source = row.optional_text(4);
  if (!source) return std::unexpected(source.error());
  item.source_app = std::move(*source);
  auto hash = row.text(5);
  if (!hash) return std::unexpected(hash.error());
  item.hash = std::move(*hash);
  auto created = row.int64(6);
  if (!created) return std::unexpected(created.error());
  item.created_at = *created;
  auto size = row.int64(7);
  if (!size) return std::unexpected(size.error());
  item.byte_size = *size;
  return item;
}

std::int64_t fit_text(std::string& text, std::int64_t max_chars) {
  const std::int64_t chars = count_code_points(text);
  text.resize(first_code_points(text, max_chars).size());
  return chars;
}

bool holds_nul(const std::optional<std::string>& text) { return text && text->find('\0') != std::string::npos; }

SearchRow make_search_row(std::optional<std::string_view> text, std::optional<std::int64_t> known_chars,
                          const std::optional<std::string>& source, std::string hash, std::int64_t created_at,
                          std::int64_t byte_size) {
  SearchRow row;
  row.created_at = created_at;
  row.byte_size = byte_size;
  row.hash = std::move(hash);
  row.source_app = source;
  if (text) {
    row.text_chars = known_chars ? *known_chars : count_code_points(*text);
    if (*row.text_chars > Database::kHeadChars) row.head = std::string(first_code_points(*text, Database::kHeadChars));
  }
  row.folded = search_text(text, source);
  return row;
}

SearchRow make_search_row(const ClipboardItem& item) {
  std::optional<std::string_view> text;
  if (item.content_text) text = *item.content_text;
  return make_search_row(text, std::nullopt, item.source_app, item.hash, item.created_at, item.byte_size);
}

Outcome<BoundedItem> map_bounded_row(const Statement& row, std::int64_t max_chars) {
  auto item = map_row(row);
  if (!item) return std::unexpected(std::move(item.error()));
  auto chars = row.optional_int64(8);
  if (!chars) return std::unexpected(std::move(chars.error()));
  auto pinned = row.int64(9);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  // A text with NUL comes back whole, and a head uncut; a known length is
  // the whole text's, the head's is not.
  if (item->content_text && (holds_nul(item->content_text) || (*chars && **chars > max_chars))) {
    const std::int64_t counted = fit_text(*item->content_text, max_chars);
    if (!*chars) *chars = counted;
  }
  return BoundedItem{std::move(*item), *chars, *pinned != 0};
}

}  // namespace store_rows
}  // namespace vemra
