#include "core/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "base/private_dirs.h"
#include "base/thread_name.h"
#include "core/db/rows.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/db/statement.h"
#include "core/db/store_internal.h"

namespace vemra {

using namespace store_rows;
using namespace store_schema;
using namespace store_sql;

namespace {

// A history is private: a file that does not exist yet is created here with
// mode 0600 before SQLite opens it, and SQLite gives its -wal and -shm side
// files the mode of the database file.
Outcome<void> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return std::unexpected(Error{ErrorKind::io, std::strerror(errno)});
}

// What is at `path`: nothing (`missing`), or the identity of the name
// itself and of what it leads to; `error` is set when it cannot be told.
struct Found {
  bool missing = false;
  int error = 0;
  std::uint64_t name_device = 0;
  std::uint64_t name_inode = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

Found look_at(const std::filesystem::path& path) {
  Found found;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    found.missing = errno == ENOENT;
    found.error = found.missing ? 0 : errno;
    return found;
  }
  found.name_device = info.st_dev;
  found.name_inode = info.st_ino;
  // A link that leads nowhere is something, not a missing file: it stays
  // an identity no opened file has.
  if (::stat(path.c_str(), &info) == 0) {
    found.device = info.st_dev;
    found.inode = info.st_ino;
  }
  return found;
}

}  // namespace

Database::Place Database::place_of(const std::filesystem::path& path) {
  const Found directory = look_at(path.parent_path());
  const Found file = look_at(path);
  return Place{{directory.name_device, directory.name_inode},
               {directory.device, directory.inode},
               {file.name_device, file.name_inode},
               {file.device, file.inode}};
}

Database::Database(sqlite3* db) : db_(db) {}

Database::~Database() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  scrub_wake_.notify_all();
  if (scrubber_.joinable()) scrubber_.join();
  std::lock_guard lock(mutex_);
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Outcome<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path, Sync sync) {
  if (auto created = create_private_file(path); !created) return std::unexpected(created.error());

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return std::unexpected(Error{sqlite_error_kind(rc), std::move(message)});
  }
  std::shared_ptr<Database> db(new Database(raw));
  sqlite3_extended_result_codes(raw, 1);
  // Until the open has succeeded, closing leaves a write-ahead log that
  // holds anything as it is: a store that fails to open (a damaged one,
  // which start-up moves aside) keeps its file exactly as it was, and the
  // log beside it. An empty log goes as usual. (Declared after `db`, so
  // that it runs before the connection closes.)
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  struct EmptyLogGoes {
    sqlite3* raw;
    std::string log;
    ~EmptyLogGoes() {
      struct stat info {};
      if (::stat(log.c_str(), &info) != 0 || info.st_size == 0) {
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
      }
    }
  } empty_log_goes{raw, path.string() + "-wal"};
  if (auto added = add_functions(raw); !added) return std::unexpected(std::move(added.error()));
  // Another process reading the file (a backup, the sqlite3 shell) holds its
  // lock only briefly; wait for it instead of failing with "database is
  // locked". Opening waits longer than later calls: nobody else uses the
  // store yet, and start-up should not fail for a moment's lock.
  sqlite3_busy_timeout(raw, kOpenBusyTimeoutMs);

  // The version is read before anything is written (switching the journal
  // mode writes the file's header), so that a store this program cannot
  // read is left exactly as it was.
  auto version = read_user_version(raw);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version > kSchemaVersion) return std::unexpected(newer_schema_error(*version));

  // Write-ahead log with synchronous=FULL: a transaction is appended to the
  // log and the log is synced before the statement returns, so an entry
  // whose write returned survives a kill or a power cut, and a kill at any
  // instant leaves either the old or the new state, never a torn file. The
  // log also lets readers in other processes work while we write. Foreign
  // keys are off by default in SQLite and are a setting of the connection:
  // with them on, deleting an entry deletes its thumbnail.
  //
  // Deleted entries must not stay readable in the file: secure_delete
  // overwrites deleted rows and freed pages with zeros, and after every
  // removal the log, which still holds the pages as they were, is copied
  // into the store and emptied (scrub_log).
  const char* pragmas = sync == Sync::full
                            ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                              "PRAGMA secure_delete=ON;"
                            : "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA foreign_keys=ON; "
                              "PRAGMA secure_delete=ON;";
  if (auto set = exec_batch(raw, pragmas); !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto migrated = migrate(raw, *version); !migrated) return std::unexpected(std::move(migrated.error()));
  if (auto added = db->insert_default_settings(); !added) return std::unexpected(std::move(added.error()));
  if (auto filled = db->fill_search_rows(); !filled) return std::unexpected(std::move(filled.error()));
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  db->path_ = path;
  db->sync_ = sync;
  db->place_ = place_of(path);
  return db;
}

Outcome<std::shared_ptr<Database>> Database::open_read_only(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const ErrorKind kind = errno == ENOENT ? ErrorKind::not_found : ErrorKind::io;
    return std::unexpected(
        Error{kind, "There is no history store at " + path.string() + " (" + std::strerror(errno) + ")"});
  }
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return std::unexpected(Error{sqlite_error_kind(rc), std::move(message)});
  }
  std::shared_ptr<Database> db(new Database(raw));
  sqlite3_extended_result_codes(raw, 1);
  if (auto added = add_functions(raw); !added) return std::unexpected(std::move(added.error()));
  sqlite3_busy_timeout(raw, kOpenBusyTimeoutMs);
  if (auto set = exec_batch(raw, "PRAGMA query_only=ON;"); !set) return std::unexpected(std::move(set.error()));
  auto version = read_user_version(raw);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version > kSchemaVersion) return std::unexpected(newer_schema_error(*version));
  if (*version < kSchemaVersion) {
    return std::unexpected(Error{
        ErrorKind::io, "The history store " + path.string() + " was written by an older version of Vemra (schema " +
                           std::to_string(*version) + "; this version reads " + std::to_string(kSchemaVersion) +
                           "); start Vemra once to bring it up to date"});
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // `path_` stays empty: a read-only connection never creates a store again.
  return db;
}

Outcome<std::int64_t> Database::count_items() {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kCount);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::int64_t{0};
  return stmt->int64(0);
}

Outcome<void> Database::keep_file_present() {
  if (path_.empty()) return {};
  const std::filesystem::path directory = path_.parent_path();
  const Found there = look_at(directory);
  if (there.error != 0) {
    return std::unexpected(Error{ErrorKind::io, "the data directory " + directory.string() +
                                                    " cannot be reached: " + std::strerror(there.error)});
  }
  if (!there.missing) {
    if (FileId{there.name_device, there.name_inode} != place_.directory_name ||
        FileId{there.device, there.inode} != place_.directory) {
      return replaced("the data directory " + directory.string());
    }
    const Found file = look_at(path_);
    if (file.error != 0) {
      return std::unexpected(Error{
          ErrorKind::io, "the history store " + path_.string() + " cannot be reached: " + std::strerror(file.error)});
    }
    if (!file.missing) {
      if (FileId{file.name_device, file.name_inode} != place_.file_name ||
          FileId{file.device, file.inode} != place_.file) {
        return replaced("the history store " + path_.string());
      }
      replacement_reported_ = false;
      return {};
    }
  }

  // Removed: start again at the same path, in a directory made here when
  // it is gone too. The connection to the old file is closed when `fresh`
  // goes.
  const std::string where = directory.string();
  if (auto made = create_private_directories(directory); !made) {
    return std::unexpected(Error{
        ErrorKind::io, "the data directory " + where + " was removed and cannot be created again: " + made.error()});
  }
  auto fresh = Database::open(path_, sync_);
  if (!fresh) {
    return std::unexpected(Error{
        fresh.error().kind,
        "the history store " + path_.string() + " was removed and cannot be created again: " + fresh.error().text});
  }
  std::swap(db_, (*fresh)->db_);
  std::swap(statements_, (*fresh)->statements_);
  place_ = (*fresh)->place_;
  replacement_reported_ = false;
  std::fprintf(stderr, "Vemra: the history store %s was removed while running; created it again, empty\n",
               path_.c_str());
  return {};
}

Outcome<void> Database::replaced(const std::string& what) {
  Error error{ErrorKind::io, what +
                                 " is no longer the one Vemra opened: it was replaced while Vemra was running, so "
                                 "nothing is recorded there. Put the original back at that path, or quit Vemra and "
                                 "start it again to use what is there now"};
  if (!replacement_reported_) {
    std::fprintf(stderr, "Vemra: %s\n", error.text.c_str());
    replacement_reported_ = true;
  }
  return std::unexpected(std::move(error));
}

Outcome<Database::Write> Database::begin_write() {
  const auto deadline = std::chrono::steady_clock::now() + write_wait();
  std::chrono::milliseconds pause{2};
  while (true) {
    std::unique_lock lock(mutex_);
    if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
    // No wait inside SQLite here: the wait is this loop's, outside `mutex_`.
    sqlite3_busy_timeout(db_, 0);
    auto transaction = Transaction::begin(db_);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (transaction) return Write{std::move(lock), std::move(*transaction)};
    if ((sqlite3_extended_errcode(db_) & 0xff) != SQLITE_BUSY) return std::unexpected(std::move(transaction.error()));
    lock.unlock();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(Error{ErrorKind::busy, std::string(kStoreBusyMessage)});
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void Database::scrub_log() {
  if (try_scrub()) {
    scrub_pending_ = false;
    return;
  }
  scrub_pending_ = true;
  if (!scrubber_.joinable()) {
    try {
      scrubber_ = std::thread([this] { scrub_until_done(); });
    } catch (...) {
      // No thread: the next removal or the close checkpoints again.
      return;
    }
  }
  scrub_wake_.notify_all();
}

bool Database::try_scrub() {
  // TRUNCATE waits for readers of older snapshots through the busy handler;
  // another process reading the file (a backup) would hold a removal up
  // for the whole busy timeout. Without waiting, the checkpoint copies what
  // it can now, and the scrubber comes back for the rest.
  sqlite3_busy_timeout(db_, 0);
  int log_frames = -1;
  int copied_frames = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &copied_frames);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  const int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return false;
  return rc != SQLITE_OK || log_frames == copied_frames;
}

void Database::scrub_until_done() {
  set_current_thread_name("vemra-scrub");
  try {
    std::unique_lock lock(mutex_);
    while (true) {
      scrub_wake_.wait(lock, [this] { return closing_ || scrub_pending_; });
      std::chrono::milliseconds pause = kScrubFirstRetry;
      while (scrub_pending_) {
        // `mutex_` is free while waiting: the store's callers go on.
        if (scrub_wake_.wait_for(lock, pause, [this] { return closing_; })) return;
        if (!scrub_pending_) break;  // a later removal's checkpoint finished
        if (try_scrub()) scrub_pending_ = false;
        pause = std::min(pause * 2, kScrubRetryMax);
      }
      if (closing_) return;
    }
  } catch (...) {
    // Nothing may leave the thread; the next removal or the close
    // checkpoints again.
  }
}

Outcome<Statement> Database::statement(const char* sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return Statement(db_, it->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error(db_));
  }
  statements_.emplace(sql, stmt);
  return Statement(db_, stmt);
}

Outcome<void> Database::insert_default_settings() {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  Transaction* transaction = &write->transaction;
  for (const SettingSpec& spec : all_settings()) {
    if (!spec.default_row) continue;
    auto add = statement(kAddDefaultSetting);
    if (!add) return std::unexpected(std::move(add.error()));
    add->bind_text(1, spec.key);
    add->bind_text(2, spec.fallback);
    if (auto ran = add->run(); !ran) return ran;
  }
  return transaction->commit();
}

Outcome<std::int64_t> Database::insert_or_update(const ClipboardItem& item, const Thumbnail* thumbnail) {
  auto stored = store(item, thumbnail);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->id;
}

Outcome<Database::Stored> Database::store(const ClipboardItem& item, const Thumbnail* thumbnail) {
  // Folded before the lock: a long text takes a few milliseconds.
  const SearchRow searched = make_search_row(item);
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  Transaction* transaction = &write->transaction;

  // 1. Same content already stored? Any failure here counts as "not found".
  std::optional<std::int64_t> existing;
  if (auto find = statement(kFindByHash)) {
    find->bind_text(1, item.hash);
    if (auto row = find->step(); row && *row) {
      if (auto id = find->int64(0)) existing = *id;
    }
  }

  // 2. Found: move it to the top, nothing else changes, no trimming.
  if (existing) {
    auto touch = statement(kTouch);
    if (!touch) return std::unexpected(std::move(touch.error()));
    touch->bind_int64(1, item.created_at);
    touch->bind_int64(2, *existing);
    if (auto ran = touch->run(); !ran) return std::unexpected(std::move(ran.error()));
    auto touch_row = statement(kTouchSearchRow);
    if (!touch_row) return std::unexpected(std::move(touch_row.error()));
    touch_row->bind_int64(1, item.created_at);
    touch_row->bind_int64(2, *existing);
    if (auto ran = touch_row->run(); !ran) return std::unexpected(std::move(ran.error()));
    if (thumbnail) {
      if (auto put = write_thumbnail(*existing, thumbnail->width, thumbnail->height, thumbnail->png); !put)
        return std::unexpected(std::move(put.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Stored{*existing, true, {}};
  }

  // 3. New content.
  {
    auto insert = statement(kInsert);
    if (!insert) return std::unexpected(std::move(insert.error()));
    bind_item_columns(*insert, item);
    if (auto ran = insert->run(); !ran) return std::unexpected(std::move(ran.error()));
  }

  // 4. The new id, and the entry's search row.
  const std::int64_t new_id = sqlite3_last_insert_rowid(db_);
  if (auto put = put_search_row(new_id, searched); !put) return std::unexpected(std::move(put.error()));
  if (thumbnail) {
    if (auto put = write_thumbnail(new_id, thumbnail->width, thumbnail->height, thumbnail->png); !put)
      return std::unexpected(std::move(put.error()));
  }

  // 5. The history limit; missing or unreadable gives the default.
  std::optional<std::string> stored_limit;
  if (auto max_items = statement(kGetSetting)) {
    max_items->bind_text(1, kMaxItemsKey);
    if (auto row = max_items->step(); row && *row) {
      if (auto text = max_items->text(0)) stored_limit = std::move(*text);
    }
  }
  const std::int64_t limit = max_items_from_text(stored_limit);

  // 6. Trim to the newest `limit` unpinned rows; a negative limit keeps all.
  Stored stored{new_id, false, {}};
  if (limit >= 0) {
    auto trim = statement(kTrim);
    if (!trim) return std::unexpected(std::move(trim.error()));
    trim->bind_int64(1, limit);
    auto trimmed = collect_rows(*trim, [](const Statement& row) { return row.int64(0); });
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    stored.trimmed = std::move(*trimmed);
  }

  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  if (!stored.trimmed.empty()) scrub_log();
  return stored;
}

Outcome<std::vector<ClipboardItem>> Database::get_recent_without_blobs(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
  auto stmt = statement(kRecent);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, limit);
  return collect_rows(*stmt, map_row);
}

Outcome<bool> Database::pin(std::int64_t id, std::int64_t pinned_at) { return change_pin(id, pinned_at); }

Outcome<bool> Database::unpin(std::int64_t id) { return change_pin(id, std::nullopt); }

// Pins (with `pinned_at`) or unpins an existing entry in one write; false
// when no entry has that id.
Outcome<bool> Database::change_pin(std::int64_t id, std::optional<std::int64_t> pinned_at) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  auto exists = statement(kExists);
  if (!exists) return std::unexpected(std::move(exists.error()));
  exists->bind_int64(1, id);
  auto row = exists->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  auto stmt = statement(pinned_at ? kPin : kUnpin);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  if (pinned_at) stmt->bind_int64(2, *pinned_at);
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return true;
}

Outcome<std::optional<Pin>> Database::get_pin(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kGetPin);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Pin>();
  auto at = stmt->int64(0);
  if (!at) return std::unexpected(std::move(at.error()));
  auto position = stmt->int64(1);
  if (!position) return std::unexpected(std::move(position.error()));
  return std::optional<Pin>(Pin{*at, *position});
}

Outcome<std::optional<ClipboardItem>> Database::get_by_id(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kById);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<ClipboardItem>();
  auto item = map_row(*stmt);
  if (!item) return std::unexpected(std::move(item.error()));
  return std::optional<ClipboardItem>(std::move(*item));
}

Outcome<std::optional<std::string>> Database::get_text(std::int64_t id, std::optional<std::int64_t> max_chars) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kText);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  if (max_chars) {
    max_chars = std::max<std::int64_t>(*max_chars, 0);
    stmt->bind_int64(2, *max_chars);
  } else {
    stmt->bind_null(2);
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto text = stmt->optional_text(0);
  if (text && max_chars && holds_nul(*text)) fit_text(**text, *max_chars);
  return text;
}

Outcome<std::optional<std::int64_t>> Database::find_id_by_hash(std::string_view hash) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kFindByHash);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, hash);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  auto id = stmt->int64(0);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<std::int64_t>(*id);
}

Outcome<bool> Database::update_text(std::int64_t id, std::string_view text, std::string_view hash,
                                    std::int64_t byte_size) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  {
    auto entry = statement(kSourceAndTimeOf);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entry->bind_int64(1, id);
    auto row = entry->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return false;
    auto source = entry->optional_text(0);
    if (!source) return std::unexpected(std::move(source.error()));
    auto created = entry->int64(1);
    if (!created) return std::unexpected(std::move(created.error()));
    const SearchRow searched = make_search_row(text, std::nullopt, *source, std::string(hash), *created, byte_size);
    if (auto put = put_search_row(id, searched); !put) return std::unexpected(std::move(put.error()));
  }
  auto stmt = statement(kUpdateText);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, text);
  stmt->bind_text(2, hash);
  stmt->bind_int64(3, byte_size);
  stmt->bind_int64(4, id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  const bool changed = sqlite3_changes64(db_) > 0;
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  // The text before the edit is gone as a deleted entry is.
  if (changed) scrub_log();
  return changed;
}

Outcome<bool> Database::delete_by_id(std::int64_t id) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  auto stmt = statement(kDeleteById);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  const bool deleted = sqlite3_changes64(db_) > 0;
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  if (deleted) scrub_log();
  return deleted;
}

Outcome<std::optional<RemovedItem>> Database::take_by_id(std::int64_t id) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  RemovedItem removed;
  {
    auto stmt = statement(kById);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind_int64(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<RemovedItem>();
    auto item = map_row(*stmt);
    if (!item) return std::unexpected(std::move(item.error()));
    removed.item = std::move(*item);
  }
  {
    auto stmt = statement(kGetThumbnail);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind_int64(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {
      auto width = stmt->int64(0);
      auto height = stmt->int64(1);
      auto png = stmt->blob(2);
      if (width && height && png) removed.thumbnail = Thumbnail{*width, *height, std::move(*png)};
    }
  }
  {
    auto stmt = statement(kGetPin);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind_int64(1, id);
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {
      auto at = stmt->int64(0);
      auto position = stmt->int64(1);
      if (at && position) removed.pin = Pin{*at, *position};
    }
  }
  {
    auto stmt = statement(kDeleteById);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind_int64(1, id);
    if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  }
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  scrub_log();
  return std::optional<RemovedItem>(std::move(removed));
}

Outcome<std::int64_t> Database::restore(const RemovedItem& removed) {
  const ClipboardItem& item = removed.item;
  const SearchRow searched = make_search_row(item);
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));

  auto put_pin = [this](std::int64_t id, const Pin& pin) -> Outcome<void> {
    auto stmt = statement(kPutPin);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind_int64(1, id);
    stmt->bind_int64(2, pin.pinned_at);
    stmt->bind_int64(3, pin.position);
    return stmt->run();
  };

  // The same content copied again meanwhile: that entry stays, pinned when
  // the removed one was.
  std::optional<std::int64_t> existing;
  {
    auto find = statement(kFindByHash);
    if (!find) return std::unexpected(std::move(find.error()));
    find->bind_text(1, item.hash);
    auto row = find->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) {
      auto id = find->int64(0);
      if (!id) return std::unexpected(std::move(id.error()));
      existing = *id;
    }
  }
  if (existing) {
    if (removed.pin) {
      bool already = false;
      {
        auto pinned = statement(kGetPin);
        if (!pinned) return std::unexpected(std::move(pinned.error()));
        pinned->bind_int64(1, *existing);
        auto row = pinned->step();
        if (!row) return std::unexpected(std::move(row.error()));
        already = *row;
      }
      if (!already) {
        if (auto ran = put_pin(*existing, *removed.pin); !ran) return std::unexpected(std::move(ran.error()));
      }
    }
    if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
    return *existing;
  }

  bool id_free = false;
  {
    auto exists = statement(kExists);
    if (!exists) return std::unexpected(std::move(exists.error()));
    exists->bind_int64(1, item.id);
    auto row = exists->step();
    if (!row) return std::unexpected(std::move(row.error()));
    id_free = item.id > 0 && !*row;
  }
  {
    auto insert = statement(id_free ? kInsertWithId : kInsert);
    if (!insert) return std::unexpected(std::move(insert.error()));
    bind_item_columns(*insert, item);
    if (id_free) insert->bind_int64(8, item.id);
    if (auto ran = insert->run(); !ran) return std::unexpected(std::move(ran.error()));
  }
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  if (auto put = put_search_row(id, searched); !put) return std::unexpected(std::move(put.error()));
  if (removed.thumbnail) {
    auto put = statement(kPutThumbnail);
    if (!put) return std::unexpected(std::move(put.error()));
    put->bind_int64(1, id);
    put->bind_int64(2, removed.thumbnail->width);
    put->bind_int64(3, removed.thumbnail->height);
    put->bind_blob(4, removed.thumbnail->png);
    if (auto ran = put->run(); !ran) return std::unexpected(std::move(ran.error()));
  }
  if (removed.pin) {
    if (auto ran = put_pin(id, *removed.pin); !ran) return std::unexpected(std::move(ran.error()));
  }
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return id;
}

Outcome<void> Database::delete_all() {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  {
    auto stmt = statement(kDeleteAll);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto ran = stmt->run(); !ran) return ran;
  }
  if (auto committed = write->transaction.commit(); !committed) return committed;
  // The history is gone; the file should not keep its size. VACUUM rebuilds
  // the store from what is left (the settings, a few pages), which after a
  // clear takes milliseconds. It cannot run while another process reads
  // the file; the rows are deleted and zeroed all the same, so its failure
  // is not the caller's. `mutex_` is still held (by `write`).
  (void)exec_batch(db_, "VACUUM");
  scrub_log();
  return {};
}

Outcome<bool> Database::put_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
                                      std::span<const std::uint8_t> png) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  auto changed = write_thumbnail(id, width, height, png);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return *changed;
}

Outcome<bool> Database::write_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
                                        std::span<const std::uint8_t> png) {
  auto stmt = statement(kPutThumbnail);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  stmt->bind_int64(2, width);
  stmt->bind_int64(3, height);
  stmt->bind_blob(4, png);
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  return sqlite3_changes64(db_) > 0;
}

Outcome<std::optional<Thumbnail>> Database::get_thumbnail(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kGetThumbnail);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Thumbnail>();
  auto width = stmt->int64(0);
  if (!width) return std::unexpected(std::move(width.error()));
  auto height = stmt->int64(1);
  if (!height) return std::unexpected(std::move(height.error()));
  auto png = stmt->blob(2);
  if (!png) return std::unexpected(std::move(png.error()));
  return std::optional<Thumbnail>(Thumbnail{*width, *height, std::move(*png)});
}

Outcome<std::optional<std::string>> Database::get_setting(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kGetSetting);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto value = stmt->text(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

Outcome<void> Database::set_setting(std::string_view key, std::string_view value) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  auto stmt = statement(kSetSetting);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, key);
  stmt->bind_text(2, value);
  if (auto ran = stmt->run(); !ran) return ran;
  return write->transaction.commit();
}

}  // namespace vemra
