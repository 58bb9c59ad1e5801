// A store that does not open at start-up: a damaged one is moved aside
// unchanged and what SQLite can still read of it comes back in a new store;
// one that is not SQLite, damaged where it lists its tables, or of a newer
// schema is left alone. Both are reported through the backend, naming the
// files. Real SQLite files, damaged by writing noise over one page.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/app/startup.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

using platform::StartupReport;
using platform::fake::FakePlatform;

constexpr int kEntries = 3000;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void sql(const std::filesystem::path& path, const std::string& text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// One integer answer of `query` on the file.
std::int64_t query_int(const std::filesystem::path& path, const std::string& query) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::int64_t value = -1;
  if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// Overwrites `length` bytes of the file from `offset` with noise.
void write_noise(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) {
  std::mt19937 random(20261231);
  std::string noise(static_cast<std::size_t>(length), '\0');
  for (char& byte : noise) byte = static_cast<char>(random() & 0xff);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  ASSERT_TRUE(file.good());
}

// Store files in `dir` whose name begins with `prefix` (not their -wal
// and -shm side files).
std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const bool side = name.ends_with("-wal") || name.ends_with("-shm");
    if (name.rfind(prefix, 0) == 0 && !side) found.push_back(entry.path());
  }
  return found;
}

ClipboardItem text_entry(const std::string& text) {
  ClipboardItem item;
  item.content_type = ContentType::text;
  item.content_text = text;
  item.hash = sha256_hex(text);
  item.created_at = 1900000000;
  item.byte_size = static_cast<std::int64_t>(text.size());
  return item;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class StoreRecoveryTest : public ::testing::Test {
 protected:
  // A store as start-up makes it, with kEntries text entries (ids 1 to
  // kEntries), the first and the last pinned, a thumbnail on the last, a
  // setting of the user's, and an id sequence past the last entry (4000).
  void SetUp() override {
    {
      auto started = prepare_app_state_in(dir_.path());
      ASSERT_TRUE(started) << started.error();
    }
    sql(db_,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEntries) +
            ") INSERT INTO clipboard_items (id, content_type, content_text, source_app, hash, created_at, byte_size) "
            "SELECT i, 'text', 'entry ' || i || ' ' || substr(hex(zeroblob(40)), 1, 40 + i % 60), "
            "'org.example.Editor', "
            "'hash' || i, 1700000000 + i, 50 FROM n;"
            "INSERT INTO item_pins (item_id, pinned_at, position) VALUES (1, 1800000000, 1), (" +
            std::to_string(kEntries) + ", 1800000001, 2);" + "INSERT INTO item_thumbnails VALUES (" +
            std::to_string(kEntries) + ", 2, 1, x'0102');" +
            "INSERT OR REPLACE INTO settings (key, value) VALUES ('opacity', 'kept');"
            "UPDATE sqlite_sequence SET seq = 4000 WHERE name = 'clipboard_items';"
            "PRAGMA wal_checkpoint(TRUNCATE);");
    ASSERT_EQ(query_int(db_, "SELECT count(*) FROM clipboard_items"), kEntries);
  }

  std::int64_t page_size() { return query_int(db_, "PRAGMA page_size"); }

  testing::TempDir dir_;
  const std::filesystem::path app_dir_ = dir_ / "com.vemra.app";
  const std::filesystem::path db_ = app_dir_ / "vemra.db";
  FakePlatform backend_;
};

TEST_F(StoreRecoveryTest, ADamagedPageOfEntriesIsSteppedPastAndEverythingElseComesBackInANewStore) {
  // A leaf of the entries' table from the middle of the file, and how
  // many entries it holds.
  const std::int64_t leaves =
      query_int(db_, "SELECT count(*) FROM dbstat WHERE name = 'clipboard_items' AND pagetype = 'leaf'");
  ASSERT_GT(leaves, 20);
  const std::string middle_leaf =
      "FROM dbstat WHERE name = 'clipboard_items' AND pagetype = 'leaf' ORDER BY pageno "
      "LIMIT 1 OFFSET " +
      std::to_string(leaves / 2);
  const std::int64_t page = query_int(db_, "SELECT pageno " + middle_leaf);
  const std::int64_t lost = query_int(db_, "SELECT ncell " + middle_leaf);
  ASSERT_GT(page, 1);
  ASSERT_GT(lost, 0);
  write_noise(db_, (page - 1) * page_size(), page_size());
  // The last entries are still in the write-ahead log, as a program that
  // was killed leaves them.
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(raw,
                           "INSERT INTO clipboard_items (id, content_type, content_text, hash, created_at, byte_size) "
                           "VALUES (4001, 'text', 'only in the log', 'log', 1800000000, 15)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  const std::filesystem::path log = db_.string() + "-wal";
  ASSERT_GT(std::filesystem::file_size(log), 0u);
  const std::string damaged_bytes = read_file(db_);
  const std::string log_bytes = read_file(log);

  auto started = start_app_state_in(backend_, dir_.path());
  ASSERT_TRUE(started) << started.error();

  // The original is aside, byte for byte, and nothing else is left over.
  const auto aside = files_named(app_dir_, "vemra.db.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(sha256_hex(read_file(aside[0])), sha256_hex(damaged_bytes));
  EXPECT_EQ(sha256_hex(read_file(aside[0].string() + "-wal")), sha256_hex(log_bytes));
  EXPECT_TRUE(files_named(app_dir_, "vemra.db.recovering").empty());

  // Every entry but those of the damaged page, with their ids, pins,
  // thumbnail and settings; ids go on after the highest ever given.
  Database& db = *started->state->db;
  const std::int64_t expected = kEntries + 1 - lost;
  EXPECT_EQ(db.count_items().value(), expected);
  EXPECT_GT(expected, kEntries * 9 / 10);
  EXPECT_EQ(db.get_text(kEntries, std::nullopt).value().value_or("").rfind("entry 3000 ", 0), 0u);
  EXPECT_TRUE(db.get_pin(1).value());
  EXPECT_TRUE(db.get_pin(kEntries).value());
  EXPECT_TRUE(db.get_thumbnail(kEntries).value());
  EXPECT_EQ(db.get_text(4001, std::nullopt).value(), std::optional<std::string>("only in the log"));
  EXPECT_EQ(db.get_setting("opacity").value(), std::optional<std::string>("kept"));
  // The list and search rows are made again for the entries that came back.
  EXPECT_EQ(db.search({"entry 2999"}, 10, 100).value().total, 1);
  EXPECT_EQ(db.get_recent_bounded(-1, 10, LimitCounts::all).value().size(), static_cast<std::size_t>(expected));

  // Said on stderr and reported (a notice, not a failure) with the count
  // and both files.
  ASSERT_TRUE(started->recovered);
  const std::string& said = *started->recovered;
  EXPECT_TRUE(contains(said, "recovered " + std::to_string(expected) + " entries")) << said;
  EXPECT_TRUE(contains(said, db_.string())) << said;
  EXPECT_TRUE(contains(said, aside[0].string())) << said;
  const auto reports = backend_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, StartupReport::Kind::notice);
  EXPECT_EQ(reports[0].body, said);

  // The new store is sound and of this version, and opens as any store.
  started->state.reset();
  EXPECT_EQ(query_int(db_, "SELECT count(*) FROM pragma_quick_check WHERE quick_check = 'ok'"), 1);
  EXPECT_EQ(query_int(db_, "PRAGMA user_version"), Database::kSchemaVersion);
  auto again = prepare_app_state_in(dir_.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->recovered);
  EXPECT_EQ(again->state->db->insert_or_update(text_entry("after")).value(), 4002);
  EXPECT_EQ(files_named(app_dir_, "vemra.db.damaged-").size(), 1u);
}

TEST_F(StoreRecoveryTest, AStoreThatCannotBeRecoveredIsLeftAsItIsAndReportedWithItsPath) {
  struct Case {
    const char* what;
    void (*damage)(const std::filesystem::path& db, std::int64_t page_size);
    const char* advice;
  };
  const Case cases[] = {
      {"not SQLite at all",
       [](const std::filesystem::path& db, std::int64_t) {
         std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(4096, 'J');
       },
       "not a history store Vemra can read"},
      {"noise over the first page after the header",
       [](const std::filesystem::path& db, std::int64_t size) { write_noise(db, 100, size - 100); },
       "damaged where it lists its tables"},
      {"noise over the whole first page",
       [](const std::filesystem::path& db, std::int64_t size) { write_noise(db, 0, size); },
       "not a history store Vemra can read"},
      {"a newer schema", [](const std::filesystem::path& db, std::int64_t) { sql(db, "PRAGMA user_version = 7"); },
       "start the newer version of Vemra"},
  };
  const std::int64_t size = page_size();
  const std::string sound = read_file(db_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(db_, std::ios::binary | std::ios::trunc) << sound;
    c.damage(db_, size);
    const std::string before = read_file(db_);
    FakePlatform backend;

    auto started = start_app_state_in(backend, dir_.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind("Failed to open database " + db_.string() + ": ", 0), 0u) << started.error();
    EXPECT_TRUE(contains(started.error(), c.advice)) << started.error();
    EXPECT_EQ(sha256_hex(read_file(db_)), sha256_hex(before));
    EXPECT_TRUE(files_named(app_dir_, "vemra.db.damaged-").empty());
    const auto reports = backend.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, StartupReport::Kind::failure);
    EXPECT_EQ(reports[0].summary, "Vemra could not start");
    EXPECT_EQ(reports[0].body, started.error());
  }
}

}  // namespace
}  // namespace vemra
