// The store's file: created private before SQLite opens it, its identity
// (the directory's and the file's own) told apart from a replacement, the
// connection opened and checked, and each write begun only while the file
// is still the one that was opened.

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
#include "core/db/database.h"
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

}  // namespace vemra
