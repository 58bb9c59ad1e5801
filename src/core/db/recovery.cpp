#include "core/db/recovery.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/db/database.h"

namespace vemra {

namespace {

constexpr char kSqliteHeader[] = "SQLite format 3";  // with its NUL: 16 bytes

// The tables copied, in an order that has every entry before the rows that
// belong to it. item_search and item_summary are made from the entries.
struct CopiedTable {
  const char* name;
  const char* columns;
  // Each column's storage type as this program writes it: i integer, t
  // text, T text or NULL, B blob, b blob or NULL. A row read from a damaged
  // page can be noise that parses; such a row is left out.
  const char* types;
  const char* insert;
};
constexpr std::array<CopiedTable, 4> kCopiedTables{{
    {"clipboard_items", "id, content_type, content_text, content_blob, source_app, hash, created_at, byte_size",
     "itTbTtii",
     "INSERT INTO clipboard_items (id, content_type, content_text, content_blob, source_app, hash, created_at, "
     "byte_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
    {"settings", "key, value", "tt", "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)"},
    {"item_thumbnails", "item_id, width, height, png", "iiiB",
     "INSERT INTO item_thumbnails (item_id, width, height, png) VALUES (?1, ?2, ?3, ?4)"},
    {"item_pins", "item_id, pinned_at, position", "iii",
     "INSERT INTO item_pins (item_id, pinned_at, position) VALUES (?1, ?2, ?3)"},
}};

// Whether the row at `stmt` (its columns after the rowid) has the types of
// `table`.
bool has_types(sqlite3_stmt* stmt, const CopiedTable& table) {
  for (int i = 0; table.types[i] != '\0'; ++i) {
    const int type = sqlite3_column_type(stmt, i + 1);
    bool fits = false;
    switch (table.types[i]) {
      case 'i':
        fits = type == SQLITE_INTEGER;
        break;
      case 't':
        fits = type == SQLITE_TEXT;
        break;
      case 'T':
        fits = type == SQLITE_TEXT || type == SQLITE_NULL;
        break;
      case 'B':
        fits = type == SQLITE_BLOB;
        break;
      case 'b':
        fits = type == SQLITE_BLOB || type == SQLITE_NULL;
        break;
      default:
        break;
    }
    if (!fits) return false;
  }
  return true;
}

// A connection closed when it goes.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db); }
};

// A prepared statement finalized when it goes.
struct Prepared {
  sqlite3_stmt* stmt = nullptr;
  Prepared(sqlite3* db, const std::string& sql) { (void)sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { sqlite3_finalize(stmt); }
};

bool open_connection(Connection& connection, const std::filesystem::path& path, int flags) {
  return sqlite3_open_v2(path.c_str(), &connection.db, flags, nullptr) == SQLITE_OK;
}

Error sqlite_failure(sqlite3* db, const std::string& what) {
  return Error{ErrorKind::io, what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory")};
}

// Whether an SQLite result code says that the file is damaged.
bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool has_sqlite_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char header[sizeof kSqliteHeader] = {};
  in.read(header, sizeof header);
  return in.gcount() == static_cast<std::streamsize>(sizeof header) &&
         std::memcmp(header, kSqliteHeader, sizeof header) == 0;
}

// The tables the file lists, or nothing when the list cannot be read.
std::optional<std::vector<std::string>> table_names(sqlite3* db) {
  Prepared query(db, "SELECT name FROM sqlite_schema WHERE type = 'table'");
  if (query.stmt == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (true) {
    const int rc = sqlite3_step(query.stmt);
    if (rc == SQLITE_DONE) return names;
    if (rc != SQLITE_ROW) return std::nullopt;
    const auto* name = sqlite3_column_text(query.stmt, 0);
    names.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
  }
}

bool lists(const std::vector<std::string>& names, const char* name) {
  for (const auto& listed : names) {
    if (listed == name) return true;
  }
  return false;
}

std::string time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

bool present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

// Where the damaged store goes: a name no file has yet.
std::filesystem::path aside_path(const std::filesystem::path& path) {
  const std::string base = path.string() + ".damaged-" + time_stamp();
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (!present(candidate) && !present(candidate + "-wal") && !present(candidate + "-shm")) return candidate;
  }
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  return path.string() + suffix;
}

void remove_store_files(const std::filesystem::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(with_suffix(path, suffix), ignored);
  }
}

// Copies the readable rows of `table` from `from` into `to` (inside the
// caller's transaction), in rowid order. A read that fails is stepped past:
// the next start that reads is found by doubling steps and then halving
// back, so that only the rows that cannot be read are left behind. Answers
// the rows written.
std::int64_t copy_table(sqlite3* from, sqlite3* to, const CopiedTable& table) {
  const std::string select =
      std::string("SELECT rowid, ") + table.columns + " FROM " + table.name + " WHERE rowid >= ?1 ORDER BY rowid";
  Prepared scan(from, select);
  Prepared probe(from, select + " LIMIT 1");
  Prepared insert(to, table.insert);
  if (scan.stmt == nullptr || probe.stmt == nullptr || insert.stmt == nullptr) return 0;

  // Whether a scan from `start` reads its first row (or finds none left).
  const auto reads_from = [&](std::int64_t start) {
    sqlite3_reset(probe.stmt);
    sqlite3_bind_int64(probe.stmt, 1, start);
    const int rc = sqlite3_step(probe.stmt);
    sqlite3_reset(probe.stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  };
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();

  std::int64_t written = 0;
  std::int64_t next = std::numeric_limits<std::int64_t>::min();
  while (true) {
    sqlite3_reset(scan.stmt);
    sqlite3_bind_int64(scan.stmt, 1, next);
    int rc = SQLITE_ROW;
    bool at_end = false;
    while ((rc = sqlite3_step(scan.stmt)) == SQLITE_ROW) {
      const std::int64_t rowid = sqlite3_column_int64(scan.stmt, 0);
      if (has_types(scan.stmt, table)) {
        sqlite3_reset(insert.stmt);
        for (int i = 0; table.types[i] != '\0'; ++i) {
          sqlite3_bind_value(insert.stmt, i + 1, sqlite3_column_value(scan.stmt, i + 1));
        }
        // A row the schema refuses (a pin without its entry) is left out.
        if (sqlite3_step(insert.stmt) == SQLITE_DONE) ++written;
        sqlite3_clear_bindings(insert.stmt);
      }
      if (rowid == kLast) {
        at_end = true;
        break;
      }
      next = rowid + 1;
    }
    sqlite3_reset(scan.stmt);
    if (at_end || rc == SQLITE_DONE) return written;

    // Unreadable from `next`: find the first start past it that reads.
    std::int64_t failing = next;
    std::int64_t step = 1;
    std::int64_t reading = 0;
    while (true) {
      const std::int64_t candidate = failing > kLast - step ? kLast : failing + step;
      if (reads_from(candidate)) {
        reading = candidate;
        break;
      }
      if (candidate == kLast) return written;
      failing = candidate;
      if (step < (std::int64_t{1} << 62)) step *= 2;
    }
    while (reading - failing > 1) {
      const std::int64_t middle = failing + (reading - failing) / 2;
      if (reads_from(middle)) {
        reading = middle;
      } else {
        failing = middle;
      }
    }
    next = reading;
  }
}

// Carries the highest id ever given over, so that ids are never reused.
void copy_id_sequence(sqlite3* from, sqlite3* to) {
  Prepared read(from, "SELECT seq FROM sqlite_sequence WHERE name = 'clipboard_items'");
  if (read.stmt == nullptr || sqlite3_step(read.stmt) != SQLITE_ROW) return;
  const std::int64_t seq = sqlite3_column_int64(read.stmt, 0);
  for (const char* sql : {"INSERT INTO sqlite_sequence (name, seq) SELECT 'clipboard_items', ?1 "
                          "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'clipboard_items')",
                          "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'clipboard_items'"}) {
    Prepared write(to, sql);
    if (write.stmt == nullptr) return;
    sqlite3_bind_int64(write.stmt, 1, seq);
    (void)sqlite3_step(write.stmt);
  }
}

// Fills a new store at `path` from the damaged store at `damaged`; answers
// the entries that came back.
Outcome<std::int64_t> fill_new_store(const std::filesystem::path& path, const std::filesystem::path& damaged) {
  std::error_code error;
  std::int64_t entries = 0;
  // A scratch copy to read from (with its log), so that not even SQLite's
  // side files of the damaged one are written. Private, as the store is.
  const std::filesystem::path scratch = path.string() + ".recovering";
  remove_store_files(scratch);
  const auto copy = [&](const char* suffix) -> Outcome<void> {
    if (!present(with_suffix(damaged, suffix))) return {};
    std::filesystem::copy_file(with_suffix(damaged, suffix), with_suffix(scratch, suffix), error);
    if (error) return std::unexpected(Error{ErrorKind::io, "could not copy it for reading: " + error.message()});
    std::filesystem::permissions(with_suffix(scratch, suffix),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    return {};
  };
  struct ScratchGone {
    const std::filesystem::path& scratch;
    ~ScratchGone() { remove_store_files(scratch); }
  } scratch_gone{scratch};
  for (const char* suffix : {"", "-wal"}) {
    if (auto copied = copy(suffix); !copied) return std::unexpected(copied.error());
  }

  // A new store, made as every store is, then filled.
  {
    auto fresh = Database::open(path);
    if (!fresh) return std::unexpected(Error{fresh.error().kind, "could not make a new store: " + fresh.error().text});
  }
  Connection from;
  if (!open_connection(from, scratch, SQLITE_OPEN_READONLY)) {
    return std::unexpected(sqlite_failure(from.db, "could not read it"));
  }
  Connection to;
  if (!open_connection(to, path, SQLITE_OPEN_READWRITE)) {
    return std::unexpected(sqlite_failure(to.db, "could not open the new store"));
  }
  if (sqlite3_exec(to.db, "PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL; BEGIN IMMEDIATE", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_failure(to.db, "could not write the new store"));
  }
  const std::vector<std::string> names = table_names(from.db).value_or(std::vector<std::string>{});
  for (const CopiedTable& table : kCopiedTables) {
    if (!lists(names, table.name)) continue;
    const std::int64_t written = copy_table(from.db, to.db, table);
    if (std::strcmp(table.name, "clipboard_items") == 0) entries = written;
  }
  if (lists(names, "sqlite_sequence")) copy_id_sequence(from.db, to.db);
  if (sqlite3_exec(to.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_failure(to.db, "could not write the new store"));
  }
  return entries;
}

}  // namespace

StoreFileState inspect_store_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return StoreFileState::not_a_file;
  if (!has_sqlite_header(path)) return StoreFileState::not_sqlite;
  Connection connection;
  if (!open_connection(connection, path, SQLITE_OPEN_READONLY)) return StoreFileState::intact;
  sqlite3_extended_result_codes(connection.db, 1);
  // Only damage counts as damage: a file that is locked or cannot be read
  // just now (another program, a missing permission) is never moved.
  const auto or_other = [&](StoreFileState state) {
    return is_damage(sqlite3_extended_errcode(connection.db)) ? state : StoreFileState::intact;
  };
  Prepared version(connection.db, "PRAGMA user_version");
  if (version.stmt == nullptr || sqlite3_step(version.stmt) != SQLITE_ROW) return or_other(StoreFileState::unreadable);
  if (sqlite3_column_int(version.stmt, 0) > Database::kSchemaVersion) return StoreFileState::newer_schema;
  const auto names = table_names(connection.db);
  if (!names) return or_other(StoreFileState::unreadable);
  if (!lists(*names, "clipboard_items")) return StoreFileState::unreadable;
  Prepared check(connection.db, "PRAGMA quick_check(1)");
  if (check.stmt == nullptr || sqlite3_step(check.stmt) != SQLITE_ROW) return or_other(StoreFileState::damaged);
  const auto* verdict = sqlite3_column_text(check.stmt, 0);
  const bool sound = verdict != nullptr && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0;
  return sound ? StoreFileState::intact : StoreFileState::damaged;
}

Outcome<RecoveredStore> recover_damaged_store(const std::filesystem::path& path) {
  RecoveredStore recovered;
  recovered.damaged_copy = aside_path(path);
  std::error_code error;

  // 1. The damaged store goes aside as it is, its side files with it.
  std::filesystem::rename(path, recovered.damaged_copy, error);
  if (error) {
    return std::unexpected(
        Error{ErrorKind::io, "could not move it to " + recovered.damaged_copy.string() + ": " + error.message()});
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    if (!present(with_suffix(path, suffix))) continue;
    std::filesystem::rename(with_suffix(path, suffix), with_suffix(recovered.damaged_copy, suffix), error);
    if (error) {
      const std::string why = error.message();
      std::error_code ignored;
      for (const char* back : {"", "-wal", "-shm"}) {
        if (present(with_suffix(recovered.damaged_copy, back))) {
          std::filesystem::rename(with_suffix(recovered.damaged_copy, back), with_suffix(path, back), ignored);
        }
      }
      return std::unexpected(Error{ErrorKind::io, "could not move " + with_suffix(path, suffix).string() + " to " +
                                                      with_suffix(recovered.damaged_copy, suffix).string() + ": " +
                                                      why});
    }
  }

  // 2. The new store; when it cannot be made, the damaged one goes back.
  auto filled = fill_new_store(path, recovered.damaged_copy);
  if (!filled) {
    remove_store_files(path);
    std::error_code ignored;
    for (const char* back : {"", "-wal", "-shm"}) {
      if (present(with_suffix(recovered.damaged_copy, back))) {
        std::filesystem::rename(with_suffix(recovered.damaged_copy, back), with_suffix(path, back), ignored);
      }
    }
    return std::unexpected(filled.error());
  }
  recovered.entries = *filled;
  return recovered;
}

}  // namespace vemra
