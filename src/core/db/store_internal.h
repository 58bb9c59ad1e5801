#pragma once

// What the store's source files share and nobody else sees: the SQL of
// every statement, a write in progress, and SQLite's waits for a lock.
//
// The statements are cached by the address of their text
// (Database::statement), so each text is an inline array: one object, at
// one address, in every file that uses it.

#include <sqlite3.h>

#include <mutex>

#include "core/db/database.h"
#include "core/db/statement.h"

namespace vemra {

struct Database::Write {
  std::unique_lock<std::mutex> lock;
  Transaction transaction;
};

namespace store_sql {

// SQLite's own wait for a lock, with `mutex_` held: short, since reads of a
// WAL store wait only for a moment (a checkpoint) and writes wait for the
// write lock in begin_write(), outside `mutex_`.
inline constexpr int kBusyTimeoutMs = 50;
inline constexpr int kOpenBusyTimeoutMs = 5000;

inline constexpr char kCount[] = "SELECT count(*) FROM clipboard_items";
inline constexpr char kFindByHash[] = "SELECT id FROM clipboard_items WHERE hash = ?1";
inline constexpr char kTouch[] = "UPDATE clipboard_items SET created_at = ?1 WHERE id = ?2";
inline constexpr char kTouchSearchRow[] = "UPDATE item_search SET created_at = ?1 WHERE item_id = ?2";
inline constexpr char kInsert[] =
    "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
inline constexpr char kInsertWithId[] =
    "INSERT INTO clipboard_items (id, content_type, content_text, content_blob, source_app, hash, created_at,\n"
    "                             byte_size)\n"
    "                 VALUES (?8, ?1, ?2, ?3, ?4, ?5, ?6, ?7)";
inline constexpr char kExists[] = "SELECT 1 FROM clipboard_items WHERE id = ?1";
// Pinned entries neither count toward the limit nor go.
inline constexpr char kTrim[] =
    "DELETE FROM clipboard_items WHERE id IN (\n"
    "    SELECT id FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_pins)\n"
    "     ORDER BY created_at DESC, id DESC LIMIT -1 OFFSET ?1\n"
    ") RETURNING id";
inline constexpr char kRecent[] =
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
// Pinned entries first, in pin order, then the newest ?1 unpinned ones;
// at most ?4 rows in all (a negative ?4: no cap).
inline constexpr char kRecentBounded[] = VEMRA_BOUNDED_SELECT
    " WHERE c.id IN (SELECT item_id FROM item_pins\n"
    "                UNION ALL\n"
    "                SELECT id FROM (SELECT id FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_pins)\n"
    "                                 ORDER BY created_at DESC, id DESC LIMIT ?1))\n"
    " ORDER BY p.item_id IS NULL, p.position, created DESC, c.id DESC LIMIT ?4";
// The rows of the ids in the JSON array ?1, in no particular order.
inline constexpr char kBoundedByIds[] = VEMRA_BOUNDED_SELECT " WHERE c.id IN (SELECT value FROM json_each(?1))";
#undef VEMRA_BOUNDED_SELECT
inline constexpr char kPutSearchRow[] =
    "INSERT OR REPLACE INTO item_search (item_id, created_at, folded) VALUES (?1, ?2, ?3)";
inline constexpr char kPutSummaryRow[] =
    "INSERT OR REPLACE INTO item_summary (item_id, byte_size, hash, source_app, text_chars, head)\n"
    "                            VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
inline constexpr char kSourceAndTimeOf[] = "SELECT source_app, created_at FROM clipboard_items WHERE id = ?1";
// The entries without a search or summary row, each text cut to ?1
// characters, with its length when SQLite can count it (no NUL character).
inline constexpr char kMissingSearchRows[] =
    "SELECT id, CASE WHEN typeof(content_text) = 'text' AND instr(CAST(content_text AS BLOB), x'00') = 0\n"
    "                THEN substr(content_text, 1, ?1) ELSE content_text END,\n"
    "       CASE WHEN typeof(content_text) = 'text' AND instr(CAST(content_text AS BLOB), x'00') = 0\n"
    "            THEN length(content_text) END,\n"
    "       source_app, hash, created_at, byte_size\n"
    "  FROM clipboard_items\n"
    " WHERE id NOT IN (SELECT item_id FROM item_search) OR id NOT IN (SELECT item_id FROM item_summary)";
inline constexpr char kPin[] =
    "INSERT INTO item_pins (item_id, pinned_at, position)\n"
    "  SELECT ?1, ?2, coalesce((SELECT max(position) FROM item_pins), 0) + 1\n"
    "   WHERE EXISTS (SELECT 1 FROM clipboard_items WHERE id = ?1)\n"
    "  ON CONFLICT(item_id) DO NOTHING";
inline constexpr char kPutPin[] = "INSERT OR REPLACE INTO item_pins (item_id, pinned_at, position) VALUES (?1, ?2, ?3)";
inline constexpr char kUnpin[] = "DELETE FROM item_pins WHERE item_id = ?1";
inline constexpr char kGetPin[] = "SELECT pinned_at, position FROM item_pins WHERE item_id = ?1";
inline constexpr char kPinPositions[] = "SELECT item_id, position FROM item_pins";
inline constexpr char kById[] =
    "SELECT id, content_type, content_text, content_blob, source_app, hash, created_at, byte_size\n"
    "             FROM clipboard_items WHERE id = ?1";
inline constexpr char kText[] =
    "SELECT CASE WHEN ?2 IS NOT NULL AND typeof(content_text) = 'text'\n"
    "                 AND instr(CAST(content_text AS BLOB), x'00') = 0\n"
    "            THEN substr(content_text, 1, ?2) ELSE content_text END AS content_text\n"
    "  FROM clipboard_items WHERE id = ?1";
inline constexpr char kUpdateText[] =
    "UPDATE clipboard_items SET content_text = ?1, hash = ?2, byte_size = ?3 WHERE id = ?4";
inline constexpr char kDeleteById[] = "DELETE FROM clipboard_items WHERE id = ?1";
inline constexpr char kDeleteAll[] = "DELETE FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_pins)";
inline constexpr char kPutThumbnail[] =
    "INSERT INTO item_thumbnails (item_id, width, height, png)\n"
    "  SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM clipboard_items WHERE id = ?1)\n"
    "  ON CONFLICT(item_id) DO UPDATE SET width = excluded.width, height = excluded.height, png = excluded.png";
inline constexpr char kGetThumbnail[] = "SELECT width, height, png FROM item_thumbnails WHERE item_id = ?1";
inline constexpr char kGetSetting[] = "SELECT value FROM settings WHERE key = ?1";
inline constexpr char kSetSetting[] =
    "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = ?2";
inline constexpr char kAddDefaultSetting[] = "INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)";

}  // namespace store_sql
}  // namespace vemra
