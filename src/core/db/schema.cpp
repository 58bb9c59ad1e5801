#include "core/db/schema.h"

#include <sqlite3.h>

#include <array>
#include <string_view>
#include <utility>

#include "core/db/database.h"
#include "core/db/statement.h"

namespace vemra::store_schema {
namespace {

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

}  // namespace

Outcome<void> add_functions(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "holds", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 holds_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error(db));
  }
  return {};
}

Outcome<int> read_user_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error(db));
  }
  Outcome<int> version = 0;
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

Error newer_schema_error(int found) {
  return Error{ErrorKind::io, "The database was written by a newer version of Vemra (schema " + std::to_string(found) +
                                  "; this version reads up to " + std::to_string(Database::kSchemaVersion) + ")"};
}

Outcome<void> migrate(sqlite3* db, int version) {
  while (version < Database::kSchemaVersion) {
    auto transaction = Transaction::begin(db);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto current = read_user_version(db);
    if (!current) return std::unexpected(std::move(current.error()));
    if (*current > Database::kSchemaVersion) return std::unexpected(newer_schema_error(*current));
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

}  // namespace vemra::store_schema
