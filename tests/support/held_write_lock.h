#pragma once

// Another program's write transaction on a store file: a second SQLite
// connection that begins an immediate transaction and keeps it open until
// released or destroyed, as a backup tool or the sqlite3 shell can.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vemra::testing {

class HeldWriteLock {
 public:
  explicit HeldWriteLock(const std::filesystem::path& store) {
    if (sqlite3_open(store.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + store.string());
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("lock: ") + sqlite3_errmsg(db_));
    }
  }
  ~HeldWriteLock() { release(); }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vemra::testing
