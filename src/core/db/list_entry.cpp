#include "core/db/list_entry.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"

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

nlohmann::ordered_json list_entry_json(Database& db, const BoundedItem& bounded,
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
        auto whole = db.get_text(bounded.item.id, std::nullopt);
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

std::optional<nlohmann::ordered_json> change_entry_json(Database& db, std::int64_t id) {
  auto bounded = db.get_bounded_by_id(id, kChangeEntryChars);
  if (!bounded || !*bounded) return std::nullopt;
  try {
    return list_entry_json(db, **bounded, kChangeEntryChars);
  } catch (...) {
    return std::nullopt;
  }
}

HistoryChange stored_change(Database& db, const Database::Stored& stored) {
  HistoryChange change;
  change.kind = stored.moved ? HistoryChangeKind::moved : HistoryChangeKind::added;
  change.ids = {stored.id};
  change.removed = stored.trimmed;
  change.entry = change_entry_json(db, stored.id);
  return change;
}

}  // namespace vemra
