#pragma once

// The store's test fixture: a fresh store in a temporary directory, and the
// entries and raw SQL the store's tests build on.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/db/database.h"
#include "support/temp_dir.h"

namespace vemra::db_test {

inline ClipboardItem text_item(const std::string& text, std::int64_t created_at) {
  ClipboardItem item;
  item.content_type = ContentType::text;
  item.content_text = text;
  item.hash = sha256_hex(text);
  item.created_at = created_at;
  item.byte_size = static_cast<std::int64_t>(text.size());
  item.source_app = "org.example.Editor";
  return item;
}

// An image entry of three bytes, named by its digest.
inline ClipboardItem image_item(const std::string& name, std::int64_t created_at) {
  ClipboardItem item;
  item.content_type = ContentType::image;
  item.content_text = "2x1";
  item.content_blob = std::vector<std::uint8_t>{1, 2, 3};
  item.hash = sha256_hex(name);
  item.created_at = created_at;
  item.byte_size = 3;
  return item;
}

// Runs raw SQL on the store's file through a second connection, the way a
// user's sqlite3 shell or an older build would have left it.
inline void raw_sql(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not synced: no test of this fixture cuts the power (crash_test.cpp
    // kills a writer of a synced store).
    auto opened = Database::open(path_, Database::Sync::off);
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }

  std::vector<std::string> texts_newest_first() {
    auto items = db_->get_recent_without_blobs(-1);
    EXPECT_TRUE(items) << items.error();
    std::vector<std::string> out;
    for (const auto& item : *items) out.push_back(item.content_text.value_or("<null>"));
    return out;
  }

  void fill(int count, std::int64_t first_time = 1000) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(db_->insert_or_update(text_item("entry " + std::to_string(i), first_time + i)));
    }
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "vemra.db";
  std::shared_ptr<Database> db_;
};

}  // namespace vemra::db_test
