#include "core/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/util/int_parse.h"

namespace vemra {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS clipboard_items (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    content_type TEXT NOT NULL,\n"
    "    content_text TEXT,\n"
    "    content_blob BLOB,\n"
    "    source_app TEXT,\n"
    "    hash TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    byte_size INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_hash ON clipboard_items(hash);\n"
    "CREATE INDEX IF NOT EXISTS idx_created_at ON clipboard_items(created_at);\n"
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ");\n"
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('max_items', '200');\n"
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('is_paused', 'false');\n";

constexpr const char* kFindByHash = "SELECT id FROM clipboard_items WHERE hash = ?1";
constexpr const char* kTouch = "UPDATE clipboard_items SET created_at = ?1 WHERE id = ?2";
constexpr const char* kInsert =
    "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kMaxItems = "SELECT value FROM settings WHERE key = 'max_items'";
constexpr const char* kTrim =
    "DELETE FROM clipboard_items WHERE id NOT IN (\n"
    "                SELECT id FROM clipboard_items ORDER BY created_at DESC LIMIT ?1\n"
    "            )";
constexpr const char* kRecent =
    "SELECT id, content_type, content_text, NULL, source_app, hash, created_at, byte_size\n"
    "             FROM clipboard_items ORDER BY created_at DESC LIMIT ?1";
constexpr const char* kById =
    "SELECT id, content_type, content_text, content_blob, source_app, hash, created_at, byte_size\n"
    "             FROM clipboard_items WHERE id = ?1";
constexpr const char* kUpdateText =
    "UPDATE clipboard_items SET content_text = ?1, hash = ?2, byte_size = ?3 WHERE id = ?4";
constexpr const char* kDeleteById = "DELETE FROM clipboard_items WHERE id = ?1";
constexpr const char* kDeleteAll = "DELETE FROM clipboard_items";
constexpr const char* kGetSetting = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* kSetSetting =
    "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = ?2";

constexpr std::int64_t kDefaultMaxItems = 200;
constexpr int kBusyTimeoutMs = 5000;

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string column_error(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt, index)) + " at index: " +
         std::to_string(index) + ", name: " + (name ? name : "?");
}

std::expected<std::int64_t, std::string> read_i64(sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) return std::unexpected(column_error(stmt, index));
  return sqlite3_column_int64(stmt, index);
}

std::expected<std::string, std::string> read_text(sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return std::unexpected(column_error(stmt, index));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

std::expected<std::optional<std::string>, std::string> read_optional_text(sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) == SQLITE_NULL) return std::optional<std::string>();
  auto text = read_text(stmt, index);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_optional_blob(sqlite3_stmt* stmt,
                                                                                         int index) {
  const int type = sqlite3_column_type(stmt, index);
  if (type == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>();
  if (type != SQLITE_BLOB) return std::unexpected(column_error(stmt, index));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
  const int size = sqlite3_column_bytes(stmt, index);
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(data, data + size));
}

// Maps one row of the two reading statements; column 3 is the image bytes
// (selected as NULL by the history list).
std::expected<ClipboardItem, std::string> map_row(sqlite3_stmt* stmt) {
  ClipboardItem item;
  auto id = read_i64(stmt, 0);
  if (!id) return std::unexpected(id.error());
  item.id = *id;
  auto type = read_text(stmt, 1);
  if (!type) return std::unexpected(type.error());
  item.content_type = content_type_from_string(*type);
  auto text = read_optional_text(stmt, 2);
  if (!text) return std::unexpected(text.error());
  item.content_text = std::move(*text);
  auto blob = read_optional_blob(stmt, 3);
  if (!blob) return std::unexpected(blob.error());
  item.content_blob = std::move(*blob);
  auto source = read_optional_text(stmt, 4);
  if (!source) return std::unexpected(source.error());
  item.source_app = std::move(*source);
  auto hash = read_text(stmt, 5);
  if (!hash) return std::unexpected(hash.error());
  item.hash = std::move(*hash);
  auto created = read_i64(stmt, 6);
  if (!created) return std::unexpected(created.error());
  item.created_at = *created;
  auto size = read_i64(stmt, 7);
  if (!size) return std::unexpected(size.error());
  item.byte_size = *size;
  return item;
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bind_optional_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(stmt, index, *text);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

// A history is private: a file that does not exist yet is created here with
// mode 0600 before SQLite opens it, and SQLite gives its -wal and -shm side
// files the mode of the database file.
std::expected<void, std::string> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return std::unexpected(std::string(std::strerror(errno)));
}

}  // namespace

Database::Database(sqlite3* db) : db_(db) {}

Database::~Database() {
  std::lock_guard lock(mutex_);
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

std::expected<std::shared_ptr<Database>, std::string> Database::open(const std::filesystem::path& path) {
  if (auto created = create_private_file(path); !created) return std::unexpected(created.error());

  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return std::unexpected(message);
  }
  std::shared_ptr<Database> db(new Database(raw));
  sqlite3_extended_result_codes(raw, 1);
  // Another process reading the file (a backup, the sqlite3 shell) holds its
  // lock only briefly; wait for it instead of failing with "database is locked".
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  // Write-ahead log with synchronous=FULL: a transaction is appended to the
  // log and the log is synced before the statement returns, so an entry
  // whose write returned survives a kill or a power cut, and a kill at any
  // instant leaves either the old or the new state, never a torn file. The
  // log also lets readers in other processes work while we write.
  char* error = nullptr;
  std::string first_error;
  if (sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, &error) !=
      SQLITE_OK) {
    first_error = error ? error : sqlite3_errmsg(raw);
    sqlite3_free(error);
    return std::unexpected(first_error);
  }
  if (sqlite3_exec(raw, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    first_error = error ? error : sqlite3_errmsg(raw);
    sqlite3_free(error);
    return std::unexpected(first_error);
  }
  return db;
}

std::string Database::error_message() const { return sqlite3_errmsg(db_); }

std::expected<sqlite3_stmt*, std::string> Database::statement(const char* sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(error_message());
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

std::expected<std::int64_t, std::string> Database::insert_or_update(const ClipboardItem& item) {
  std::lock_guard lock(mutex_);

  // 1. Same content already stored? Any failure here counts as "not found".
  std::optional<std::int64_t> existing;
  if (auto find = statement(kFindByHash)) {
    bind_text(*find, 1, item.hash);
    if (sqlite3_step(*find) == SQLITE_ROW && sqlite3_column_type(*find, 0) == SQLITE_INTEGER) {
      existing = sqlite3_column_int64(*find, 0);
    }
    sqlite3_reset(*find);
  }

  // 2. Found: move it to the top, nothing else changes, no trimming.
  if (existing) {
    auto touch = statement(kTouch);
    if (!touch) return std::unexpected(touch.error());
    sqlite3_bind_int64(*touch, 1, item.created_at);
    sqlite3_bind_int64(*touch, 2, *existing);
    const int rc = sqlite3_step(*touch);
    sqlite3_reset(*touch);
    if (rc != SQLITE_DONE) return std::unexpected(error_message());
    return *existing;
  }

  // 3. New content.
  auto insert = statement(kInsert);
  if (!insert) return std::unexpected(insert.error());
  bind_text(*insert, 1, to_string(item.content_type));
  bind_optional_text(*insert, 2, item.content_text);
  if (item.content_blob) {
    sqlite3_bind_blob64(*insert, 3, item.content_blob->data(), item.content_blob->size(), SQLITE_STATIC);
  } else {
    sqlite3_bind_null(*insert, 3);
  }
  bind_optional_text(*insert, 4, item.source_app);
  bind_text(*insert, 5, item.hash);
  sqlite3_bind_int64(*insert, 6, item.created_at);
  sqlite3_bind_int64(*insert, 7, item.byte_size);
  int rc = sqlite3_step(*insert);
  sqlite3_reset(*insert);
  sqlite3_clear_bindings(*insert);  // drop the reference to the caller's blob
  if (rc != SQLITE_DONE) return std::unexpected(error_message());

  // 4. The new id.
  const std::int64_t new_id = sqlite3_last_insert_rowid(db_);

  // 5. The history limit; missing or unreadable gives 200.
  std::int64_t limit = kDefaultMaxItems;
  if (auto max_items = statement(kMaxItems)) {
    if (sqlite3_step(*max_items) == SQLITE_ROW && sqlite3_column_type(*max_items, 0) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(*max_items, 0));
      const auto parsed =
          parse_i64(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(*max_items, 0))));
      if (parsed) limit = *parsed;
    }
    sqlite3_reset(*max_items);
  }

  // 6. Trim to the newest `limit` rows.
  auto trim = statement(kTrim);
  if (!trim) return std::unexpected(trim.error());
  sqlite3_bind_int64(*trim, 1, limit);
  rc = sqlite3_step(*trim);
  sqlite3_reset(*trim);
  if (rc != SQLITE_DONE) return std::unexpected(error_message());

  return new_id;
}

std::expected<std::vector<ClipboardItem>, std::string> Database::get_recent_without_blobs(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kRecent);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_bind_int64(*stmt, 1, limit);
  std::vector<ClipboardItem> items;
  while (true) {
    const int rc = sqlite3_step(*stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string message = error_message();
      sqlite3_reset(*stmt);
      return std::unexpected(message);
    }
    auto item = map_row(*stmt);
    if (!item) {
      sqlite3_reset(*stmt);
      return std::unexpected(item.error());
    }
    items.push_back(std::move(*item));
  }
  sqlite3_reset(*stmt);
  return items;
}

std::expected<std::optional<ClipboardItem>, std::string> Database::get_by_id(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kById);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_bind_int64(*stmt, 1, id);
  const int rc = sqlite3_step(*stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(*stmt);
    return std::optional<ClipboardItem>();
  }
  if (rc != SQLITE_ROW) {
    std::string message = error_message();
    sqlite3_reset(*stmt);
    return std::unexpected(message);
  }
  auto item = map_row(*stmt);
  sqlite3_reset(*stmt);
  if (!item) return std::unexpected(item.error());
  return std::optional<ClipboardItem>(std::move(*item));
}

std::expected<std::optional<std::int64_t>, std::string> Database::find_id_by_hash(std::string_view hash) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kFindByHash);
  if (!stmt) return std::unexpected(stmt.error());
  bind_text(*stmt, 1, hash);
  const int rc = sqlite3_step(*stmt);
  std::expected<std::optional<std::int64_t>, std::string> result = std::optional<std::int64_t>();
  if (rc == SQLITE_ROW) {
    auto id = read_i64(*stmt, 0);
    if (id) {
      result = std::optional<std::int64_t>(*id);
    } else {
      result = std::unexpected(id.error());
    }
  } else if (rc != SQLITE_DONE) {
    result = std::unexpected(error_message());
  }
  sqlite3_reset(*stmt);
  return result;
}

std::expected<bool, std::string> Database::update_text(std::int64_t id, std::string_view text,
                                                       std::string_view hash, std::int64_t byte_size) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kUpdateText);
  if (!stmt) return std::unexpected(stmt.error());
  bind_text(*stmt, 1, text);
  bind_text(*stmt, 2, hash);
  sqlite3_bind_int64(*stmt, 3, byte_size);
  sqlite3_bind_int64(*stmt, 4, id);
  const int rc = sqlite3_step(*stmt);
  sqlite3_reset(*stmt);
  if (rc != SQLITE_DONE) return std::unexpected(error_message());
  return sqlite3_changes64(db_) > 0;
}

std::expected<bool, std::string> Database::delete_by_id(std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kDeleteById);
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_bind_int64(*stmt, 1, id);
  const int rc = sqlite3_step(*stmt);
  sqlite3_reset(*stmt);
  if (rc != SQLITE_DONE) return std::unexpected(error_message());
  return sqlite3_changes64(db_) > 0;
}

std::expected<void, std::string> Database::delete_all() {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kDeleteAll);
  if (!stmt) return std::unexpected(stmt.error());
  const int rc = sqlite3_step(*stmt);
  sqlite3_reset(*stmt);
  if (rc != SQLITE_DONE) return std::unexpected(error_message());
  return {};
}

std::expected<std::optional<std::string>, std::string> Database::get_setting(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kGetSetting);
  if (!stmt) return std::unexpected(stmt.error());
  bind_text(*stmt, 1, key);
  const int rc = sqlite3_step(*stmt);
  std::expected<std::optional<std::string>, std::string> result = std::optional<std::string>();
  if (rc == SQLITE_ROW) {
    auto value = read_text(*stmt, 0);
    if (value) {
      result = std::optional<std::string>(std::move(*value));
    } else {
      result = std::unexpected(value.error());
    }
  } else if (rc != SQLITE_DONE) {
    result = std::unexpected(error_message());
  }
  sqlite3_reset(*stmt);
  return result;
}

std::expected<void, std::string> Database::set_setting(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kSetSetting);
  if (!stmt) return std::unexpected(stmt.error());
  bind_text(*stmt, 1, key);
  bind_text(*stmt, 2, value);
  const int rc = sqlite3_step(*stmt);
  sqlite3_reset(*stmt);
  if (rc != SQLITE_DONE) return std::unexpected(error_message());
  return {};
}

}  // namespace vemra
