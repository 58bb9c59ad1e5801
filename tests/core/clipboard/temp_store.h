#pragma once

// A real store in a fresh temporary directory, removed at the end of a test.
// Its commits are not synced to the disk: these tests do not cut the power.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/db/database.h"

namespace vemra::testing {

class TempStore {
 public:
  TempStore() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("vemra-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    auto db = Database::open(dir_ / "vemra.db", Database::Sync::off);
    if (!db) throw std::runtime_error("open store: " + db.error().text);
    db_ = *db;
  }
  ~TempStore() {
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  Database& db() { return *db_; }
  const std::shared_ptr<Database>& shared() { return db_; }
  const std::filesystem::path& dir() const { return dir_; }

  std::vector<ClipboardItem> items() {
    auto items = db_->get_recent_without_blobs(-1);
    if (!items) throw std::runtime_error(items.error().text);
    return *items;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Database> db_;
};

}  // namespace vemra::testing
