// The store's lists and search: the bounded history list, searching the
// whole history, and the search and summary rows they read.

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/database.h"
#include "core/db/rows.h"
#include "core/db/store_internal.h"

namespace vemra {

using namespace store_sql;
using namespace store_rows;

namespace {

// Every entry whose search row holds each of `words` words (bound as ?1,
// ?2, ...), with its time, in no order: search() puts the matches in list
// order itself, which for a short word matching most of a large history
// costs a fraction of SQLite's sort. One holds() per word: a
// json_each() per row costs more than the scan itself.
std::string search_sql(std::size_t words) {
  std::string sql = "SELECT item_id, created_at FROM item_search WHERE 1";
  for (std::size_t i = 1; i <= words; ++i) sql += " AND holds(folded, ?" + std::to_string(i) + ")";
  return sql;
}

}  // namespace

Outcome<std::vector<BoundedItem>> Database::get_recent_bounded(std::int64_t limit, std::int64_t max_chars,
                                                               LimitCounts counts) {
  std::lock_guard lock(mutex_);
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
  auto stmt = statement(kRecentBounded);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // SQLite's substr() overflows on a count near the largest integer.
  max_chars = std::clamp<std::int64_t>(max_chars, 0, std::numeric_limits<std::int32_t>::max());
  stmt->bind_int64(1, limit);
  stmt->bind_int64(2, max_chars);
  stmt->bind_int64(3, kHeadChars);
  stmt->bind_int64(4, counts == LimitCounts::all ? limit : -1);
  return collect_rows(*stmt, [max_chars](const Statement& row) { return map_bounded_row(row, max_chars); });
}

Outcome<std::optional<BoundedItem>> Database::get_bounded_by_id(std::int64_t id, std::int64_t max_chars) {
  std::lock_guard lock(mutex_);
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
  auto read = statement(kBoundedByIds);
  if (!read) return std::unexpected(std::move(read.error()));
  max_chars = std::clamp<std::int64_t>(max_chars, 0, std::numeric_limits<std::int32_t>::max());
  read->bind_text(1, nlohmann::json::array({id}).dump());
  read->bind_int64(2, max_chars);
  read->bind_int64(3, kHeadChars);
  auto rows = collect_rows(*read, [max_chars](const Statement& row) { return map_bounded_row(row, max_chars); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<BoundedItem>();
  return std::optional<BoundedItem>(std::move(rows->front()));
}

Outcome<SearchHits> Database::search(const std::vector<std::string>& folded_words, std::int64_t limit,
                                     std::int64_t max_chars, LimitCounts counts) {
  // SQLite's substr() overflows on a count near the largest integer.
  max_chars = std::clamp<std::int64_t>(max_chars, 0, std::numeric_limits<std::int32_t>::max());
  std::lock_guard lock(mutex_);
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));

  // 1. Every match; shown are the pinned ones in pin order, then the
  //    newest `limit` unpinned ones, newest first.
  struct Match {
    std::int64_t id;
    std::int64_t created_at;
    std::int64_t position;
  };
  std::vector<Match> pinned;
  std::vector<Match> unpinned;
  // The pins, read once: a join would look each match up in them.
  std::unordered_map<std::int64_t, std::int64_t> positions;
  {
    auto pins = statement(kPinPositions);
    if (!pins) return std::unexpected(std::move(pins.error()));
    while (true) {
      auto row = pins->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto id = pins->int64(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto position = pins->int64(1);
      if (!position) return std::unexpected(std::move(position.error()));
      positions.emplace(*id, *position);
    }
  }
  {
    // The statement for this many words, made once; its text stays in
    // search_sql_ (never shrinks), as the cache is keyed by its address.
    const std::size_t count = folded_words.size();
    while (search_sql_.size() <= count) search_sql_.push_back(search_sql(search_sql_.size()));
    auto scan = statement(search_sql_[count].c_str());
    if (!scan) return std::unexpected(std::move(scan.error()));
    for (std::size_t i = 0; i < count; ++i) scan->bind_text(static_cast<int>(i + 1), folded_words[i]);
    while (true) {
      auto row = scan->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto id = scan->int64(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto created = scan->int64(1);
      if (!created) return std::unexpected(std::move(created.error()));
      if (auto pin = positions.find(*id); pin != positions.end()) {
        pinned.push_back(Match{*id, *created, pin->second});
      } else {
        unpinned.push_back(Match{*id, *created, 0});
      }
    }
  }
  SearchHits hits;
  hits.total = static_cast<std::int64_t>(pinned.size() + unpinned.size());
  std::sort(pinned.begin(), pinned.end(), [](const Match& a, const Match& b) {
    return a.position != b.position ? a.position < b.position : a.id < b.id;
  });
  const auto newer = [](const Match& a, const Match& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
  };
  if (counts == LimitCounts::all && limit >= 0) {
    // The pins come first, so they take the room first.
    if (pinned.size() > static_cast<std::size_t>(limit)) pinned.resize(static_cast<std::size_t>(limit));
    limit -= static_cast<std::int64_t>(pinned.size());
  }
  if (limit >= 0 && unpinned.size() > static_cast<std::size_t>(limit)) {
    // Linear; a heap would be updated at nearly every row, as the scan
    // meets entries about oldest first.
    std::nth_element(unpinned.begin(), unpinned.begin() + limit, unpinned.end(), newer);
    unpinned.resize(static_cast<std::size_t>(limit));
  }
  std::sort(unpinned.begin(), unpinned.end(), newer);
  std::vector<std::int64_t> shown;
  shown.reserve(pinned.size() + unpinned.size());
  for (const Match& match : pinned) shown.push_back(match.id);
  for (const Match& match : unpinned) shown.push_back(match.id);
  if (shown.empty()) return hits;

  // 2. Their rows, cut as the list cuts them, put in the order of step 1.
  auto read = statement(kBoundedByIds);
  if (!read) return std::unexpected(std::move(read.error()));
  read->bind_text(1, nlohmann::json(shown).dump());
  read->bind_int64(2, max_chars);
  read->bind_int64(3, kHeadChars);
  auto rows = collect_rows(*read, [max_chars](const Statement& row) { return map_bounded_row(row, max_chars); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::unordered_map<std::int64_t, std::size_t> rank;
  for (std::size_t i = 0; i < shown.size(); ++i) rank.emplace(shown[i], i);
  std::sort(rows->begin(), rows->end(),
            [&rank](const BoundedItem& a, const BoundedItem& b) { return rank[a.item.id] < rank[b.item.id]; });
  hits.items = std::move(*rows);
  return hits;
}

Outcome<void> Database::fill_search_rows() {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  struct Missing {
    std::int64_t id;
    SearchRow row;
  };
  std::vector<Missing> missing;
  {
    auto stmt = statement(kMissingSearchRows);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind_int64(1, kSearchedChars);
    auto rows = collect_rows(*stmt, [](const Statement& row) -> Outcome<Missing> {
      auto id = row.int64(0);
      if (!id) return std::unexpected(std::move(id.error()));
      // A value that is not text (written by another tool) is searched and
      // listed as no text rather than failing the opening.
      auto text = row.optional_text(1);
      auto chars = row.optional_int64(2);
      auto source = row.optional_text(3);
      auto hash = row.text(4);
      auto created = row.int64(5);
      auto size = row.int64(6);
      std::optional<std::string_view> searched_text;
      if (text && *text) searched_text = **text;
      return Missing{
          *id, make_search_row(searched_text, chars ? *chars : std::nullopt, source ? std::move(*source) : std::nullopt,
                               hash ? std::move(*hash) : "", created ? *created : 0, size ? *size : 0)};
    });
    if (!rows) return std::unexpected(std::move(rows.error()));
    missing = std::move(*rows);
  }
  if (missing.empty()) return {};
  for (const Missing& entry : missing) {
    if (auto put = put_search_row(entry.id, entry.row); !put) return put;
  }
  return write->transaction.commit();
}

Outcome<void> Database::put_search_row(std::int64_t id, const SearchRow& row) {
  {
    auto put = statement(kPutSearchRow);
    if (!put) return std::unexpected(std::move(put.error()));
    put->bind_int64(1, id);
    put->bind_int64(2, row.created_at);
    put->bind_text(3, row.folded);
    if (auto ran = put->run(); !ran) return ran;
  }
  auto put = statement(kPutSummaryRow);
  if (!put) return std::unexpected(std::move(put.error()));
  put->bind_int64(1, id);
  put->bind_int64(2, row.byte_size);
  put->bind_text(3, row.hash);
  put->bind_optional_text(4, row.source_app);
  if (row.text_chars) {
    put->bind_int64(5, *row.text_chars);
  } else {
    put->bind_null(5);
  }
  put->bind_optional_text(6, row.head);
  return put->run();
}

}  // namespace vemra
