#pragma once

// The store's two SQLite helpers: one use of a prepared statement, and one
// write transaction. Internal to the db module.
//
// Thread rules: both belong to the thread that holds the store's lock for
// the connection; neither outlives that hold.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vemra {

// The kind of an SQLite result code (primary or extended): busy for a lock
// another connection holds (SQLITE_BUSY, SQLITE_LOCKED), too_large for a
// value over SQLite's limits (SQLITE_TOOBIG), invalid_argument for a value
// the schema or the call refuses (SQLITE_CONSTRAINT, SQLITE_MISMATCH,
// SQLITE_RANGE, SQLITE_MISUSE), io for everything else (SQLITE_FULL,
// SQLITE_IOERR, SQLITE_CANTOPEN, SQLITE_READONLY, a damaged file, ...).
ErrorKind sqlite_error_kind(int code);

// SQLite's message for the connection's last failure, with the kind of
// its result code.
Error sqlite_error(sqlite3* db);

// One use of a prepared statement that the connection keeps: bind the
// parameters (numbered from 1), step through the rows, read the columns
// (numbered from 0). On destruction the statement is reset and its
// bindings cleared, so that a query read only in part releases its read
// lock and no bound blob is referenced after its owner is gone.
//
// Errors are SQLite's message for the connection (sqlite_error), or for a
// column of the wrong storage type "Invalid column type <type> at index:
// <n>, name: <column>" (io: the row is not what this program wrote).
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  void bind_int64(int index, std::int64_t value);
  void bind_text(int index, std::string_view text);                            // copied
  void bind_optional_text(int index, const std::optional<std::string>& text);  // NULL when absent
  // Not copied: `bytes` must stay alive until the statement has run. An
  // empty span binds an empty blob, not NULL.
  void bind_blob(int index, std::span<const std::uint8_t> bytes);
  void bind_null(int index);

  // Advances by one row: true when a row is ready, false when the statement
  // has finished.
  Outcome<bool> step();
  // Runs a statement that answers no rows to its end.
  Outcome<void> run();

  int column_type(int index) const;
  Outcome<std::int64_t> int64(int index) const;
  Outcome<std::optional<std::int64_t>> optional_int64(int index) const;
  Outcome<std::string> text(int index) const;
  Outcome<std::optional<std::string>> optional_text(int index) const;
  Outcome<std::vector<std::uint8_t>> blob(int index) const;
  Outcome<std::optional<std::vector<std::uint8_t>>> optional_blob(int index) const;

 private:
  Error column_error(int index) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A write transaction begun with BEGIN IMMEDIATE, which takes the write
// lock at once (waiting up to the connection's busy timeout) so that the
// statements inside never fail half-way for want of it. Rolled back on
// destruction unless committed.
class Transaction {
 public:
  static Outcome<Transaction> begin(sqlite3* db);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;

  // On failure the transaction is still open and is rolled back on
  // destruction.
  Outcome<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}

  sqlite3* db_;  // null once committed or moved from
};

// Runs a batch of statements without parameters; SQLite's message on
// failure, with the kind of its result code.
Outcome<void> exec_batch(sqlite3* db, const char* sql);

}  // namespace vemra
