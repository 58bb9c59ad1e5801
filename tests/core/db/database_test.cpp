#include "core/db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/db/settings.h"
#include "core/util/sha256.h"
#include "support/held_write_lock.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

ClipboardItem text_item(const std::string& text, std::int64_t created_at) {
  ClipboardItem item;
  item.content_type = ContentType::text;
  item.content_text = text;
  item.hash = sha256_hex(text);
  item.created_at = created_at;
  item.byte_size = static_cast<std::int64_t>(text.size());
  item.source_app = "org.example.Editor";
  return item;
}

// Runs raw SQL on the store's file through a second connection, the way a
// user's sqlite3 shell or an older build would have left it.
void raw_sql(const std::filesystem::path& path, const std::string& sql) {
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
    auto opened = Database::open(path_);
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

TEST_F(DatabaseTest, FreshStoreHasExactlyTheTwoDefaultSettings) {
  EXPECT_EQ(db_->get_setting("max_items").value(), "200");
  EXPECT_EQ(db_->get_setting("is_paused").value(), "false");
  EXPECT_EQ(db_->get_setting("hotkey").value(), std::nullopt);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(raw, "SELECT count(*) FROM settings", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
  sqlite3_finalize(stmt);
  sqlite3_close(raw);
}

TEST_F(DatabaseTest, NewFileAndItsSideFilesArePrivate) {
  ASSERT_TRUE(db_->insert_or_update(text_item("secret", 1)));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    const std::string file = path_.string() + suffix;
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(DatabaseTest, InsertReturnsIdAndTheEntryReadsBackWhole) {
  auto item = text_item("hello", 1700000000);
  auto id = db_->insert_or_update(item);
  ASSERT_TRUE(id) << id.error();
  auto read = db_->get_by_id(*id);
  ASSERT_TRUE(read && read->has_value());
  item.id = *id;
  EXPECT_EQ(**read, item);
}

TEST_F(DatabaseTest, DuplicateContentMovesToTopAndKeepsItsRowWithoutTrimming) {
  ASSERT_TRUE(db_->set_setting("max_items", "2"));
  const auto a = db_->insert_or_update(text_item("A", 10)).value();
  db_->insert_or_update(text_item("B", 11)).value();
  // Seen again later from another application: only created_at changes.
  auto again = text_item("A", 12);
  again.source_app = "org.example.Other";
  again.byte_size = 999;
  EXPECT_EQ(db_->insert_or_update(again).value(), a);
  EXPECT_EQ(texts_newest_first(), (std::vector<std::string>{"A", "B"}));
  auto row = db_->get_by_id(a).value().value();
  EXPECT_EQ(row.created_at, 12);
  EXPECT_EQ(row.source_app, "org.example.Editor");
  EXPECT_EQ(row.byte_size, 1);
  // The duplicate path never trims, even past the limit.
  ASSERT_TRUE(db_->set_setting("max_items", "1"));
  EXPECT_EQ(db_->insert_or_update(text_item("B", 13)).value(), 2);
  EXPECT_EQ(texts_newest_first().size(), 2u);
}

TEST_F(DatabaseTest, TrimKeepsTheNewestMaxItemsRows) {
  fill(200);
  EXPECT_EQ(texts_newest_first().size(), 200u);
  auto newest = db_->insert_or_update(text_item("newest", 5000));
  ASSERT_TRUE(newest);
  auto texts = texts_newest_first();
  ASSERT_EQ(texts.size(), 200u);
  EXPECT_EQ(texts.front(), "newest");
  EXPECT_EQ(texts.back(), "entry 1");  // "entry 0", the oldest, went
}

struct LimitCase {
  const char* name;
  std::optional<std::string> stored;  // nothing: the row is deleted
  std::int64_t limit;                 // as read_max_items reads it
  std::size_t expected_rows;          // after 260 inserts
};

// Shown in the test's name.
inline void PrintTo(const LimitCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class LimitParsing : public DatabaseTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitParsing, HistoryLimitFromStoredText) {
  const auto& c = GetParam();
  if (c.stored) {
    ASSERT_TRUE(db_->set_setting("max_items", *c.stored));
  } else {
    raw_sql(path_, "DELETE FROM settings WHERE key = 'max_items'");
  }
  EXPECT_EQ(read_max_items(*db_), c.limit);
  fill(260);
  EXPECT_EQ(texts_newest_first().size(), c.expected_rows);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LimitParsing,
    ::testing::Values(LimitCase{"missing", std::nullopt, 200, 200}, LimitCase{"empty", "", 200, 200},
                      LimitCase{"letters", "abc", 200, 200}, LimitCase{"plus_alone", "+", 200, 200},
                      LimitCase{"minus_alone", "-", 200, 200}, LimitCase{"plus_50", "+50", 50, 50},
                      LimitCase{"leading_space", " 50", 200, 200}, LimitCase{"decimal", "50.0", 200, 200},
                      LimitCase{"negative_keeps_all", "-5", -5, 260}, LimitCase{"zero_deletes_all", "0", 0, 0},
                      LimitCase{"overflow", "99999999999999999999", 200, 200},
                      LimitCase{"max_i64", "9223372036854775807", INT64_MAX, 260}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(DatabaseTest, LimitZeroDeletesTheNewRowAndReturnsAnIdThatNamesNoRow) {
  ASSERT_TRUE(db_->set_setting("max_items", "0"));
  auto id = db_->insert_or_update(text_item("gone", 1));
  ASSERT_TRUE(id);
  EXPECT_EQ(db_->get_by_id(*id).value(), std::nullopt);
}

TEST_F(DatabaseTest, IdsAreNeverReusedAfterDeleteAll) {
  fill(3);
  ASSERT_TRUE(db_->delete_all());
  EXPECT_TRUE(texts_newest_first().empty());
  EXPECT_EQ(db_->get_setting("max_items").value(), "200");  // settings untouched
  EXPECT_EQ(db_->insert_or_update(text_item("after", 1)).value(), 4);
}

TEST_F(DatabaseTest, ReopeningKeepsRowsAndChangedSettingsAndAddsMissingDefaultRows) {
  fill(3);
  ASSERT_TRUE(db_->set_setting("max_items", "50"));
  ASSERT_TRUE(db_->set_setting("theme", "dark"));
  raw_sql(path_, "DELETE FROM settings WHERE key = 'is_paused'");
  db_.reset();
  auto reopened = Database::open(path_);
  ASSERT_TRUE(reopened) << reopened.error();
  db_ = *reopened;
  EXPECT_EQ(texts_newest_first().size(), 3u);
  EXPECT_EQ(db_->get_setting("max_items").value(), "50");
  EXPECT_EQ(db_->get_setting("theme").value(), "dark");
  EXPECT_EQ(db_->get_setting("is_paused").value(), "false");
}

TEST_F(DatabaseTest, MissingIdsGiveNoneFalseFalse) {
  EXPECT_EQ(db_->get_by_id(42).value(), std::nullopt);
  EXPECT_EQ(db_->find_id_by_hash("nope").value(), std::nullopt);
  EXPECT_EQ(db_->update_text(42, "x", sha256_hex("x"), 1).value(), false);
  EXPECT_EQ(db_->delete_by_id(42).value(), false);
}

TEST_F(DatabaseTest, UpdateTextChangesOnlyTextHashAndSize) {
  const auto id = db_->insert_or_update(text_item("before", 77)).value();
  ASSERT_TRUE(db_->update_text(id, "after!", sha256_hex("after!"), 6).value());
  auto row = db_->get_by_id(id).value().value();
  EXPECT_EQ(row.content_text, "after!");
  EXPECT_EQ(row.hash, sha256_hex("after!"));
  EXPECT_EQ(row.byte_size, 6);
  EXPECT_EQ(row.created_at, 77);
  EXPECT_EQ(row.source_app, "org.example.Editor");
  EXPECT_EQ(db_->find_id_by_hash(sha256_hex("after!")).value(), id);
}

TEST_F(DatabaseTest, DeleteByIdTwiceAnswersTrueThenFalse) {
  const auto id = db_->insert_or_update(text_item("x", 1)).value();
  EXPECT_TRUE(db_->delete_by_id(id).value());
  EXPECT_FALSE(db_->delete_by_id(id).value());
}

TEST_F(DatabaseTest, RecentListIsNewestFirstLimitedAndNeverCarriesImageBytes) {
  ClipboardItem image;
  image.content_type = ContentType::image;
  image.content_text = "2x1";
  image.content_blob = std::vector<std::uint8_t>{1, 2, 3};
  image.hash = sha256_hex("img");
  image.created_at = 50;
  image.byte_size = 3;
  const auto image_id = db_->insert_or_update(image).value();
  fill(3, 10);
  auto two = db_->get_recent_without_blobs(2).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, image_id);
  EXPECT_EQ(two[0].content_blob, std::nullopt);
  EXPECT_EQ(two[0].content_type, ContentType::image);
  EXPECT_EQ(db_->get_recent_without_blobs(100).value().size(), 4u);
  EXPECT_TRUE(db_->get_recent_without_blobs(0).value().empty());
  EXPECT_EQ(db_->get_by_id(image_id).value()->content_blob, image.content_blob);
}

TEST_F(DatabaseTest, EmptyTableGivesEmptyList) { EXPECT_TRUE(db_->get_recent_without_blobs(200).value().empty()); }

TEST_F(DatabaseTest, RowOfWrongStorageTypeFailsTheWholeList) {
  fill(2);
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, "
          "byte_size) VALUES ('text', 'bad', NULL, NULL, 'h', 'yesterday', 1)");
  auto items = db_->get_recent_without_blobs(200);
  ASSERT_FALSE(items);
  EXPECT_NE(items.error().find("created_at"), std::string::npos) << items.error();
}

TEST_F(DatabaseTest, UnknownContentTypeReadsAsText) {
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size) VALUES "
          "('TEXT', 'a', 'h1', 1, 1), ('rtf', 'b', 'h2', 2, 1), ('html', 'c', 'h3', 3, 1), ('weird', 'd', 'h4', 4, 1)");
  auto items = db_->get_recent_without_blobs(10).value();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].content_type, ContentType::text);
  EXPECT_EQ(items[1].content_type, ContentType::html);
  EXPECT_EQ(items[2].content_type, ContentType::rtf);
  EXPECT_EQ(items[3].content_type, ContentType::text);
}

TEST_F(DatabaseTest, SettingsInsertReplaceAndEmptyValue) {
  EXPECT_EQ(db_->get_setting("theme").value(), std::nullopt);
  ASSERT_TRUE(db_->set_setting("theme", "dark"));
  ASSERT_TRUE(db_->set_setting("theme", "light"));
  EXPECT_EQ(db_->get_setting("theme").value(), "light");
  ASSERT_TRUE(db_->set_setting("window_x", ""));
  EXPECT_EQ(db_->get_setting("window_x").value(), "");
}

TEST_F(DatabaseTest, SqlInTextsIsStoredAsData) {
  const std::string nasty = "x'); DROP TABLE clipboard_items; --";
  ASSERT_TRUE(db_->insert_or_update(text_item(nasty, 1)));
  ASSERT_TRUE(db_->set_setting(nasty, nasty));
  EXPECT_EQ(texts_newest_first(), std::vector<std::string>{nasty});
  EXPECT_EQ(db_->get_setting(nasty).value(), nasty);
}

TEST_F(DatabaseTest, FailedTrimUndoesTheInsert) {
  fill(3);
  ASSERT_TRUE(db_->set_setting("max_items", "2"));
  // Another program's trigger refuses every delete, so the trim fails
  // after the insert went through.
  raw_sql(path_,
          "CREATE TRIGGER refuse_delete BEFORE DELETE ON clipboard_items "
          "BEGIN SELECT RAISE(ABORT, 'deleting is refused'); END");
  auto id = db_->insert_or_update(text_item("new", 5000));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "deleting is refused");
  EXPECT_EQ(texts_newest_first(), (std::vector<std::string>{"entry 2", "entry 1", "entry 0"}));
  // The store is usable afterwards: no transaction was left open.
  raw_sql(path_, "DROP TRIGGER refuse_delete");
  ASSERT_TRUE(db_->insert_or_update(text_item("new", 5000)));
  EXPECT_EQ(texts_newest_first(), (std::vector<std::string>{"new", "entry 2"}));
}

TEST_F(DatabaseTest, AnotherReaderDoesNotMakeWritesFail) {
  // A second connection holding a read transaction open (a backup running).
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM clipboard_items;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(db_->insert_or_update(text_item("while reading", 1)));
  EXPECT_TRUE(db_->set_setting("theme", "dark"));
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
}

// Another program holding the write lock: every kind of write gives up
// after the wait with the busy text and changes nothing, reads go on
// while a write waits, and writes work again once the lock is released.
TEST_F(DatabaseTest, WritesWaitForAnotherProgramsWriteLockWithoutBlockingReads) {
  fill(1);
  db_->set_write_wait(std::chrono::milliseconds(300));
  testing::HeldWriteLock held(path_);

  const std::vector<std::pair<const char*, std::function<bool()>>> writes = {
      {"insert", [&] { return db_->insert_or_update(text_item("blocked", 5)).has_value(); }},
      {"set_setting", [&] { return db_->set_setting("theme", "dark").has_value(); }},
      {"delete", [&] { return db_->delete_by_id(1).has_value(); }},
      {"delete_all", [&] { return db_->delete_all().has_value(); }},
      {"update_text", [&] { return db_->update_text(1, "x", "h", 1).has_value(); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // While the write waits, a read on another thread answers at once.
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(db_->get_setting("theme").has_value());
      EXPECT_TRUE(db_->get_recent_without_blobs(10).has_value());
      read_done = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(write());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    reader.join();
    EXPECT_TRUE(read_done);
  }
  auto refused = db_->set_setting("theme", "dark");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Database::kStoreBusyMessage);
  EXPECT_EQ(texts_newest_first(), std::vector<std::string>{"entry 0"});
  EXPECT_EQ(db_->get_setting("theme").value(), std::nullopt);

  held.release();
  EXPECT_TRUE(db_->insert_or_update(text_item("after", 5000)));
  EXPECT_TRUE(db_->set_setting("theme", "dark"));
  EXPECT_EQ(texts_newest_first(), (std::vector<std::string>{"after", "entry 0"}));
}

// The user removes the data directory while the program runs: the next
// write creates it and an empty store again and is kept there; while the
// directory cannot be made (a file took its name), writes and the list
// fail with a message naming it, and work once it can be made again.
TEST(DatabaseFileLost, RemovedDirectoryIsCreatedAgainAndLaterCopiesAreKept) {
  testing::TempDir dir;
  const std::filesystem::path data = dir / "data";
  const std::filesystem::path path = data / "vemra.db";
  std::filesystem::create_directories(data);
  auto opened = Database::open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<Database> db = *opened;
  ASSERT_TRUE(db->insert_or_update(text_item("before", 1000)));

  std::filesystem::remove_all(data);
  ::testing::internal::CaptureStderr();
  auto after = db->insert_or_update(text_item("after", 2000));
  const std::string message = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(message.find(path.string()), std::string::npos) << message;
  EXPECT_TRUE(std::filesystem::exists(path));
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto items = db->get_recent_without_blobs(-1);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].content_text, "after");
  // The entry is in the new file, as another program reading it sees.
  db.reset();
  auto reopened = Database::open(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->get_recent_without_blobs(-1)->size(), 1u);

  // A file where the directory was: nothing can be created there.
  std::filesystem::remove_all(data);
  { std::ofstream(data) << "not a directory"; }
  auto refused = (*reopened)->insert_or_update(text_item("blocked", 3000));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(data.string()), std::string::npos) << refused.error();
  auto list = (*reopened)->get_recent_bounded(10, 100);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find(data.string()), std::string::npos) << list.error();
  std::filesystem::remove(data);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE((*reopened)->insert_or_update(text_item("again", 4000)));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ((*reopened)->get_recent_without_blobs(-1)->size(), 1u);
}

// --- thumbnails ------------------------------------------------------------

ClipboardItem image_item(const std::string& name, std::int64_t created_at) {
  ClipboardItem item;
  item.content_type = ContentType::image;
  item.content_text = "2x1";
  item.content_blob = std::vector<std::uint8_t>{1, 2, 3};
  item.hash = sha256_hex(name);
  item.created_at = created_at;
  item.byte_size = 3;
  return item;
}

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

// --- texts cut short ---------------------------------------------------------

// Two-byte, three-byte and four-byte characters, so that a cut by bytes
// would show.
const std::string kMixed = "a\u00f1\u2713\U0001F600z";  // a ñ ✓ 😀 z: 5 characters, 11 bytes

TEST_F(DatabaseTest, GetTextCutsByCharacters) {
  const auto id = db_->insert_or_update(text_item(kMixed, 1)).value();
  struct Case {
    std::optional<std::int64_t> max_chars;
    std::string expected;
  };
  for (const auto& c :
       {Case{std::nullopt, kMixed}, Case{100, kMixed}, Case{5, kMixed}, Case{4, "a\u00f1\u2713\U0001F600"},
        Case{2, "a\u00f1"}, Case{1, "a"}, Case{0, ""}, Case{-3, ""}}) {
    EXPECT_EQ(db_->get_text(id, c.max_chars).value(), c.expected) << c.max_chars.value_or(-999);
  }
}

// SQLite's own substr and length stop at a NUL character; a clipboard text
// may hold one.
TEST_F(DatabaseTest, TextsWithNulCharactersAreCutAndCountedWhole) {
  const std::string with_nul("a\0\u00f1\0z", 6);  // a NUL ñ NUL z: 5 characters, 6 bytes
  const auto id = db_->insert_or_update(text_item(with_nul, 1)).value();
  EXPECT_EQ(db_->get_text(id, std::nullopt).value(), with_nul);
  EXPECT_EQ(db_->get_text(id, 3).value(), std::string("a\0\u00f1", 4));
  EXPECT_EQ(db_->get_text(id, 0).value(), "");
  auto bounded = db_->get_recent_bounded(10, 4).value();
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].item.content_text, std::string("a\0\u00f1\0", 5));
  EXPECT_EQ(bounded[0].text_chars, 5);
  EXPECT_EQ(db_->get_recent_bounded(10, 100).value()[0].item.content_text, with_nul);
}

TEST_F(DatabaseTest, GetTextOfNoRowOrNoTextIsNothing) {
  EXPECT_EQ(db_->get_text(42, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(db_->get_text(42, 10).value(), std::nullopt);
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size) "
          "VALUES ('image', NULL, 'h', 1, 0)");
  const auto id = db_->find_id_by_hash("h").value().value();
  EXPECT_EQ(db_->get_text(id, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(db_->get_text(id, 10).value(), std::nullopt);
}

TEST_F(DatabaseTest, BoundedListIsTheRecentListWithTextsCutAndTheirFullLength) {
  const auto image_id = db_->insert_or_update(image_item("img", 5)).value();
  const std::string long_text(5000, 'x');
  db_->insert_or_update(text_item(long_text, 6)).value();
  db_->insert_or_update(text_item(kMixed, 7)).value();
  db_->insert_or_update(text_item("", 8)).value();
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size) "
          "VALUES ('image', NULL, 'no text', 9, 0)");

  auto full = db_->get_recent_without_blobs(-1).value();
  auto bounded = db_->get_recent_bounded(-1, 4).value();
  ASSERT_EQ(bounded.size(), full.size());
  const std::vector<std::optional<std::string>> texts = {std::nullopt, "", "a\u00f1\u2713\U0001F600", "xxxx", "2x1"};
  const std::vector<std::optional<std::int64_t>> lengths = {std::nullopt, 0, 5, 5000, 3};
  for (std::size_t i = 0; i < full.size(); ++i) {
    ClipboardItem expected = full[i];
    expected.content_text = texts[i];
    EXPECT_EQ(bounded[i].item, expected) << i;
    EXPECT_EQ(bounded[i].text_chars, lengths[i]) << i;
    EXPECT_EQ(to_json(bounded[i].item).dump(), to_json(expected).dump()) << i;
  }
  EXPECT_EQ(bounded.back().item.id, image_id);
  EXPECT_EQ(db_->get_recent_bounded(2, 4).value().size(), 2u);
  EXPECT_EQ(db_->get_recent_bounded(-1, -1).value()[2].item.content_text, "");
}

// The first `chars` characters of a valid UTF-8 text, counted the plain way.
std::string first_code_points(const std::string& text, std::int64_t chars) {
  std::size_t end = 0;
  for (std::int64_t n = 0; n < chars && end < text.size(); ++n) {
    do ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return text.substr(0, end);
}

std::int64_t code_points(const std::string& text) {
  std::int64_t n = 0;
  for (char byte : text) n += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return n;
}

// A long text is listed from the head kept beside it when no more is asked
// for, from the whole text otherwise; either way cut at the same character
// with the whole text's length, through the list and through search.
TEST_F(DatabaseTest, LongTextsAreCutTheSameWhereverTheyAreReadFrom) {
  const std::int64_t head = Database::kHeadChars;
  const std::string texts[] = {
      std::string(static_cast<std::size_t>(head) + 900, 'x') + "END",
      [] {
        std::string s;
        for (int i = 0; i < 6000; ++i) s += "\u00e9";
        return s;
      }(),
      [&] {
        std::string s;
        for (std::int64_t i = 0; i <= head; ++i) s += "\U0001F600";
        return s;
      }(),
      std::string("a\0", 2) + std::string(static_cast<std::size_t>(head) + 10, 'b'),  // NUL in the head
      std::string(static_cast<std::size_t>(head) + 4, 'c') + std::string("\0d", 2),   // NUL past it
      std::string(static_cast<std::size_t>(head), 'e'),                               // exactly the head
  };
  std::int64_t time = 1;
  for (const std::string& text : texts) db_->insert_or_update(text_item(text, time++)).value();

  for (const std::int64_t max_chars : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2000}, head - 1, head, head + 1,
                                       head + 5000, std::int64_t{1} << 40}) {
    const auto listed = db_->get_recent_bounded(-1, max_chars).value();
    const auto found = db_->search({}, -1, max_chars).value().items;
    ASSERT_EQ(listed.size(), std::size(texts));
    ASSERT_EQ(found.size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      const std::string& text = texts[std::size(texts) - 1 - i];
      const std::string expected = first_code_points(text, max_chars);
      EXPECT_EQ(listed[i].item.content_text, expected) << "entry " << i << ", " << max_chars << " characters";
      EXPECT_EQ(listed[i].text_chars, code_points(text)) << "entry " << i;
      EXPECT_EQ(found[i], listed[i]) << "entry " << i << ", " << max_chars << " characters";
    }
  }
}

// The list reads the entries' small columns from rows kept beside them;
// after every kind of change it must read exactly what the entries hold.
TEST_F(DatabaseTest, BoundedListAgreesWithTheEntriesAfterEveryChange) {
  auto expect_in_step = [&](const std::string& step) {
    const auto full = db_->get_recent_without_blobs(-1).value();
    auto bounded = db_->get_recent_bounded(-1, 1 << 30).value();
    std::sort(bounded.begin(), bounded.end(), [](const BoundedItem& a, const BoundedItem& b) {
      return a.item.created_at != b.item.created_at ? a.item.created_at > b.item.created_at : a.item.id > b.item.id;
    });
    ASSERT_EQ(bounded.size(), full.size()) << step;
    for (std::size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(bounded[i].item, full[i]) << step << ", entry " << i;
      const std::int64_t chars = full[i].content_text ? code_points(*full[i].content_text) : -1;
      EXPECT_EQ(bounded[i].text_chars.value_or(-1), chars) << step << ", entry " << i;
    }
  };
  ASSERT_TRUE(db_->set_setting("max_items", "4"));
  const std::string long_text(static_cast<std::size_t>(Database::kHeadChars) * 2, 'L');
  const auto a = db_->insert_or_update(text_item("alpha", 1)).value();
  db_->insert_or_update(text_item(long_text, 2)).value();
  db_->insert_or_update(image_item("picture", 3)).value();
  expect_in_step("inserted");

  db_->insert_or_update(text_item("alpha", 10)).value();
  expect_in_step("copied again");

  ASSERT_TRUE(db_->update_text(a, long_text + "!", sha256_hex(long_text + "!"), 8193).value());
  expect_in_step("edited to a long text");
  ASSERT_TRUE(db_->update_text(a, "short", sha256_hex("short"), 5).value());
  expect_in_step("edited back");

  auto taken = db_->take_by_id(a).value();
  ASSERT_TRUE(taken);
  expect_in_step("deleted");
  ASSERT_EQ(db_->restore(*taken).value(), a);
  expect_in_step("restored");

  ASSERT_TRUE(db_->pin(a, 20).value());
  for (int i = 0; i < 6; ++i) db_->insert_or_update(text_item("more " + std::to_string(i), 30 + i)).value();
  expect_in_step("trimmed");
  ASSERT_TRUE(db_->delete_all());
  expect_in_step("cleared");
  EXPECT_EQ(db_->get_recent_bounded(-1, 10).value().size(), 1u);
}

// An entry whose added rows are missing (removed by another tool while the
// program runs) is still listed whole and right, from its own row.
TEST_F(DatabaseTest, EntryWithoutItsSummaryIsListedFromItsOwnRow) {
  const std::string with_nul("x\0y\u00e9", 5);
  db_->insert_or_update(text_item(with_nul, 1)).value();
  db_->insert_or_update(text_item(std::string(5000, 'q'), 2)).value();
  const auto before = db_->get_recent_bounded(-1, 3).value();
  raw_sql(path_, "DELETE FROM item_summary; DELETE FROM item_search;");
  EXPECT_EQ(db_->get_recent_bounded(-1, 3).value(), before);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].item.content_text, std::string("x\0y", 3));
  EXPECT_EQ(before[1].text_chars, 4);
  EXPECT_EQ(before[0].text_chars, 5000);
}

TEST_F(DatabaseTest, BoundedListFailsWholeOnARowOfWrongStorageType) {
  fill(2);
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, "
          "byte_size) VALUES ('text', x'00ff', NULL, NULL, 'h', 5000, 1)");
  auto items = db_->get_recent_bounded(200, 10);
  ASSERT_FALSE(items);
  EXPECT_NE(items.error().find("content_text"), std::string::npos) << items.error();
}

}  // namespace
}  // namespace vemra

namespace vemra {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A second process reading the store (the `vemra` command while the program
// runs, or while it does not) sees the entries and changes nothing: no write
// succeeds, and the file's bytes stay as they were.
TEST_F(DatabaseTest, ReadOnlyStoreReadsAndNeverWrites) {
  fill(3);
  ASSERT_TRUE(db_->count_items());
  EXPECT_EQ(*db_->count_items(), 3);
  const std::string before = file_bytes(path_);

  auto reader = Database::open_read_only(path_);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(*(*reader)->count_items(), 3);
  auto items = (*reader)->get_recent_bounded(-1, 5);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ(items->front().item.content_text, "entry");
  EXPECT_FALSE((*reader)->insert_or_update(text_item("refused", 5000)));
  EXPECT_FALSE((*reader)->delete_all());
  EXPECT_FALSE((*reader)->set_setting("max_items", "5"));
  reader->reset();
  EXPECT_EQ(file_bytes(path_), before);
  EXPECT_EQ(texts_newest_first().size(), 3u);
}

TEST(ReadOnlyStore, RefusesMissingOlderAndNewerStoresWithoutTouchingThem) {
  testing::TempDir dir;
  auto missing = Database::open_read_only(dir / "none.db");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("There is no history store at " + (dir / "none.db").string()))
      << missing.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));

  struct Case {
    int version;
    std::string message_start;
  };
  for (const Case& c : {Case{1, "The history store " + (dir / "v.db").string() + " was written by an older version"},
                        Case{Database::kSchemaVersion + 1, "The database was written by a newer version of Vemra"}}) {
    const auto path = dir / "v.db";
    std::filesystem::remove(path);
    raw_sql(path, "CREATE TABLE clipboard_items (id INTEGER); PRAGMA user_version = " + std::to_string(c.version));
    const std::string before = file_bytes(path);
    auto opened = Database::open_read_only(path);
    ASSERT_FALSE(opened) << c.version;
    EXPECT_TRUE(opened.error().starts_with(c.message_start)) << opened.error();
    EXPECT_EQ(file_bytes(path), before);
  }
}

}  // namespace
}  // namespace vemra
