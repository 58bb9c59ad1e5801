// The store's entries, pins, thumbnails and settings: each change one
// write, each removal followed by emptying the log (database_scrub.cpp).
// Opening the file and telling it apart from a replacement are in
// database_file.cpp.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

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

// The cache is keyed by the address of `sql`, not by its characters, so callers pass the named
// constants: a text built in a temporary buffer would miss the cache, or find another statement
// once its address is used again. Two uses of one constant share a single sqlite3_stmt, so the
// first must be finished with before the second binds its own values.
Outcome<Statement> Database::statement(const char* sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return Statement(db_, it->second);
  sqlite3_stmt* stmt = nullptr;
  // The -1 lets SQLite read `sql` up to its terminating NUL. SQLITE_PREPARE_PERSISTENT tells it
  // that the statement will be kept for long and run many times, which is what the cache does with
  // it.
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
  // One transaction spans the whole loop, so a failure at a later key leaves none of the earlier
  // rows behind. After the first round the statement comes from the cache and only its two values
  // change.
  for (const SettingSpec& spec : all_settings()) {
    // A setting without a default row stays absent until it is first stored; until then
    // get_setting answers nothing for it.
    if (!spec.default_row) continue;
    auto add = statement(kAddDefaultSetting);
    if (!add) return std::unexpected(std::move(add.error()));
    add->bind_text(1, spec.key);
    add->bind_text(2, spec.fallback);
    if (auto ran = add->run(); !ran) return ran;
  }
  return transaction->commit();
}

// Runs store() and keeps only the id; a caller that must know whether the row was moved or which
// entries were trimmed calls store() itself.
Outcome<std::int64_t> Database::insert_or_update(const ClipboardItem& item, const Thumbnail* thumbnail) {
  auto stored = store(item, thumbnail);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return stored->id;
}

// Looks the content up by hash, then either moves the existing row to the new time or inserts,
// indexes and trims, all in one write transaction. Each early error return leaves before the
// commit, so no half-stored entry remains.
Outcome<Database::Stored> Database::store(const ClipboardItem& item, const Thumbnail* thumbnail) {
  // Folded before the lock: a long text takes a few milliseconds.
  const SearchRow searched = make_search_row(item);
  // `write` holds `mutex_` until the method returns. The mutex is not recursive, so everything
  // below goes through statement() and the private helpers; calling a public method such as
  // get_setting or put_thumbnail here would lock it a second time.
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
    // Lists and searches take an entry's time from its search row, not from the entry, so the copy
    // gets the same created_at in the same transaction. With only the first update the entry would
    // keep its old place in the list.
    auto touch_row = statement(kTouchSearchRow);
    if (!touch_row) return std::unexpected(std::move(touch_row.error()));
    touch_row->bind_int64(1, item.created_at);
    touch_row->bind_int64(2, *existing);
    if (auto ran = touch_row->run(); !ran) return std::unexpected(std::move(ran.error()));
    if (thumbnail) {
      // `!put` tests for an error, not for the bool inside it: the row was found above under the
      // same transaction, so the "no such entry" answer needs no handling.
      if (auto put = write_thumbnail(*existing, thumbnail->width, thumbnail->height, thumbnail->png); !put)
        return std::unexpected(std::move(put.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    // True marks a moved row, and the trimmed list is empty because moving a row does not make the
    // history longer.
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
  // `new_id` is read before this call because sqlite3_last_insert_rowid follows the connection's
  // latest insert, and writing further rows may change it.
  if (auto put = put_search_row(new_id, searched); !put) return std::unexpected(std::move(put.error()));
  if (thumbnail) {
    if (auto put = write_thumbnail(new_id, thumbnail->width, thumbnail->height, thumbnail->png); !put)
      return std::unexpected(std::move(put.error()));
  }

  // 5. The history limit; missing or unreadable gives the default.
  std::optional<std::string> stored_limit;
  // A failure here does not lose the copied entry: `stored_limit` just stays empty, and
  // max_items_from_text then answers the default of 200.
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
    // The trim statement yields one row per removed entry, with its id in column 0. With a limit
    // of 200 and 200 unpinned entries before the insert, 201 stand here, so one id comes back;
    // with 150 before it, the list is empty.
    auto trimmed = collect_rows(*trim, [](const Statement& row) { return row.int64(0); });
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
    stored.trimmed = std::move(*trimmed);
  }

  if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
  // Comes after the commit because SQLite cannot checkpoint the log inside an open write
  // transaction. `write` still holds `mutex_`, which scrub_log requires. Without a trim nothing
  // was removed, and the checkpoint is spared.
  if (!stored.trimmed.empty()) scrub_log();
  return stored;
}

Outcome<std::vector<ClipboardItem>> Database::get_recent_without_blobs(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  // A list checks the file first, so that a removed store is created again, or a replaced one
  // reported, instead of rows being read from a file that no longer has its name. The lookups of a
  // single entry below go without this check.
  if (auto present = keep_file_present(); !present) return std::unexpected(std::move(present.error()));
  auto stmt = statement(kRecent);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, limit);
  return collect_rows(*stmt, map_row);
}

Outcome<bool> Database::pin(std::int64_t id, std::int64_t pinned_at) { return change_pin(id, pinned_at); }

// The empty time is what makes change_pin remove the pin instead of adding one.
Outcome<bool> Database::unpin(std::int64_t id) { return change_pin(id, std::nullopt); }

// Pins (with `pinned_at`) or unpins an existing entry in one write; false
// when no entry has that id.
Outcome<bool> Database::change_pin(std::int64_t id, std::optional<std::int64_t> pinned_at) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  // The entry is looked up first because the count of changed rows could not answer the question:
  // pinning an entry already pinned, or unpinning one without a pin, changes nothing although the
  // entry exists.
  auto exists = statement(kExists);
  if (!exists) return std::unexpected(std::move(exists.error()));
  exists->bind_int64(1, id);
  auto row = exists->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return false;
  // Tests whether a time was given, not its value, so a `pinned_at` of 0 still pins.
  auto stmt = statement(pinned_at ? kPin : kUnpin);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  if (pinned_at) stmt->bind_int64(2, *pinned_at);
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return true;
}

// Answers one of three things: an error, an empty optional when the entry has no pin or does not
// exist, or the pin. The two empty cases are not told apart.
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
  // map_row reads the columns of the row the statement stands on, so it runs before the statement
  // is stepped again or dropped.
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
    // The corrected count replaces the argument because it is used twice, by the SQL and by
    // fit_text below: -5 becomes 0 for both.
    max_chars = std::max<std::int64_t>(*max_chars, 0);
    stmt->bind_int64(2, *max_chars);
  } else {
    // NULL stands for "no limit" and gives the whole text, unlike 0, which gives an empty one.
    stmt->bind_null(2);
  }
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto text = stmt->optional_text(0);
  // SQLite's text functions do not count dependably across a NUL character inside a text, so a
  // text holding one is cut again here. `text` has two layers, the Outcome and the optional;
  // `**text` relies on holds_nul being true only when a string is there.
  if (text && max_chars && holds_nul(*text)) fit_text(**text, *max_chars);
  return text;
}

// Uses the same lookup as store(), but returns a failure to the caller instead of treating it as
// "not found".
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
    // The search and summary rows are written whole, so the source and time, which an edit does
    // not change, are read back from the entry. This is also why the text is folded with the lock
    // held here, while store() folds before taking it.
    auto entry = statement(kSourceAndTimeOf);
    if (!entry) return std::unexpected(std::move(entry.error()));
    entry->bind_int64(1, id);
    auto row = entry->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // Leaves before anything is written, so an unknown id gets no search row of its own.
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
  // The count covers only the latest finished INSERT, UPDATE or DELETE, so it is read right after
  // the update; the search rows were written earlier and do not disturb it.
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
  // Rows removed through foreign keys are not counted by SQLite, so this reflects the entry alone:
  // 1 when it existed, 0 for an unknown id. In the second case nothing is scrubbed.
  const bool deleted = sqlite3_changes64(db_) > 0;
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  if (deleted) scrub_log();
  return deleted;
}

// Collects the entry, its thumbnail and its pin before deleting, because the dependent rows go
// with the entry. Reading and deleting share one write transaction, so no other program can change
// the entry in between and what is returned is what was removed.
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
      // A thumbnail whose columns cannot be read is left out and the removal goes on; only a
      // failing step ends the call. The pin below is handled the same way.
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
  // Needs no check of the changed count: the entry was found above in this same transaction, so
  // the delete had a row to remove.
  scrub_log();
  return std::optional<RemovedItem>(std::move(removed));
}

Outcome<std::int64_t> Database::restore(const RemovedItem& removed) {
  const ClipboardItem& item = removed.item;
  const SearchRow searched = make_search_row(item);
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));

  // Writes the pin with the position it had, so the entry returns to its former place among the
  // pins; pin() would put it after all others. It takes no lock, and is called only while `write`
  // is held.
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
    // Unlike in store(), a failed lookup ends the call, so that content which may already be there
    // is not inserted a second time.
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
      // An entry pinned meanwhile keeps its own time and position; the removed pin is used only
      // when there is none.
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
    // The old id is used again only when it is positive and no row has it. Entry 42, removed and
    // put back, is 42 again; if 42 is taken, or the item carries id 0, the plain insert lets
    // SQLite choose.
    id_free = item.id > 0 && !*row;
  }
  {
    auto insert = statement(id_free ? kInsertWithId : kInsert);
    if (!insert) return std::unexpected(std::move(insert.error()));
    bind_item_columns(*insert, item);
    // Only kInsertWithId has this eighth parameter; the item's columns take the ones before it.
    if (id_free) insert->bind_int64(8, item.id);
    if (auto ran = insert->run(); !ran) return std::unexpected(std::move(ran.error()));
  }
  // Gives the right id for both statements, since SQLite also records a rowid that was set
  // explicitly.
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  // The entry's row must exist before the rows that belong to it: the search rows refer to it by
  // foreign key, and the thumbnail and pin are stored under the id that was just settled.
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
  // The transaction has to end here because SQLite refuses VACUUM inside one. It also means that
  // the deletion stands whatever the compaction does.
  if (auto committed = write->transaction.commit(); !committed) return committed;
  // The history is gone; the file should not keep its size. VACUUM rebuilds
  // the store from what is left (the settings, a few pages), which after a
  // clear takes milliseconds. It cannot run while another process reads
  // the file; the rows are deleted and zeroed all the same, so its failure
  // is not the caller's. `mutex_` is still held (by `write`).
  (void)exec_batch(db_, "VACUUM");
  // Runs after VACUUM because in write-ahead mode the rebuilt pages go to the log first; this
  // checkpoint brings them into the store file, which only then shrinks, and empties the log.
  scrub_log();
  return {};
}

Outcome<bool> Database::put_thumbnail(std::int64_t id, std::int64_t width, std::int64_t height,
                                      std::span<const std::uint8_t> png) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  // Adds the lock and the transaction around write_thumbnail. An unknown id is not an error: the
  // empty transaction is committed and false is returned.
  auto changed = write_thumbnail(id, width, height, png);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (auto committed = write->transaction.commit(); !committed) return std::unexpected(std::move(committed.error()));
  return *changed;
}

// Takes neither lock nor transaction, so that store() can write the thumbnail within its own write
// and have it undone together with the entry on failure.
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
  // Here an unreadable column is returned as an error, where take_by_id would leave the thumbnail
  // out. The column order (width, height, image bytes) is that of kGetThumbnail, which both
  // methods share.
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
  // A missing row gives an empty optional, which differs from a row that holds an empty text.
  if (!*row) return std::optional<std::string>();
  auto value = stmt->text(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

// Stores whatever it is given: the check of keys and values and the switching of recording belong
// to the set_setting command, so a direct caller must do its own checking.
Outcome<void> Database::set_setting(std::string_view key, std::string_view value) {
  auto write = begin_write();
  if (!write) return std::unexpected(std::move(write.error()));
  auto stmt = statement(kSetSetting);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_text(1, key);
  stmt->bind_text(2, value);
  if (auto ran = stmt->run(); !ran) return ran;
  // The commit's outcome is the method's own, so a value counts as stored only once the commit has
  // succeeded.
  return write->transaction.commit();
}

}  // namespace vemra
