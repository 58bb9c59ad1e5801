#pragma once

// Search over the whole history. Any thread (it only uses the store); the
// program runs it on the store worker.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"

namespace vemra {

// The longest query search_items takes, in characters (code points).
inline constexpr std::int64_t kMaxQueryChars = 1000;

// The most ranges `matches` and `sourceMatches` carry: the first ones. A
// card marks no more, and a one-letter query would otherwise send hundreds
// per entry.
inline constexpr std::size_t kMaxMatchRanges = 64;

// The entries of the whole history that match `query`:
//   {"query": <query>, "total": <how many entries match>, "items": [...]}
//
// Matching: the query is split into words at Unicode white space; an entry
// matches when every word occurs (anywhere, not only at a word's start) in
// its text or in its source application's name, compared in folded form
// (base/search_fold.h: Unicode full case folding, accents and other
// non-spacing marks removed, so "CAFE" finds "café" and "STRASSE" finds
// "Straße"). An image's text is its size, "WxH". The query is plain text:
// quotes, *, %, _, parentheses and words like AND or NEAR are looked for
// as they are. Only the first Database::kSearchedChars characters of a
// longer text are searched. A query without words (empty or only white
// space) matches every entry, so that clearing a search gives the list
// back. A query over kMaxQueryChars characters fails with "Search text is
// too long".
//
// `items` is in the list's order and form (get_clipboard_items with the
// same `limit` and `chars`): every pinned match first, in pin order, then
// the newest `limit` unpinned matches (200 when not given, a negative
// limit all; with LimitCounts::all, the first `limit` of those, as the
// list counts). Each item has two more members:
//   matches        [[start, end], ...] the places in contentText (as
//                  returned, so within the cut text) where a query word
//                  occurs: half-open ranges in UTF-16 code units
//                  (JavaScript string indices), sorted, overlapping and
//                  touching ranges merged, at most kMaxMatchRanges (the
//                  first ones)
//   sourceMatches  the same over sourceApp ([] when it has none)
CoreResult search_items(AppState& state, std::string_view query, std::optional<std::int64_t> limit,
                        std::optional<std::int64_t> chars, LimitCounts counts = LimitCounts::unpinned);

}  // namespace vemra
