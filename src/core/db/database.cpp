#include "core/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/settings.h"
#include "core/db/statement.h"
#include "core/util/private_dirs.h"
#include "core/util/search_fold.h"

namespace vemra {
namespace {

// The seven columns of an entry's row, in the order of the INSERT statements
// (content_type, content_text, content_blob, source_app, hash, created_at,
// byte_size).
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

// The schema, one migration per version: kMigrations[n - 1] takes a store
// from version n - 1 to version n. Each runs in its own transaction together
// with the step of `user_version`. A migration is never changed once it has
// shipped; a later change to the schema is a new entry at the end.
constexpr std::array<const char*, 4> kMigrations = {
    // 1: the history and the settings. IF NOT EXISTS because a store written
    // before the schema had a version (user_version 0) already has them.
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
    ");\n",
    // 2: a small picture per entry, deleted with its entry (the connection
    // enforces foreign keys).
    "CREATE TABLE item_thumbnails (\n"
    "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
    "    width INTEGER NOT NULL,\n"
    "    height INTEGER NOT NULL,\n"
    "    png BLOB NOT NULL\n"
    ");\n",
    // 3: the folded text search looks in, and the pins; both go with their
    // entry. The search rows of the entries already stored are added when
    // the store is opened (folding is this program's, not SQL's).
    "CREATE TABLE item_search (\n"
    "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
    "    folded TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE item_pins (\n"
    "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
    "    pinned_at INTEGER NOT NULL,\n"
    "    position INTEGER NOT NULL\n"
    ");\n",
    // 4: each entry's small columns and the head of a long text in
    // `item_summary`, and its time beside its search text, so that listing
    // and searching never read through a large text or image: SQLite reads
    // a row's columns in order, and in `clipboard_items` the text and the
    // image come before the source, the digest, the time and the size. The
    // search text stays in a narrow table of its own, as a search reads
    // every row of it. Both are made again from the entries when the store
    // is opened.
    "DROP TABLE item_search;\n"
    "CREATE TABLE item_search (\n"
    "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    folded TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE item_summary (\n"
    "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
    "    byte_size INTEGER NOT NULL,\n"
    "    hash TEXT NOT NULL,\n"
    "    source_app TEXT,\n"
    "    text_chars INTEGER,\n"
    "    head TEXT\n"
    ");\n",
};
static_assert(kMigrations.size() == Database::kSchemaVersion);

constexpr const char* kCount = "SELECT count(*) FROM clipboard_items";
constexpr const char* kFindByHash = "SELECT id FROM clipboard_items WHERE hash = ?1";
constexpr const char* kTouch = "UPDATE clipboard_items SET created_at = ?1 WHERE id = ?2";
constexpr const char* kTouchSearchRow = "UPDATE item_search SET created_at = ?1 WHERE item_id = ?2";
constexpr const char* kInsert =
    "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kInsertWithId =
    "INSERT INTO clipboard_items (id, content_type, content_text, content_blob, source_app, hash, created_at,\n"
    "                             byte_size)\n"
    "                 VALUES (?8, ?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kExists = "SELECT 1 FROM clipboard_items WHERE id = ?1";
// Pinned entries neither count toward the limit nor go.
constexpr const char* kTrim =
    "DELETE FROM clipboard_items WHERE id IN (\n"
    "    SELECT id FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_pins)\n"
    "     ORDER BY created_at DESC, id DESC LIMIT -1 OFFSET ?1\n"
    ")";
constexpr const char* kRecent =
    "SELECT id, content_type, content_text, NULL, source_app, hash, created_at, byte_size\n"
    "             FROM clipboard_items ORDER BY created_at DESC LIMIT ?1";
// The columns of a bounded list row. The small columns come from the
// entry's summary and search rows when it has them (see the migration of
// version 4). So does the text when it is longer than kHeadChars (?3)
// characters and no more than that is asked for (?2); such a head is cut by
// map_bounded_row. Otherwise SQLite cuts and counts the text by characters,
// but it stops at the first NUL character, which is an ordinary character
// of a clipboard text. So only a text without NUL is cut here; the rare
// text with NUL comes back whole and is cut by fit_text. Another storage
// type is passed through whole too, so that the row mapping reports it as
// it does for the full list. The entry's time is read from the search row
// too: ordering by the entry's own column would read through its text.
#define VEMRA_BOUNDED_SELECT                                                                                      \
  "SELECT c.id, c.content_type,\n"                                                                                \
  "       CASE WHEN m.head IS NOT NULL AND ?2 <= ?3 THEN m.head\n"                                                \
  "            WHEN typeof(c.content_text) = 'text' AND instr(CAST(c.content_text AS BLOB), x'00') = 0\n"         \
  "            THEN substr(c.content_text, 1, ?2) ELSE c.content_text END AS content_text,\n"                     \
  "       NULL, CASE WHEN m.item_id IS NULL THEN c.source_app ELSE m.source_app END,\n"                           \
  "       coalesce(m.hash, c.hash), coalesce(s.created_at, c.created_at) AS created,\n"                           \
  "       coalesce(m.byte_size, c.byte_size),\n"                                                                  \
  "       CASE WHEN m.item_id IS NOT NULL THEN m.text_chars\n"                                                    \
  "            WHEN typeof(c.content_text) = 'text' AND instr(CAST(c.content_text AS BLOB), x'00') = 0\n"         \
  "            THEN length(c.content_text) END AS text_chars,\n"                                                  \
  "       p.item_id IS NOT NULL AS pinned\n"                                                                      \
  "  FROM clipboard_items c LEFT JOIN item_summary m ON m.item_id = c.id LEFT JOIN item_search s ON s.item_id = " \
  "c.id\n"                                                                                                        \
  "       LEFT JOIN item_pins p ON p.item_id = c.id\n"
// Pinned entries first, in pin order, then the newest ?1 unpinned ones.
constexpr const char* kRecentBounded = VEMRA_BOUNDED_SELECT
    " WHERE c.id IN (SELECT item_id FROM item_pins\n"
    "                UNION ALL\n"
    "                SELECT id FROM (SELECT id FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_pins)\n"
    "                                 ORDER BY created_at DESC, id DESC LIMIT ?1))\n"
    " ORDER BY p.item_id IS NULL, p.position, created DESC, c.id DESC";
// The rows of the ids in the JSON array ?1, in no particular order.
constexpr const char* kBoundedByIds = VEMRA_BOUNDED_SELECT " WHERE c.id IN (SELECT value FROM json_each(?1))";
#undef VEMRA_BOUNDED_SELECT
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
constexpr const char* kPutSearchRow =
    "INSERT OR REPLACE INTO item_search (item_id, created_at, folded) VALUES (?1, ?2, ?3)";
constexpr const char* kPutSummaryRow =
    "INSERT OR REPLACE INTO item_summary (item_id, byte_size, hash, source_app, text_chars, head)\n"
    "                            VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kSourceAndTimeOf = "SELECT source_app, created_at FROM clipboard_items WHERE id = ?1";
// The entries without a search or summary row, each text cut to ?1
// characters, with its length when SQLite can count it (no NUL character).
constexpr const char* kMissingSearchRows =
    "SELECT id, CASE WHEN typeof(content_text) = 'text' AND instr(CAST(content_text AS BLOB), x'00') = 0\n"
    "                THEN substr(content_text, 1, ?1) ELSE content_text END,\n"
    "       CASE WHEN typeof(content_text) = 'text' AND instr(CAST(content_text AS BLOB), x'00') = 0\n"
    "            THEN length(content_text) END,\n"
    "       source_app, hash, created_at, byte_size\n"
    "  FROM clipboard_items\n"
    " WHERE id NOT IN (SELECT item_id FROM item_search) OR id NOT IN (SELECT item_id FROM item_summary)";
constexpr const char* kPin =
    "INSERT INTO item_pins (item_id, pinned_at, position)\n"
    "  SELECT ?1, ?2, coalesce((SELECT max(position) FROM item_pins), 0) + 1\n"
    "   WHERE EXISTS (SELECT 1 FROM clipboard_items WHERE id = ?1)\n"
    "  ON CONFLICT(item_id) DO NOTHING";
constexpr const char* kPutPin = "INSERT OR REPLACE INTO item_pins (item_id, pinned_at, position) VALUES (?1, ?2, ?3)";
constexpr const char* kUnpin = "DELETE FROM item_pins WHERE item_id = ?1";
constexpr const char* kGetPin = "SELECT pinned_at, position FROM item_pins WHERE item_id = ?1";
constexpr const char* kPinPositions = "SELECT item_id, position FROM item_pins";
constexpr const char* kById =
    "SELECT id, content_type, content_text, content_blob, source_app, hash, created_at, byte_size\n"
    "             FROM clipboard_items WHERE id = ?1";
constexpr const char* kText =
    "SELECT CASE WHEN ?2 IS NOT NULL AND typeof(content_text) = 'text'\n"
    "                 AND instr(CAST(content_text AS BLOB), x'00') = 0\n"
    "            THEN substr(content_text, 1, ?2) ELSE content_text END AS content_text\n"
    "  FROM clipboard_items WHERE id = ?1";
constexpr const char* kUpdateText =
    "UPDATE clipboard_items SET content_text = ?1, hash = ?2, byte_size = ?3 WHERE id = ?4";
constexpr const char* kDeleteById = "DELETE FROM clipboard_items WHERE id = ?1";
constexpr const char* kDeleteAll = "DELETE FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_pins)";
constexpr const char* kPutThumbnail =
    "INSERT INTO item_thumbnails (item_id, width, height, png)\n"
    "  SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM clipboard_items WHERE id = ?1)\n"
    "  ON CONFLICT(item_id) DO UPDATE SET width = excluded.width, height = excluded.height, png = excluded.png";
constexpr const char* kGetThumbnail = "SELECT width, height, png FROM item_thumbnails WHERE item_id = ?1";
constexpr const char* kGetSetting = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* kSetSetting =
    "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = ?2";
constexpr const char* kAddDefaultSetting = "INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)";

// SQLite's own wait for a lock, with `mutex_` held: short, since reads of a
// WAL store wait only for a moment (a checkpoint) and writes wait for the
// write lock in begin_write(), outside `mutex_`.
constexpr int kBusyTimeoutMs = 50;
constexpr int kOpenBusyTimeoutMs = 5000;

// Maps one row of the reading statements; column 3 is the image bytes
// (selected as NULL by the history lists).
std::expected<ClipboardItem, std::string> map_row(const Statement& row) {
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

// For a text that SQLite did not cut (it holds a NUL character): cuts it to
// its first `max_chars` characters and returns its length in characters.
// Stored text is valid UTF-8, so each byte that is not a continuation byte
// starts a character.
std::int64_t fit_text(std::string& text, std::int64_t max_chars) {
  std::int64_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) cut = std::min(cut, i);
    ++chars;
  }
  text.resize(cut);
  return chars;
}

bool holds_nul(const std::optional<std::string>& text) { return text && text->find('\0') != std::string::npos; }

// The first `max_chars` characters of `text` (valid UTF-8).
std::string_view first_chars(std::string_view text, std::int64_t max_chars) {
  std::int64_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// The search row of an entry: its folded text (the first kSearchedChars
// characters), a line feed, its folded source. No search word holds a line
// feed, so a word is found in the text or in the source, never across.
std::string search_text(std::optional<std::string_view> text, const std::optional<std::string>& source) {
  std::string folded;
  if (text) append_folded(first_chars(*text, Database::kSearchedChars), folded);
  folded.push_back('\n');
  if (source) append_folded(*source, folded);
  return folded;
}

// The length of a valid UTF-8 text in characters.
std::int64_t count_chars(std::string_view text) {
  std::int64_t chars = 0;
  for (char byte : text) chars += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return chars;
}

}  // namespace

// An entry's search and summary rows (see the migration of version 4).
struct SearchRow {
  std::int64_t created_at = 0;
  std::int64_t byte_size = 0;
  std::string hash;
  std::optional<std::string> source_app;
  std::optional<std::int64_t> text_chars;  // nothing when the entry has no text
  std::optional<std::string> head;         // only for a text longer than kHeadChars characters
  std::string folded;
};

namespace {

// The search row of an entry whose text is `text`: whole, or at least its
// first kSearchedChars characters when `known_chars` gives the whole
// length.
SearchRow make_search_row(std::optional<std::string_view> text, std::optional<std::int64_t> known_chars,
                          const std::optional<std::string>& source, std::string hash, std::int64_t created_at,
                          std::int64_t byte_size) {
  SearchRow row;
  row.created_at = created_at;
  row.byte_size = byte_size;
  row.hash = std::move(hash);
  row.source_app = source;
  if (text) {
    row.text_chars = known_chars ? *known_chars : count_chars(*text);
    if (*row.text_chars > Database::kHeadChars) row.head = std::string(first_chars(*text, Database::kHeadChars));
  }
  row.folded = search_text(text, source);
  return row;
}

SearchRow make_search_row(const ClipboardItem& item) {
  std::optional<std::string_view> text;
  if (item.content_text) text = *item.content_text;
  return make_search_row(text, std::nullopt, item.source_app, item.hash, item.created_at, item.byte_size);
}

// Maps a bounded list row (VEMRA_BOUNDED_SELECT's columns) cut to
// `max_chars`.
std::expected<BoundedItem, std::string> map_bounded_row(const Statement& row, std::int64_t max_chars) {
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

// Every row of `stmt`, mapped by `map`; the first failure fails the whole
// call.
template <typename Map>
auto collect_rows(Statement& stmt, Map map)
    -> std::expected<std::vector<typename std::invoke_result_t<Map, const Statement&>::value_type>, std::string> {
  std::vector<typename std::invoke_result_t<Map, const Statement&>::value_type> rows;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return rows;
    auto mapped = map(stmt);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    rows.push_back(std::move(*mapped));
  }
}

// holds(text, word): whether `word` occurs in `text`, as bytes. Both are
// folded UTF-8, where a byte match is a character match. SQLite's own
// instr() calls a comparison at every character; a byte search with
// std::string_view::find is several times faster over a whole history.
void holds_function(sqlite3_context* context, int, sqlite3_value** values) {
  const void* text = sqlite3_value_blob(values[0]);
  const int text_bytes = sqlite3_value_bytes(values[0]);
  const void* word = sqlite3_value_blob(values[1]);
  const int word_bytes = sqlite3_value_bytes(values[1]);
  if (word_bytes == 0) {
    sqlite3_result_int(context, 1);
    return;
  }
  if (!text || !word) {
    sqlite3_result_int(context, 0);
    return;
  }
  const std::string_view haystack(static_cast<const char*>(text), static_cast<std::size_t>(text_bytes));
  const std::string_view needle(static_cast<const char*>(word), static_cast<std::size_t>(word_bytes));
  sqlite3_result_int(context, haystack.find(needle) != std::string_view::npos);
}

std::expected<void, std::string> add_functions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "holds", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 holds_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  return {};
}

std::expected<int, std::string> read_user_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db)));
  }
  std::expected<int, std::string> version = 0;
  {
    Statement stmt(db, raw);
    auto row = stmt.step();
    if (!row) {
      version = std::unexpected(std::move(row.error()));
    } else if (*row) {
      version = sqlite3_column_int(raw, 0);
    }
  }
  sqlite3_finalize(raw);
  return version;
}

std::string newer_schema_message(int found) {
  return "The database was written by a newer version of Vemra (schema " + std::to_string(found) +
         "; this version reads up to " + std::to_string(Database::kSchemaVersion) + ")";
}

// Runs the migrations after `version`, each with its step of user_version
// in one transaction. The version is read again inside each transaction:
// another process opening the same file at the same moment may have done
// the step already.
std::expected<void, std::string> migrate(sqlite3* db, int version) {
  while (version < Database::kSchemaVersion) {
    auto transaction = Transaction::begin(db);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto current = read_user_version(db);
    if (!current) return std::unexpected(std::move(current.error()));
    if (*current > Database::kSchemaVersion) return std::unexpected(newer_schema_message(*current));
    if (*current == version) {
      const std::string step = std::string(kMigrations[static_cast<std::size_t>(version)]) +
                               "PRAGMA user_version = " + std::to_string(version + 1) + ";";
      if (auto ran = exec_batch(db, step.c_str()); !ran) return ran;
    }
    if (auto committed = transaction->commit(); !committed) return committed;
    auto after = read_user_version(db);
    if (!after) return std::unexpected(std::move(after.error()));
    version = *after;
  }
  return {};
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
  if (*version > kSchemaVersion) return std::unexpected(newer_schema_message(*version));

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
  if (auto set = exec_batch(raw,
                            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                            "PRAGMA secure_delete=ON;");
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto migrated = migrate(raw, *version); !migrated) return std::unexpected(std::move(migrated.error()));
  if (auto added = db->insert_default_settings(); !added) return std::unexpected(std::move(added.error()));
  if (auto filled = db->fill_search_rows(); !filled) return std::unexpected(std::move(filled.error()));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  db->path_ = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    db->file_device_ = info.st_dev;
    db->file_inode_ = info.st_ino;
  }
  return db;
}

std::expected<std::shared_ptr<Database>, std::string> Database::open_read_only(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected("There is no history store at " + path.string() + " (" + std::strerror(errno) + ")");
  }
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return std::unexpected(message);
  }
  std::shared_ptr<Database> db(new Database(raw));
  sqlite3_extended_result_codes(raw, 1);
  if (auto added = add_functions(raw); !added) return std::unexpected(std::move(added.error()));
  sqlite3_busy_timeout(raw, kOpenBusyTimeoutMs);
  if (auto set = exec_batch(raw, "PRAGMA query_only=ON;"); !set) return std::unexpected(std::move(set.error()));
  auto version = read_user_version(raw);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version > kSchemaVersion) return std::unexpected(newer_schema_message(*version));
  if (*version < kSchemaVersion) {
    return std::unexpected("The history store " + path.string() + " was written by an older version of Vemra (schema " +
                           std::to_string(*version) + "; this version reads " + std::to_string(kSchemaVersion) +
                           "); start Vemra once to bring it up to date");
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // `path_` stays empty: a read-only connection never creates a store again.
  return db;
}

std::expected<std::int64_t, std::string> Database::count_items() {
  std::lock_guard lock(mutex_);
  auto stmt = statement(kCount);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::int64_t{0};
  return stmt->int64(0);
}

std::expected<void, std::string> Database::keep_file_present() {
  if (path_.empty()) return {};
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && info.st_dev == file_device_ && info.st_ino == file_inode_) return {};

  // Removed (or replaced by another file): start again at the same path.
  // The connection to the old file is closed when `fresh` goes.
  const std::string where = path_.parent_path().string();
  if (auto made = create_private_directories(path_.parent_path()); !made) {
    return std::unexpected("the data directory " + where + " was removed and cannot be created again: " + made.error());
  }
  auto fresh = Database::open(path_);
  if (!fresh)
    return std::unexpected("the history store " + path_.string() +
                           " was removed and cannot be created again: " + fresh.error());
  std::swap(db_, (*fresh)->db_);
  std::swap(statements_, (*fresh)->statements_);
  file_device_ = (*fresh)->file_device_;
  file_inode_ = (*fresh)->file_inode_;
  std::fprintf(stderr, "Vemra: the history store %s was removed while running; created it again, empty\n",
               path_.c_str());
  return {};
}

struct Database::Write {
  std::unique_lock<std::mutex> lock;
  Transaction transaction;
};

std::expected<Database::Write, std::string> Database::begin_write() {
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
    if (now >= deadline) return std::unexpected(std::string(kStoreBusyMessage));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void Database::scrub_log() {
  // TRUNCATE waits for readers of older snapshots through the busy handler;
  // another process reading the file (a backup) would hold a removal up
  // for the whole busy timeout. Without waiting, the checkpoint copies what
  // it can now; the rest follows at the next removal or when the
  // connection closes.
  sqlite3_busy_timeout(db_, 0);
  (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

std::expected<void, std::string> Database::put_search_row(std::int64_t id, const SearchRow& row) {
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

std::expected<Statement, std::string> Database::statement(const char* sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return Statement(db_, it->second);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  statements_.emplace(sql, stmt);
  return Statement(db_, stmt);
}

std::expected<void, std::string> Database::insert_default_settings() {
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

std::expected<std::int64_t, std::string> Database::insert_or_update(const ClipboardItem& item,
                                                                    const Thumbnail* thumbnail) {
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
    return *existing;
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
  bool trimmed = false;
  if (limit >= 0) {
    auto trim = statement(kTrim);
    if (!trim) return std::unexpected(std::move(trim.error()));
    trim->bind_int64(1, limit);
    if (auto ran = trim->run(); !ran) return std::unexpected(std::move(ran.error()));
    trimmed = sqlite3_changes64(db_) > 0;
  }

  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  if (trimmed) scrub_log();
  return new_id;
}

std::expected<std::vector<ClipboardItem>, std::string> Database::get_recent_without_blobs(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
  auto stmt = statement(kRecent);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, limit);
  return collect_rows(*stmt, map_row);
}

std::expected<std::vector<BoundedItem>, std::string> Database::get_recent_bounded(std::int64_t limit,
                                                                                  std::int64_t max_chars) {
  std::lock_guard lock(mutex_);
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
  auto stmt = statement(kRecentBounded);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // SQLite's substr() overflows on a count near the largest integer.
  max_chars = std::clamp<std::int64_t>(max_chars, 0, std::numeric_limits<std::int32_t>::max());
  stmt->bind_int64(1, limit);
  stmt->bind_int64(2, max_chars);
  stmt->bind_int64(3, kHeadChars);
  return collect_rows(*stmt, [max_chars](const Statement& row) { return map_bounded_row(row, max_chars); });
}

std::expected<SearchHits, std::string> Database::search(const std::vector<std::string>& folded_words,
                                                        std::int64_t limit, std::int64_t max_chars) {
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

std::expected<bool, std::string> Database::pin(std::int64_t id, std::int64_t pinned_at) {
  return change_pin(id, pinned_at);
}

std::expected<bool, std::string> Database::unpin(std::int64_t id) { return change_pin(id, std::nullopt); }

// Pins (with `pinned_at`) or unpins an existing entry in one write; false
// when no entry has that id.
std::expected<bool, std::string> Database::change_pin(std::int64_t id, std::optional<std::int64_t> pinned_at) {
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

std::expected<std::optional<Pin>, std::string> Database::get_pin(std::int64_t id) {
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

std::expected<void, std::string> Database::fill_search_rows() {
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
    auto rows = collect_rows(*stmt, [](const Statement& row) -> std::expected<Missing, std::string> {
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

std::expected<std::optional<ClipboardItem>, std::string> Database::get_by_id(std::int64_t id) {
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

std::expected<std::optional<std::string>, std::string> Database::get_text(std::int64_t id,
                                                                          std::optional<std::int64_t> max_chars) {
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

std::expected<std::optional<std::int64_t>, std::string> Database::find_id_by_hash(std::string_view hash) {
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

std::expected<bool, std::string> Database::update_text(std::int64_t id, std::string_view text, std::string_view hash,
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

std::expected<bool, std::string> Database::delete_by_id(std::int64_t id) {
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

std::expected<std::optional<RemovedItem>, std::string> Database::take_by_id(std::int64_t id) {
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

std::expected<std::int64_t, std::string> Database::restore(const RemovedItem& removed) {
  const ClipboardItem& item = removed.item;
  const SearchRow searched = make_search_row(item);
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));

  auto put_pin = [this](std::int64_t id, const Pin& pin) -> std::expected<void, std::string> {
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

std::expected<void, std::string> Database::delete_all() {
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

std::expected<bool, std::string> Database::put_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
                                                         std::span<const std::uint8_t> png) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  auto changed = write_thumbnail(id, width, height, png);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return *changed;
}

std::expected<bool, std::string> Database::write_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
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

std::expected<std::optional<Thumbnail>, std::string> Database::get_thumbnail(std::int64_t id) {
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

std::expected<std::optional<std::string>, std::string> Database::get_setting(std::string_view key) {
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

std::expected<void, std::string> Database::set_setting(std::string_view key, std::string_view value) {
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
