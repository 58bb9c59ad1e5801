/*
 * Runs prepare_app_state_in on real directories and SQLite files in a temporary directory, and
 * app_data_base_dir on chosen environment variables. Several tests share one pattern: a first
 * start or hand-made files put something on disk, the test alters it, and a later start over the
 * same base is judged by its returned state, its stderr output or its error text. Inner blocks and
 * temporaries end one start's state before the files are altered or opened again. The environment
 * test changes variables of the whole process.
 */
#include "core/app/startup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/app/paths.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

// rfind with position 0 can match only at index 0, so this tests the prefix without searching the
// rest of the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Startup, CreatesPrivateDirectoryAndStoreUnderTheBase) {
  testing::TempDir dir;
  // Neither "deeper" nor "share" exists yet, so the start has to create the parents as well as its
  // own directory.
  const auto base = dir / "deeper" / "share";
  auto started = prepare_app_state_in(base);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->db_path, base / "com.vemra.app" / "vemra.db");
  EXPECT_TRUE(std::filesystem::exists(started->db_path));
  struct stat info {};
  ASSERT_EQ(::stat((base / "com.vemra.app").c_str(), &info), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits; 0700 is access
  // for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(started->state->is_paused->load());
  EXPECT_EQ(started->state->previous_app, std::nullopt);
}

// The wider mask 07777 keeps the setuid, setgid and sticky bits too, so a comparison with 0700 or
// 0600 also fails if one of them is set. A fatal ASSERT needs a function returning void, hence
// EXPECT here; after a failed stat the zeroed struct gives mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Startup, LooseDirectoryAndStoreFromBeforeAreMadePrivateOnce) {
  testing::TempDir dir;
  const auto app_dir = dir / "com.vemra.app";
  const auto db = app_dir / "vemra.db";
  {
    auto first = prepare_app_state_in(dir.path());
    ASSERT_TRUE(first) << first.error();
    // This value is read back after the modes have been changed, to show that the store kept its
    // contents.
    ASSERT_TRUE(first->state->db->set_setting("opacity", "kept"));
  }
  // As an older version, or a copy with cp -r under umask 022, left them;
  // the side files as a crashed run leaves them.
  std::ofstream(db.string() + "-wal");
  // Each unnamed stream creates its file and closes it at the end of the statement, so both side
  // files exist for the chmod calls below.
  std::ofstream(db.string() + "-shm");
  // Explicit chmod calls make the starting modes independent of the umask the tests run under.
  ASSERT_EQ(::chmod(app_dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
  ASSERT_EQ(::chmod((db.string() + "-wal").c_str(), 0664), 0);
  ASSERT_EQ(::chmod((db.string() + "-shm").c_str(), 0644), 0);

  ::testing::internal::CaptureStderr();
  auto second = prepare_app_state_in(dir.path());
  // The capture ends before the ASSERT below, which could otherwise leave the test with stderr
  // still redirected.
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(mode_of(app_dir), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(db.string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(db.string() + "-shm"), 0600u);
  // The comparison is exact: directory, database, -wal, -shm, in that order, each with its own old
  // mode. An additional line or another order fails.
  EXPECT_EQ(said, "Vemra: made " + app_dir.string() + " private (mode 0755 -> 0700)\n" + "Vemra: made " + db.string() +
                      " private (mode 0644 -> 0600)\n" + "Vemra: made " + db.string() +
                      "-wal private (mode 0664 -> 0600)\n" + "Vemra: made " + db.string() +
                      "-shm private (mode 0644 -> 0600)\n");
  EXPECT_EQ(*second->state->db->get_setting("opacity"), std::optional<std::string>("kept"));
  // second lives until the end of the test, so its state is dropped by hand before the third
  // start.
  second->state.reset();

  // Already private: nothing to say at the next start.
  ::testing::internal::CaptureStderr();
  auto third = prepare_app_state_in(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(third) << third.error();
}

// Each row stores a text and restarts. "True", "1" and "true " with its trailing blank all give an
// unpaused start, so the comparison is case-sensitive, trims nothing and knows no other spelling
// of true.
TEST(Startup, PauseFlagStartsSetOnlyForExactlyTrue) {
  struct Case {
    const char* stored;
    bool paused;
  };
  for (const auto& c : {Case{"true", true}, Case{"True", false}, Case{"1", false}, Case{"true ", false},
                        Case{"", false}, Case{"false", false}}) {
    // A new directory for each row keeps one row's stored value out of the next.
    testing::TempDir dir;
    {
      auto first = prepare_app_state_in(dir.path());
      ASSERT_TRUE(first);
      ASSERT_TRUE(first->state->db->set_setting("is_paused", c.stored));
    }
    auto second = prepare_app_state_in(dir.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->state->is_paused->load(), c.paused) << '"' << c.stored << '"';
  }
}

// Only a store made by this start asks for the first start's welcome; an
// existing store, one of an earlier version without the row included,
// never gets it.
TEST(Startup, OnlyAStoreCreatedNowAsksForTheWelcome) {
  testing::TempDir dir;
  {
    auto first = prepare_app_state_in(dir.path());
    ASSERT_TRUE(first) << first.error();
    // value() opens only the outer result; inside is an optional, so a row that does not exist is
    // nullopt and stays distinct from a failed read.
    EXPECT_EQ(first->state->db->get_setting("show_welcome").value(), "true");
    ASSERT_TRUE(first->state->db->set_setting("show_welcome", "false"));
  }
  // Declared outside the block because the path is still needed after that start's state is gone.
  std::filesystem::path db_path;
  {
    auto again = prepare_app_state_in(dir.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->state->db->get_setting("show_welcome").value(), "false");
    db_path = again->db_path;
  }
  // Plain SQLite removes the row, which gives a store that exists but lacks it; the connection is
  // closed before the next start.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "DELETE FROM settings WHERE key = 'show_welcome'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto older = prepare_app_state_in(dir.path());
  ASSERT_TRUE(older) << older.error();
  // nullopt shows that the start did not fill in the missing row; a default written at every start
  // would read "true" here.
  EXPECT_EQ(older->state->db->get_setting("show_welcome").value(), std::nullopt);
}

TEST(Startup, BasePathThatIsAFileFailsToCreateTheDirectory) {
  testing::TempDir dir;
  // A regular file cannot hold the "com.vemra.app" directory, so creation fails before any
  // database is opened.
  std::ofstream(dir / "file") << "x";
  auto started = prepare_app_state_in(dir / "file");
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to create data directory: ")) << started.error();
}

TEST(Startup, DatabasePathThatIsADirectoryFailsToOpen) {
  testing::TempDir dir;
  const auto db = dir / "com.vemra.app" / "vemra.db";
  // The directory sits at the database file's own path, so the data directory is fine and the
  // start gets as far as opening the store.
  std::filesystem::create_directories(db);
  auto started = prepare_app_state_in(dir.path());
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to open database " + db.string() + ": ")) << started.error();
}

TEST(Startup, FileThatIsNotADatabaseFailsToOpenAndIsLeftAlone) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "com.vemra.app");
  // 4096 bytes of 'J' lack the header that begins every SQLite database file.
  const std::string junk(4096, 'J');
  std::ofstream(dir / "com.vemra.app" / "vemra.db", std::ios::binary) << junk;
  auto started = prepare_app_state_in(dir.path());
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to open database " + (dir / "com.vemra.app" / "vemra.db").string() +
                                               ": file is not a database. "))
      << started.error();
  std::ifstream in(dir / "com.vemra.app" / "vemra.db", std::ios::binary);
  // The inner parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators copy every byte, whitespace included.
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, junk);
}

TEST(Startup, StoreFromANewerVersionFailsToOpenWithTheReason) {
  testing::TempDir dir;
  const auto path = dir / "com.vemra.app" / "vemra.db";
  // The result is a temporary that ends with this statement: the store is made and its state is
  // gone before the raw connection opens the file.
  ASSERT_TRUE(prepare_app_state_in(dir.path()));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // user_version is a number in the database header that SQLite leaves to the application. 7 must
  // stay above Database::kSchemaVersion for this test to meet a newer store.
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto started = prepare_app_state_in(dir.path());
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to open database " + path.string() +
                                               ": The database was written by a newer version of Vemra (schema 7; "
                                               "this version reads up to " +
                                               std::to_string(Database::kSchemaVersion) +
                                               "). The file was left as it is"))
      << started.error();
}

// The override wins, then XDG_DATA_HOME if it is an absolute path, then .local/share under HOME.
// With "relative/xdg" and HOME "/home/u" the base is "/home/u/.local/share". An empty override or
// XDG value counts as unset, and with none of the three there is an error.
TEST(DataDirectory, EnvironmentChoosesTheBase) {
  struct Case {
    const char* override_dir;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/tmp/profile", "/xdg", "/home/u", "/tmp/profile"},
      {nullptr, "/xdg", "/home/u", "/xdg"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.local/share"},
      {nullptr, "", "/home/u", "/home/u/.local/share"},
      {"", nullptr, "/home/u", "/home/u/.local/share"},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  // A null pointer removes the variable while "" sets it to empty, so the table can tell the two
  // cases apart.
  const auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  // Copied into a string because the pointer from getenv may not survive the setenv calls below.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    set(kDataDirEnv, c.override_dir);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    auto base = app_data_base_dir();
    if (c.expected) {
      ASSERT_TRUE(base) << base.error();
      EXPECT_EQ(base->string(), *c.expected);
    } else {
      EXPECT_FALSE(base);
    }
  }
  ::unsetenv(kDataDirEnv);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace vemra
