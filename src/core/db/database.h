#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/models.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vemra {

// The history and settings store: one SQLite connection behind one lock.
//
// Thread safety: every method may be called from any thread. Each takes
// `mutex_` for its whole run (all of its statements) and calls no other
// method while holding it. Consecutive calls are separate holds.
//
// Errors are SQLite's own message text.
class Database {
 public:
  // Opens (creating when missing) the database file at `path` read-write and
  // applies the schema and the default settings. A new file is created with
  // mode 0600. The parent directory must exist.
  static std::expected<std::shared_ptr<Database>, std::string> open(const std::filesystem::path& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stores `item` (whose id is ignored) and returns the id of the row that
  // now holds its content. Content whose hash is already stored only moves
  // that row to `item.created_at` and returns its id, without trimming. New
  // content is inserted, then the history is trimmed to the `max_items`
  // setting (200 when missing or not an integer). A failed duplicate lookup
  // counts as "not found"; a failed UPDATE, INSERT or trim is returned.
  std::expected<std::int64_t, std::string> insert_or_update(const ClipboardItem& item);

  // Newest first, at most `limit` rows (a negative limit means all), with
  // `content_blob` always empty. A row that does not map fails the call.
  std::expected<std::vector<ClipboardItem>, std::string> get_recent_without_blobs(std::int64_t limit);

  // The entry with its image bytes, or nothing when no row has that id.
  std::expected<std::optional<ClipboardItem>, std::string> get_by_id(std::int64_t id);

  // The id of the first row with that hash, or nothing.
  std::expected<std::optional<std::int64_t>, std::string> find_id_by_hash(std::string_view hash);

  // Sets text, hash and byte size of one row; true when a row changed.
  std::expected<bool, std::string> update_text(std::int64_t id, std::string_view text, std::string_view hash,
                                               std::int64_t byte_size);

  // True when a row was deleted.
  std::expected<bool, std::string> delete_by_id(std::int64_t id);

  // Deletes every history row; settings stay. Ids are never reused.
  std::expected<void, std::string> delete_all();

  // The stored value, or nothing when the key has no row.
  std::expected<std::optional<std::string>, std::string> get_setting(std::string_view key);

  // Inserts the row or replaces the value of the existing one.
  std::expected<void, std::string> set_setting(std::string_view key, std::string_view value);

 private:
  explicit Database(sqlite3* db);

  // A cached prepared statement for `sql`, reset and with bindings cleared.
  // Must be called with `mutex_` held.
  std::expected<sqlite3_stmt*, std::string> statement(const char* sql);
  std::string error_message() const;

  std::mutex mutex_;
  sqlite3* db_;  // guarded by mutex_
  std::unordered_map<const char*, sqlite3_stmt*> statements_;  // guarded by mutex_
};

}  // namespace vemra
