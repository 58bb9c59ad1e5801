#include "core/db/statement.h"

#include <utility>

namespace vemra {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

void Statement::bind_int64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bind_text(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind_optional_text(int index, const std::optional<std::string>& text) {
  if (text) {
    bind_text(index, *text);
  } else {
    bind_null(index);
  }
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    sqlite3_bind_zeroblob(stmt_, index, 0);
  } else {
    sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
}

void Statement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }

Outcome<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error{sqlite_error_kind(rc), sqlite3_errmsg(db_)});
}

Outcome<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

Error Statement::column_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return Error{ErrorKind::io, std::string("Invalid column type ") + type_name(column_type(index)) +
                                  " at index: " + std::to_string(index) + ", name: " + (name ? name : "?")};
}

Outcome<std::int64_t> Statement::int64(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return std::unexpected(column_error(index));
  return sqlite3_column_int64(stmt_, index);
}

Outcome<std::optional<std::int64_t>> Statement::optional_int64(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = int64(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::int64_t>(*value);
}

Outcome<std::string> Statement::text(int index) const {
  if (column_type(index) != SQLITE_TEXT) return std::unexpected(column_error(index));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

Outcome<std::optional<std::string>> Statement::optional_text(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

Outcome<std::vector<std::uint8_t>> Statement::blob(int index) const {
  if (column_type(index) != SQLITE_BLOB) return std::unexpected(column_error(index));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  if (data == nullptr) return std::vector<std::uint8_t>();  // a blob of length 0
  return std::vector<std::uint8_t>(data, data + size);
}

Outcome<std::optional<std::vector<std::uint8_t>>> Statement::optional_blob(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>();
  auto value = blob(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::vector<std::uint8_t>>(std::move(*value));
}

Outcome<Transaction> Transaction::begin(sqlite3* db) {
  if (auto begun = exec_batch(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Outcome<void> Transaction::commit() {
  if (auto committed = exec_batch(db_, "COMMIT"); !committed) return committed;
  db_ = nullptr;
  return {};
}

Outcome<void> exec_batch(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return {};
  std::string message = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  return std::unexpected(Error{sqlite_error_kind(rc), std::move(message)});
}

ErrorKind sqlite_error_kind(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::busy;
    case SQLITE_TOOBIG:
      return ErrorKind::too_large;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
      return ErrorKind::invalid_argument;
    default:
      return ErrorKind::io;
  }
}

Error sqlite_error(sqlite3* db) { return Error{sqlite_error_kind(sqlite3_extended_errcode(db)), sqlite3_errmsg(db)}; }

}  // namespace vemra
