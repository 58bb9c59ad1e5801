#pragma once

// The store's schema and the SQL functions its statements use.

#include <expected>
#include <string>

#include "base/error.h"

struct sqlite3;

namespace vemra::store_schema {

// Adds holds(text, word) to the connection: whether `word` occurs in
// `text`, as bytes.
Outcome<void> add_functions(sqlite3* db);

// The schema version written in the file (0 for a new file).
Outcome<int> read_user_version(sqlite3* db);

// The error for a store written by a newer version of the program (io:
// this program cannot use the file).
Error newer_schema_error(int found);

// Runs the migrations after `version`, each with its step of user_version
// in one transaction. The version is read again inside each transaction:
// another process opening the same file at the same moment may have done
// the step already.
Outcome<void> migrate(sqlite3* db, int version);

}  // namespace vemra::store_schema
