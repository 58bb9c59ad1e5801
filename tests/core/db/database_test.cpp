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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "core/db/settings.h"
#include "database_fixture.h"
#include "support/held_write_lock.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

using db_test::DatabaseTest;
using db_test::raw_sql;
using db_test::text_item;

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
  EXPECT_NE(items.error().text.find("created_at"), std::string::npos) << items.error();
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
  // A refusal by the schema is one of the value given.
  EXPECT_EQ(id.error(), (Error{ErrorKind::invalid_argument, "deleting is refused"}));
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
  const std::vector<std::pair<const char*, std::function<bool()>>> writes = {
      {"insert", [&] { return db_->insert_or_update(text_item("blocked", 5)).has_value(); }},
      {"set_setting", [&] { return db_->set_setting("theme", "dark").has_value(); }},
      {"delete", [&] { return db_->delete_by_id(1).has_value(); }},
      {"delete_all", [&] { return db_->delete_all().has_value(); }},
      {"update_text", [&] { return db_->update_text(1, "x", "h", 1).has_value(); }},
  };
  // A write waits long for the lock while another thread reads, then the
  // other program lets go. The write gets the lock only then, so the reads
  // answered while it waited (were they held up until the write gave up,
  // the write would fail).
  db_->set_write_wait(std::chrono::seconds(60));
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    auto held = std::make_unique<testing::HeldWriteLock>(path_);
    std::atomic<bool> writing{false};
    std::atomic<bool> read_done{false};
    std::thread reader([&] {
      while (!writing) std::this_thread::yield();
      // A pause so that the write is waiting for the lock when the reads
      // come (were it not yet, the test would still hold).
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(db_->get_setting("theme").has_value());
      EXPECT_TRUE(db_->get_recent_without_blobs(10).has_value());
      read_done = true;
      held.reset();
    });
    writing = true;
    EXPECT_TRUE(write());
    EXPECT_TRUE(read_done);
    reader.join();
  }
  ASSERT_TRUE(texts_newest_first().empty());  // delete_all emptied it
  fill(1);

  // With the lock kept, each write is refused once its wait is over.
  db_->set_write_wait(std::chrono::milliseconds(100));
  testing::HeldWriteLock held(path_);
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(write());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  }
  auto refused = db_->set_setting("theme", "light");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Error{ErrorKind::busy, std::string(Database::kStoreBusyMessage)}));
  EXPECT_EQ(texts_newest_first(), std::vector<std::string>{"entry 0"});
  EXPECT_EQ(db_->get_setting("theme").value(), "dark");

  held.release();
  EXPECT_TRUE(db_->insert_or_update(text_item("after", 5000)));
  EXPECT_TRUE(db_->set_setting("theme", "light"));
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
  EXPECT_NE(refused.error().text.find(data.string()), std::string::npos) << refused.error();
  auto list = (*reopened)->get_recent_bounded(10, 100);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().text.find(data.string()), std::string::npos) << list.error();
  std::filesystem::remove(data);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE((*reopened)->insert_or_update(text_item("again", 4000)));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ((*reopened)->get_recent_without_blobs(-1)->size(), 1u);
}

// Every file of a directory, by name, with its bytes.
std::map<std::string, std::string> directory_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The data directory, or the store in it, is replaced while the program
// runs: renamed away and a symbolic link to another profile's directory
// put in its place, another directory, or a link to another store. The
// program never writes through it: writes and the list fail with a
// message naming what was replaced and saying what to do (on stderr once),
// the other profile's files keep their bytes, and once the original is
// back, writes go on into it.
TEST(DatabaseFileLost, AReplacedDataDirectoryOrStoreIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    // Replaces what the store at `data` opened; `other` is another
    // profile's data directory, `moved` a free name beside `data`.
    std::function<void(const std::filesystem::path& data, const std::filesystem::path& other,
                       const std::filesystem::path& moved)>
        replace;
    // Puts the original back.
    std::function<void(const std::filesystem::path& data, const std::filesystem::path& moved)> restore;
    bool names_directory;
  };
  const Case cases[] = {
      {"the directory, by a link to another profile's",
       [](auto& data, auto& other, auto& moved) {
         std::filesystem::rename(data, moved);
         std::filesystem::create_directory_symlink(other, data);
       },
       [](auto& data, auto& moved) {
         std::filesystem::remove(data);
         std::filesystem::rename(moved, data);
       },
       true},
      {"the directory, by another directory",
       [](auto& data, auto&, auto& moved) {
         std::filesystem::rename(data, moved);
         std::filesystem::create_directory(data);
       },
       [](auto& data, auto& moved) {
         std::filesystem::remove(data);
         std::filesystem::rename(moved, data);
       },
       true},
      {"the store, by a link to another profile's",
       [](auto& data, auto& other, auto& moved) {
         std::filesystem::rename(data / "vemra.db", moved);
         std::filesystem::create_symlink(other / "vemra.db", data / "vemra.db");
       },
       [](auto& data, auto& moved) {
         std::filesystem::remove(data / "vemra.db");
         std::filesystem::rename(moved, data / "vemra.db");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::filesystem::path data = dir / "vemra";
    const std::filesystem::path other = dir / "other";
    const std::filesystem::path moved = dir / "moved";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(other);
    {
      auto other_store = Database::open(other / "vemra.db");
      ASSERT_TRUE(other_store) << other_store.error();
      ASSERT_TRUE((*other_store)->insert_or_update(text_item("other profile", 10)));
    }
    const auto other_before = directory_bytes(other);
    auto opened = Database::open(data / "vemra.db");
    ASSERT_TRUE(opened) << opened.error();
    std::shared_ptr<Database> db = *opened;
    ASSERT_TRUE(db->insert_or_update(text_item("mine", 1)));

    c.replace(data, other, moved);
    const auto replaced_before = directory_bytes(data);
    const std::string named =
        c.names_directory ? "the data directory " + data.string() : "the history store " + (data / "vemra.db").string();
    ::testing::internal::CaptureStderr();
    auto refused = db->insert_or_update(text_item("copied meanwhile", 2));
    auto list = db->get_recent_bounded(10, 100);
    auto again = db->insert_or_update(text_item("copied later", 3));
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with(named + " is no longer the one Vemra opened: it was replaced"))
        << refused.error();
    EXPECT_NE(refused.error().text.find("Put the original back"), std::string::npos) << refused.error();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), refused.error());
    EXPECT_FALSE(again);
    EXPECT_EQ(stderr_text, "Vemra: " + refused.error().text + "\n");
    EXPECT_EQ(stderr_text.find("created it again"), std::string::npos);
    EXPECT_EQ(directory_bytes(other), other_before);
    EXPECT_EQ(directory_bytes(data), replaced_before);

    c.restore(data, moved);
    ASSERT_TRUE(db->insert_or_update(text_item("after", 4)));
    auto items = db->get_recent_without_blobs(-1);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].content_text, "after");
    EXPECT_EQ((*items)[1].content_text, "mine");
    EXPECT_EQ(directory_bytes(other), other_before);
  }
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
  EXPECT_TRUE(missing.error().text.starts_with("There is no history store at " + (dir / "none.db").string()))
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
    EXPECT_TRUE(opened.error().text.starts_with(c.message_start)) << opened.error();
    EXPECT_EQ(file_bytes(path), before);
  }
}

}  // namespace
}  // namespace vemra
