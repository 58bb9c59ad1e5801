// Schema versions: stores written by earlier builds are brought up to date
// without losing anything, and a store written by a later version is left
// alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/db/database.h"
#include "database_fixture.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

using db_test::raw_sql;

// The tables and default rows exactly as builds before schema versions
// created them, run as one batch.
constexpr const char* kVersionOneSchema = R"sql(
CREATE TABLE IF NOT EXISTS clipboard_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    content_type TEXT NOT NULL,
    content_text TEXT,
    content_blob BLOB,
    source_app TEXT,
    hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    byte_size INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_hash ON clipboard_items(hash);
CREATE INDEX IF NOT EXISTS idx_created_at ON clipboard_items(created_at);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
INSERT OR IGNORE INTO settings (key, value) VALUES ('max_items', '200');
INSERT OR IGNORE INTO settings (key, value) VALUES ('is_paused', 'false');
)sql";

// A history as a user of an earlier build would have it: a deleted entry
// (so the next id is not simply the row count plus one), an image, texts
// with and without a source, and settings changed from their defaults.
constexpr const char* kVersionOneRows = R"sql(
INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, byte_size)
VALUES ('text', 'first', NULL, 'org.example.Editor', 'h1', 100, 5),
       ('text', 'deleted later', NULL, NULL, 'h2', 101, 13),
       ('image', '2x1', x'89504e470d0a1a0a', 'org.example.Paint', 'h3', 102, 8),
       ('text', 'caf' || char(233), NULL, NULL, 'h4', 103, 5);
DELETE FROM clipboard_items WHERE hash = 'h2';
UPDATE settings SET value = '50' WHERE key = 'max_items';
UPDATE settings SET value = 'true' WHERE key = 'is_paused';
INSERT INTO settings (key, value) VALUES ('theme', 'dark'), ('hotkey', 'Alt+Space'), ('window_x', '');
)sql";

// Every row of a query, each column as text ("NULL" for null), one string
// per row.
std::vector<std::string> rows(const std::filesystem::path& path, const std::string& sql) {
  // The checks are EXPECT because ASSERT returns without a value, which a function returning a
  // vector cannot do. A failed prepare leaves stmt null; stepping a null statement gives an error
  // code instead of SQLITE_ROW, so the loop is skipped and the caller gets an empty vector.
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  // sqlite3_open creates a missing file, so a wrong name in an existing directory passes here and
  // shows up as a failed prepare on the first table named.
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += " | ";
      // SQLite converts integers to text here and gives a null pointer for SQL NULL but not for an
      // empty string: the setting window_x with value '' becomes "window_x | ". The pointer lasts
      // until the next step, so its text is copied into row at once. Text is read up to the first
      // zero byte, which is why the queries wrap blobs in hex().
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row += text ? text : "NULL";
    }
    out.push_back(row);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

int user_version(const std::filesystem::path& path) {
  auto result = rows(path, "PRAGMA user_version");
  return result.size() == 1 ? std::stoi(result[0]) : -1;
}

// Reads the main database file alone, without its -wal side file, and in binary mode so that no
// byte is translated. A file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixed order lets two snapshots be compared as vectors. hex() of a null blob is an empty
// string, so a text entry shows an empty column there, not "NULL".
constexpr const char* kAllItems =
    "SELECT id, content_type, content_text, hex(content_blob), source_app, hash, created_at, byte_size "
    "FROM clipboard_items ORDER BY id";
constexpr const char* kAllSettings = "SELECT key, value FROM settings ORDER BY key";
// Includes the SQL text of each object, so a table or index made again with a different definition
// shows up even if its name is the same.
constexpr const char* kSchemaObjects = "SELECT type, name, sql FROM sqlite_master ORDER BY type, name";

// A store without a version (user_version 0, as every earlier build left it)
// and one marked as version 1 are both version 1.
class VersionOneStore : public ::testing::TestWithParam<int> {
 protected:
  // Builds the old store with plain SQL and takes both snapshots before Database::open sees the
  // file. Four entries are inserted and the second is deleted, which leaves ids 1, 3 and 4.
  void SetUp() override {
    raw_sql(path_, kVersionOneSchema);
    raw_sql(path_, kVersionOneRows);
    raw_sql(path_, "PRAGMA user_version = " + std::to_string(GetParam()));
    items_before_ = rows(path_, kAllItems);
    settings_before_ = rows(path_, kAllSettings);
    ASSERT_EQ(items_before_.size(), 3u);
  }

  // Must stay above path_, whose initializer uses it: members are initialized in the order they
  // are declared.
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "vemra.db";
  std::vector<std::string> items_before_;
  std::vector<std::string> settings_before_;
};

// The inner scope ends the first opening before the file is read through separate connections, so
// the checks after it see what was stored, not what one open handle holds.
TEST_P(VersionOneStore, IsMigratedKeepingEveryRowAndSetting) {
  {
    auto db = Database::open(path_);
    ASSERT_TRUE(db) << db.error();
    // Usable at once, thumbnails included.
    ASSERT_TRUE((*db)->put_thumbnail(3, 2, 1, std::vector<std::uint8_t>{1, 2}).value());
    // The row was written as 'caf' || char(233), which SQLite stores as UTF-8, so the accented
    // letter must come back as the same two bytes.
    EXPECT_EQ((*db)->get_by_id(4).value()->content_text, "caf\u00e9");
    EXPECT_EQ((*db)->get_setting("hotkey").value(), "Alt+Space");
  }
  EXPECT_EQ(user_version(path_), Database::kSchemaVersion);
  EXPECT_EQ(rows(path_, kAllItems), items_before_);
  EXPECT_EQ(rows(path_, kAllSettings), settings_before_);
  // The two thumbnail bytes 1 and 2 read back as hex 0102, after the width 2 and height 1.
  EXPECT_EQ(rows(path_, "SELECT item_id, width, height, hex(png) FROM item_thumbnails"),
            std::vector<std::string>{"3 | 2 | 1 | 0102"});

  // Ids go on after the highest ever given, the deleted one included.
  auto db = Database::open(path_);
  ASSERT_TRUE(db) << db.error();
  ClipboardItem item;
  item.content_text = "after the upgrade";
  item.hash = sha256_hex(*item.content_text);
  item.created_at = 200;
  item.byte_size = 17;
  // Four entries were inserted before the upgrade, so AUTOINCREMENT remembers 4 in sqlite_sequence
  // and gives 5 next. An id taken from the number of remaining rows would be 4, which is in use.
  EXPECT_EQ((*db)->insert_or_update(item).value(), 5);
}

TEST_P(VersionOneStore, ReopeningChangesNothingMore) {
  // This opening does the migration. Its result is a temporary that is gone when the statement
  // ends, so the snapshots below are of the migrated store with that handle released.
  ASSERT_TRUE(Database::open(path_));
  const auto schema = rows(path_, kSchemaObjects);
  const auto items = rows(path_, kAllItems);
  const auto settings = rows(path_, kAllSettings);
  // Each pass drops its handle before the next one opens the file, so both start from a stored
  // state.
  for (int i = 0; i < 2; ++i) {
    auto db = Database::open(path_);
    ASSERT_TRUE(db) << db.error();
  }
  EXPECT_EQ(user_version(path_), Database::kSchemaVersion);
  EXPECT_EQ(rows(path_, kSchemaObjects), schema);
  EXPECT_EQ(rows(path_, kAllItems), items);
  EXPECT_EQ(rows(path_, kAllSettings), settings);
}

// Runs both tests above once for each version, four runs in all. The lambda turns the parameter
// into the end of the test name, as in user_version_0; GoogleTest accepts letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(UserVersion, VersionOneStore, ::testing::Values(0, 1),
                         [](const auto& test_case) { return "user_version_" + std::to_string(test_case.param); });

TEST(Schema, NewStoreIsAtTheCurrentVersionWithEveryTable) {
  testing::TempDir dir;
  ASSERT_TRUE(Database::open(dir / "vemra.db"));
  EXPECT_EQ(user_version(dir / "vemra.db"), Database::kSchemaVersion);
  // The list is exact, so a migration that adds a table has to add its name here, in sorted order.
  // SQLite makes sqlite_sequence itself for the AUTOINCREMENT column. The outer parentheses keep
  // the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(rows(dir / "vemra.db", "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"clipboard_items", "item_pins", "item_search", "item_summary", "item_thumbnails",
                                      "settings", "sqlite_sequence"}));
}

// A store of version 2 (thumbnails, no search rows nor pins): opening it
// adds the search row of every entry, keeping every row, and the store
// searches and pins at once.
TEST(Schema, VersionTwoStoreGainsSearchRowsForEveryEntry) {
  testing::TempDir dir;
  const auto path = dir / "vemra.db";
  raw_sql(path, kVersionOneSchema);
  raw_sql(path, kVersionOneRows);
  raw_sql(path,
          "CREATE TABLE item_thumbnails (\n"
          "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
          "    width INTEGER NOT NULL,\n"
          "    height INTEGER NOT NULL,\n"
          "    png BLOB NOT NULL\n"
          ");\n"
          "INSERT INTO item_thumbnails VALUES (3, 2, 1, x'0102');\n"
          "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, "
          "byte_size) VALUES ('text', 'Stra' || char(223) || 'e', NULL, NULL, 'h5', 104, 7);\n"
          "PRAGMA user_version = 2;");
  // Four entries: ids 1, 3 and 4 from the shared rows, and 5 for the one added with this store.
  const auto items = rows(path, kAllItems);
  ASSERT_EQ(items.size(), 4u);

  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(user_version(path), Database::kSchemaVersion);
  EXPECT_EQ(rows(path, kAllItems), items);
  EXPECT_EQ(rows(path, "SELECT item_id, hex(png) FROM item_thumbnails"), std::vector<std::string>{"3 | 0102"});
  // A search row is the folded text, a newline, then the folded source, which is empty when the
  // entry has none. Folding lowers case, drops the accent of id 4 and turns the sharp s of id 5
  // into ss. The image is found by its text, 2x1.
  EXPECT_EQ(rows(path, "SELECT item_id, folded FROM item_search ORDER BY item_id"),
            (std::vector<std::string>{"1 | first\norg.example.editor", "3 | 2x1\norg.example.paint", "4 | cafe\n",
                                      "5 | strasse\n"}));

  // Runs a search and keeps the ids in the order returned, so the checks below cover ranking as
  // well as matching.
  auto ids = [&](std::vector<std::string> words) {
    std::vector<std::int64_t> out;
    const SearchHits hits = (*db)->search(words, -1, 10).value();
    for (const auto& item : hits.items) out.push_back(item.item.id);
    return out;
  };
  EXPECT_EQ(ids({"cafe"}), std::vector<std::int64_t>{4});
  // One word comes from the source and the other from the text, in the opposite order to the
  // stored row.
  EXPECT_EQ(ids({"paint", "2x1"}), std::vector<std::int64_t>{3});
  // No words match every entry, newest first: created_at is 104, 103, 102 and 100.
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{5, 4, 3, 1}));
  EXPECT_TRUE((*db)->pin(1, 500).value());
  // Entry 1 is the oldest, so its move to the front comes from the pin alone.
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{1, 5, 4, 3}));
}

// A store of version 3 (search rows of the folded text only, pins): opening
// it makes each entry's search and summary rows from the entry, keeping
// every entry and pin, and lists and searches read them at once.
TEST(Schema, VersionThreeStoreGainsSummaryRowsAndKeepsItsPins) {
  testing::TempDir dir;
  const auto path = dir / "vemra.db";
  raw_sql(path, kVersionOneSchema);
  raw_sql(path, kVersionOneRows);
  // 5000 letters and the five characters of " tail" make 5005. All are single bytes, so the
  // character count and byte_size agree.
  const std::string long_text = std::string(5000, 'y') + " tail";
  // The old search rows cover entries 1, 3 and 4 but not 5, so the row expected for 5 after
  // opening has to be made from the entry itself.
  raw_sql(path,
          "CREATE TABLE item_thumbnails (\n"
          "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
          "    width INTEGER NOT NULL,\n"
          "    height INTEGER NOT NULL,\n"
          "    png BLOB NOT NULL\n"
          ");\n"
          "CREATE TABLE item_search (\n"
          "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
          "    folded TEXT NOT NULL\n"
          ");\n"
          "CREATE TABLE item_pins (\n"
          "    item_id INTEGER PRIMARY KEY REFERENCES clipboard_items(id) ON DELETE CASCADE,\n"
          "    pinned_at INTEGER NOT NULL,\n"
          "    position INTEGER NOT NULL\n"
          ");\n"
          "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, "
          "byte_size) VALUES ('text', '" +
              long_text +
              "', NULL, 'Terminal', 'h5', 104, 5005);\n"
              "INSERT INTO item_search VALUES (1, 'first\norg.example.editor'), (3, '2x1\norg.example.paint'), "
              "(4, 'cafe\n');\n"
              "INSERT INTO item_pins VALUES (3, 900, 1);\n"
              "PRAGMA user_version = 3;");
  const auto items = rows(path, kAllItems);

  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(user_version(path), Database::kSchemaVersion);
  EXPECT_EQ(rows(path, kAllItems), items);
  EXPECT_EQ(rows(path, "SELECT item_id, position FROM item_pins"), std::vector<std::string>{"3 | 1"});
  EXPECT_EQ(rows(path, "SELECT item_id, created_at FROM item_search ORDER BY item_id"),
            (std::vector<std::string>{"1 | 100", "3 | 102", "4 | 103", "5 | 104"}));
  // text_chars counts characters, not bytes: id 4 has 5 bytes but 4 characters. The short texts
  // have no head; the long one has a head of kHeadChars characters beside its full count of 5005.
  EXPECT_EQ(rows(path,
                 "SELECT item_id, byte_size, hash, source_app, text_chars, length(head) FROM item_summary "
                 "ORDER BY item_id"),
            (std::vector<std::string>{"1 | 5 | h1 | org.example.Editor | 5 | NULL",
                                      "3 | 8 | h3 | org.example.Paint | 3 | NULL", "4 | 5 | h4 | NULL | 4 | NULL",
                                      "5 | 5005 | h5 | Terminal | 5005 | " + std::to_string(Database::kHeadChars)}));

  // Entry 3 comes first because it is pinned, although entry 5 is newer. The 10 bounds the text
  // returned for an entry, so the long one arrives as ten letters while text_chars still gives its
  // whole length.
  const auto list = (*db)->get_recent_bounded(-1, 10).value();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].item.id, 3);
  EXPECT_TRUE(list[0].pinned);
  EXPECT_EQ(list[1].item.content_text, std::string(10, 'y'));
  EXPECT_EQ(list[1].text_chars, 5005);
  EXPECT_EQ(list[1].item.source_app, "Terminal");
  EXPECT_EQ(list[1].item.created_at, 104);
  const SearchHits hits = (*db)->search({"terminal"}, -1, 10).value();
  // Stops the test here on a wrong count, before items[0] is read from a list that may be empty.
  ASSERT_EQ(hits.total, 1);
  EXPECT_EQ(hits.items[0].item.id, 5);
}

TEST(Schema, FailedMigrationKeepsTheOldVersionAndFailsTheOpening) {
  testing::TempDir dir;
  const auto path = dir / "vemra.db";
  raw_sql(path, kVersionOneSchema);
  raw_sql(path, kVersionOneRows);
  // Something else made a table of that name: migration 2 cannot create its own.
  raw_sql(path, "CREATE TABLE item_thumbnails (x); PRAGMA user_version = 1;");
  const auto items = rows(path, kAllItems);

  auto db = Database::open(path);
  ASSERT_FALSE(db);
  // The text is SQLite's own message for the clashing CREATE TABLE, with no prefix added.
  EXPECT_EQ(db.error(), (Error{ErrorKind::io, "table item_thumbnails already exists"}));
  EXPECT_EQ(user_version(path), 1);
  EXPECT_EQ(rows(path, kAllItems), items);
}

TEST(Schema, StoreFromANewerVersionIsRefusedAndLeftUntouched) {
  struct Case {
    const char* name;
    const char* prepare;  // run on a new file
  };
  // Both versions have to stay above Database::kSchemaVersion, or the store would not count as
  // newer; the 5 is the first that a schema change would reach.
  const Case cases[] = {
      // The journal mode this program leaves, and the one of a plain SQLite file.
      {"write-ahead log", "PRAGMA journal_mode=WAL; CREATE TABLE future (x); PRAGMA user_version = 5;"},
      {"rollback journal", "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 30;"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto path = dir / "vemra.db";
    raw_sql(path, c.prepare);
    // Taken before user_version opens the file, so the later comparison covers that read as well
    // as the refused opening.
    const std::string before = file_bytes(path);
    const int version = user_version(path);

    auto db = Database::open(path);
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error().text, "The database was written by a newer version of Vemra (schema " +
                                   std::to_string(version) + "; this version reads up to " +
                                   std::to_string(Database::kSchemaVersion) + ")");
    // A change of journal mode would show here too, since SQLite records write-ahead logging in
    // the header of the main file.
    EXPECT_EQ(file_bytes(path), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "vemra.db-wal")) << c.name;
  }
}

}  // namespace
}  // namespace vemra
