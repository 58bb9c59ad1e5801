#pragma once

// A damaged store and the way forward from it: what a store file that does
// not open is, and its recovery into a new store, losing nothing that can
// still be read.

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vemra {

// What the file of a store that failed to open is, read without writing to
// it.
enum class StoreFileState {
  not_a_file,    // missing, or a directory: the open's own error stands
  not_sqlite,    // no SQLite header (another file, or a damaged first page)
  unreadable,    // a SQLite file whose list of tables cannot be read, or
                 // that has no history table: nothing to recover from
  newer_schema,  // written by a newer version: never touched
  intact,        // reads and checks as sound: the open failed for another reason
  damaged,       // a store whose list of tables reads, with damage elsewhere
};
StoreFileState inspect_store_file(const std::filesystem::path& path);

struct RecoveredStore {
  std::filesystem::path damaged_copy;  // where the original file is now
  std::int64_t entries = 0;            // the entries that came back
};

// Moves the store at `path` aside, its -wal and -shm files with it, to
// "<path>.damaged-YYYYMMDD-HHMMSS" (local time; "-2", "-3"... added when
// taken), leaving their bytes exactly as they were, and makes a new store
// at `path` with the normal schema holding every row of the known tables
// (entries with their ids, thumbnails, pins, settings) that SQLite can
// still read from a scratch copy of the damaged one: each table in rowid
// order, stepping past ranges of rows that cannot be read. The search and
// list rows are made again when the new store is opened. On failure the
// original is back at `path` when it could be moved back.
Outcome<RecoveredStore> recover_damaged_store(const std::filesystem::path& path);

}  // namespace vemra
