#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "core/db/database.h"
#include "database_fixture.h"

// Removing entries: thumbnails go with their entry, and removed content is
// gone from every file of the data directory.

namespace vemra {
namespace {

using db_test::DatabaseTest;
using db_test::image_item;
using db_test::raw_sql;
using db_test::text_item;

// --- thumbnails ------------------------------------------------------------

TEST_F(DatabaseTest, ThumbnailIsStoredReplacedAndRefusedForAMissingEntry) {
  const auto id = db_->insert_or_update(image_item("a", 1)).value();
  EXPECT_EQ(db_->get_thumbnail(id).value(), std::nullopt);
  const std::vector<std::uint8_t> first = {0x89, 'P', 'N', 'G', 1};
  ASSERT_TRUE(db_->put_thumbnail(id, 64, 32, first).value());
  EXPECT_EQ(db_->get_thumbnail(id).value(), (Thumbnail{64, 32, first}));
  const std::vector<std::uint8_t> second = {0x89, 'P', 'N', 'G', 2, 2};
  ASSERT_TRUE(db_->put_thumbnail(id, 48, 24, second).value());
  EXPECT_EQ(db_->get_thumbnail(id).value(), (Thumbnail{48, 24, second}));
  EXPECT_EQ(db_->put_thumbnail(id + 1, 1, 1, first).value(), false);
  EXPECT_EQ(db_->get_thumbnail(id + 1).value(), std::nullopt);
}

// The watcher stores a new image and its thumbnail in one write, so the
// page never lists an image entry without one.
TEST_F(DatabaseTest, AThumbnailGivenWithTheEntryIsStoredInTheSameWrite) {
  const Thumbnail made{64, 32, {0x89, 'P', 'N', 'G', 7}};
  const auto id = db_->insert_or_update(image_item("b", 2), &made).value();
  EXPECT_EQ(db_->get_thumbnail(id).value(), made);
  // Copied again: the same entry; a thumbnail given replaces the stored
  // one, none given leaves it.
  const Thumbnail again{48, 24, {0x89, 'P', 'N', 'G', 8}};
  EXPECT_EQ(db_->insert_or_update(image_item("b", 3), &again).value(), id);
  EXPECT_EQ(db_->get_thumbnail(id).value(), again);
  EXPECT_EQ(db_->insert_or_update(image_item("b", 4)).value(), id);
  EXPECT_EQ(db_->get_thumbnail(id).value(), again);
}

struct ThumbnailRemoval {
  const char* name;
  // Removes entry `id` (the oldest of three) in its own way.
  std::function<void(Database&, std::int64_t id)> remove;
};

void PrintTo(const ThumbnailRemoval& c, std::ostream* out) { *out << c.name; }

class ThumbnailsGoWithTheirEntry : public DatabaseTest, public ::testing::WithParamInterface<ThumbnailRemoval> {};

TEST_P(ThumbnailsGoWithTheirEntry, WhenTheEntryIsRemoved) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(db_->insert_or_update(image_item("image " + std::to_string(i), 10 + i)).value());
    ASSERT_TRUE(db_->put_thumbnail(ids.back(), 8, 4, std::vector<std::uint8_t>{std::uint8_t(i)}).value());
  }
  GetParam().remove(*db_, ids[0]);
  EXPECT_EQ(db_->get_by_id(ids[0]).value(), std::nullopt);
  EXPECT_EQ(db_->get_thumbnail(ids[0]).value(), std::nullopt);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, "SELECT count(*) FROM item_thumbnails WHERE item_id NOT IN (SELECT id FROM clipboard_items)",
                     -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0) << "thumbnails left without their entry";
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ThumbnailsGoWithTheirEntry,
    ::testing::Values(ThumbnailRemoval{"delete",
                                       [](Database& db, std::int64_t id) { ASSERT_TRUE(db.delete_by_id(id).value()); }},
                      ThumbnailRemoval{"trim",
                                       [](Database& db, std::int64_t) {
                                         ASSERT_TRUE(db.set_setting("max_items", "3"));
                                         ASSERT_TRUE(db.insert_or_update(text_item("newest", 100)));
                                       }},
                      ThumbnailRemoval{"clear", [](Database& db, std::int64_t) { ASSERT_TRUE(db.delete_all()); }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// --- deleted means gone -------------------------------------------------------

// Texts that appear nowhere else: one short enough to sit in its table row,
// one long enough to need overflow pages, and image bytes.
const std::string kSmallMarker = "small-secret-4c0ffee1";
const std::string kBigMarker = "big-secret-5d0ffee2";
const std::string kImageMarker = "image-secret-6e0ffee3";

// The files of the data directory (the store and its side files) that hold
// `marker`, byte for byte.
std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(marker) != std::string::npos) found.push_back(entry.path().filename().string());
  }
  return found;
}

struct MarkedIds {
  std::int64_t small = 0;
  std::int64_t big = 0;
  std::int64_t image = 0;
};

struct SecretRemoval {
  const char* name;
  // Removes (or, for an edit, overwrites) the three marked entries, which
  // are the oldest of five.
  std::function<void(Database&, const MarkedIds&)> remove;
};

void PrintTo(const SecretRemoval& c, std::ostream* out) { *out << c.name; }

class RemovedContentIsGone : public DatabaseTest, public ::testing::WithParamInterface<SecretRemoval> {};

TEST_P(RemovedContentIsGone, FromEveryFileOfTheDataDirectory) {
  MarkedIds ids;
  ids.small = db_->insert_or_update(text_item("note " + kSmallMarker, 1)).value();
  std::string big(40000, 'x');
  big.replace(1000, kBigMarker.size(), kBigMarker);
  big.replace(30000, kBigMarker.size(), kBigMarker);
  ids.big = db_->insert_or_update(text_item(big, 2)).value();
  ClipboardItem image = image_item("marked image", 3);
  std::vector<std::uint8_t> png(20000, 0x5A);
  std::copy(kImageMarker.begin(), kImageMarker.end(), png.begin() + 9000);
  image.content_blob = png;
  image.byte_size = static_cast<std::int64_t>(png.size());
  ids.image = db_->insert_or_update(image).value();
  ASSERT_TRUE(db_->put_thumbnail(ids.image, 8, 4, png).value());
  ASSERT_TRUE(db_->insert_or_update(text_item("kept one", 4)));
  ASSERT_TRUE(db_->insert_or_update(text_item("kept two", 5)));
  // The markers are on disk now (in the log, or the store after a checkpoint).
  for (const std::string* marker : {&kSmallMarker, &kBigMarker, &kImageMarker}) {
    ASSERT_FALSE(files_holding(dir_.path(), *marker).empty()) << *marker;
  }

  GetParam().remove(*db_, ids);

  EXPECT_EQ(db_->get_by_id(ids.image).value(), std::nullopt);
  for (const std::string* marker : {&kSmallMarker, &kBigMarker, &kImageMarker}) {
    EXPECT_EQ(files_holding(dir_.path(), *marker), std::vector<std::string>{}) << *marker;
  }
  // Nothing else was lost, and the store still works.
  const auto texts = texts_newest_first();
  if (std::string(GetParam().name) != "clear") {
    EXPECT_NE(std::find(texts.begin(), texts.end(), "kept one"), texts.end());
  }
  EXPECT_TRUE(db_->insert_or_update(text_item("after", 100)));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RemovedContentIsGone,
    ::testing::Values(SecretRemoval{"delete",
                                    [](Database& db, const MarkedIds& ids) {
                                      for (auto id : {ids.small, ids.big, ids.image}) {
                                        ASSERT_TRUE(db.delete_by_id(id).value());
                                      }
                                    }},
                      SecretRemoval{"trim",
                                    [](Database& db, const MarkedIds&) {
                                      ASSERT_TRUE(db.set_setting("max_items", "3"));
                                      ASSERT_TRUE(db.insert_or_update(text_item("newest", 100)));
                                    }},
                      SecretRemoval{"clear", [](Database& db, const MarkedIds&) { ASSERT_TRUE(db.delete_all()); }},
                      // As delete_item removes: the entries are held in memory only.
                      SecretRemoval{"take",
                                    [](Database& db, const MarkedIds& ids) {
                                      for (auto id : {ids.small, ids.big, ids.image}) {
                                        ASSERT_TRUE(db.take_by_id(id).value());
                                      }
                                    }},
                      SecretRemoval{"edit",
                                    [](Database& db, const MarkedIds& ids) {
                                      ASSERT_TRUE(db.update_text(ids.small, "edited", sha256_hex("edited"), 6).value());
                                      ASSERT_TRUE(
                                          db.update_text(ids.big, "edited 2", sha256_hex("edited 2"), 8).value());
                                      ASSERT_TRUE(db.delete_by_id(ids.image).value());
                                    }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Another program reading the store (a backup, the sqlite3 shell) holds an
// older snapshot while an entry is deleted: the checkpoint cannot finish
// then, and the deleted text stays in the log. Once the reader lets go, the
// store finishes it by itself, without another removal.
TEST_F(DatabaseTest, DeletedTextLeavesTheFilesOnceAnotherProgramsReaderLetsGo) {
  const std::string marker = "held-secret-7f0ffee4";
  const auto id = db_->insert_or_update(text_item("note " + marker, 1)).value();
  ASSERT_TRUE(db_->insert_or_update(text_item("kept", 2)));

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto exec = [reader](const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(reader, sql, nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    return rc == SQLITE_OK ? std::string() : message;
  };
  ASSERT_EQ(exec("BEGIN; SELECT count(*) FROM clipboard_items;"), "");

  ASSERT_TRUE(db_->delete_by_id(id).value());
  // The reader's snapshot still holds it.
  EXPECT_FALSE(files_holding(dir_.path(), marker).empty());

  ASSERT_EQ(exec("COMMIT;"), "");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!files_holding(dir_.path(), marker).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(files_holding(dir_.path(), marker), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::file_size(path_.string() + "-wal"), 0u);
  EXPECT_EQ(texts_newest_first(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(db_->insert_or_update(text_item("after", 3)));
  sqlite3_close(reader);
}

TEST_F(DatabaseTest, ClearingGivesTheSpaceBack) {
  const std::vector<std::uint8_t> png(200000, 0x42);
  for (int i = 0; i < 30; ++i) {
    ClipboardItem image = image_item("big image " + std::to_string(i), i);
    image.content_blob = png;
    image.byte_size = static_cast<std::int64_t>(png.size());
    ASSERT_TRUE(db_->insert_or_update(image));
  }
  auto on_disk = [this] {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
  };
  ASSERT_GT(on_disk(), 6'000'000u);
  ASSERT_TRUE(db_->delete_all());
  // The store, its log and its index: a few pages each.
  EXPECT_LT(on_disk(), 200'000u);
  EXPECT_EQ(db_->get_setting("max_items").value(), "200");
  EXPECT_TRUE(db_->insert_or_update(text_item("after", 100)));
}

}  // namespace
}  // namespace vemra
