#include "core/commands/search_commands.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/search_fold.h"
#include "base/utf8.h"
#include "core/commands/history_commands.h"

namespace vemra {
namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;

// The folded words of a query, each once, none empty (a word of only
// combining marks folds to nothing).
std::vector<std::string> folded_words(std::u32string_view query) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < query.size()) {
    while (i < query.size() && is_unicode_whitespace(query[i])) ++i;
    const std::size_t start = i;
    while (i < query.size() && !is_unicode_whitespace(query[i])) ++i;
    if (i == start) break;
    std::string word = fold_for_search(encode_utf8(query.substr(start, i - start)));
    if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(std::move(word));
  }
  return words;
}

// The places in `text` where one of `words` occurs, as sorted, merged
// UTF-16 ranges over `text`. Only the first kSearchedChars characters are
// looked at, as search itself does.
nlohmann::ordered_json match_ranges(std::string_view text, const std::vector<std::string>& words) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (text.empty() || words.empty()) return out;
  std::string folded;
  std::vector<std::uint32_t> origin;
  // The same cut as the search row's.
  const std::string_view searched = first_code_points(text, Database::kSearchedChars);
  append_folded(searched, folded, &origin);
  const std::vector<std::uint32_t> units = utf16_offsets(searched);

  std::vector<Range> ranges;
  for (const std::string& word : words) {
    for (std::size_t at = folded.find(word); at != std::string::npos; at = folded.find(word, at + word.size())) {
      const std::uint32_t first = origin[at];
      const std::uint32_t last = origin[at + word.size() - 1];
      ranges.emplace_back(units[first], units[last + 1]);
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> merged;
  for (const Range& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  if (merged.size() > kMaxMatchRanges) merged.resize(kMaxMatchRanges);
  for (const Range& range : merged) out.push_back(nlohmann::ordered_json::array({range.first, range.second}));
  return out;
}

}  // namespace

CoreResult search_items(AppState& state, std::string_view query, std::optional<std::int64_t> limit,
                        std::optional<std::int64_t> chars, LimitCounts counts) {
  // Counted without decoding a huge text first.
  if (query.size() > static_cast<std::size_t>(kMaxQueryChars)) {
    if (count_code_points(query) > kMaxQueryChars)
      return std::unexpected(Error{ErrorKind::invalid_argument, "Search text is too long"});
  }
  const std::vector<std::string> words = folded_words(decode_utf8(query));
  std::optional<std::int64_t> max_chars;
  if (chars) max_chars = std::max<std::int64_t>(*chars, 0);
  auto hits = state.db->search(words, limit.value_or(kDefaultListLimit),
                               max_chars.value_or(std::numeric_limits<std::int64_t>::max()), counts);
  if (!hits) return std::unexpected(hits.error());

  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const BoundedItem& bounded : hits->items) {
    nlohmann::ordered_json entry = list_entry_json(state, bounded, max_chars);
    entry["matches"] = match_ranges(bounded.item.content_text.value_or(""), words);
    entry["sourceMatches"] = match_ranges(bounded.item.source_app.value_or(""), words);
    items.push_back(std::move(entry));
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["query"] = std::string(query);
  answer["total"] = hits->total;
  answer["items"] = std::move(items);
  return answer;
}

}  // namespace vemra
