#include "core/app/startup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "core/app/paths.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(Startup, CreatesPrivateDirectoryAndStoreUnderTheBase) {
  testing::TempDir dir;
  const auto base = dir / "deeper" / "share";
  auto started = prepare_app_state_in(base);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->db_path, base / "com.vemra.app" / "vemra.db");
  EXPECT_TRUE(std::filesystem::exists(started->db_path));
  struct stat info {};
  ASSERT_EQ(::stat((base / "com.vemra.app").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(started->state->is_paused->load());
  EXPECT_EQ(started->state->previous_app, std::nullopt);
}

TEST(Startup, PauseFlagStartsSetOnlyForExactlyTrue) {
  struct Case {
    const char* stored;
    bool paused;
  };
  for (const auto& c : {Case{"true", true}, Case{"True", false}, Case{"1", false}, Case{"true ", false},
                        Case{"", false}, Case{"false", false}}) {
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

TEST(Startup, BasePathThatIsAFileFailsToCreateTheDirectory) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto started = prepare_app_state_in(dir / "file");
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to create data directory: ")) << started.error();
}

TEST(Startup, DatabasePathThatIsADirectoryFailsToOpen) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "com.vemra.app" / "vemra.db");
  auto started = prepare_app_state_in(dir.path());
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to open database: ")) << started.error();
}

TEST(Startup, FileThatIsNotADatabaseFailsToOpenAndIsLeftAlone) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "com.vemra.app");
  const std::string junk(4096, 'J');
  std::ofstream(dir / "com.vemra.app" / "vemra.db", std::ios::binary) << junk;
  auto started = prepare_app_state_in(dir.path());
  ASSERT_FALSE(started);
  EXPECT_TRUE(starts_with(started.error(), "Failed to open database: ")) << started.error();
  std::ifstream in(dir / "com.vemra.app" / "vemra.db", std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, junk);
}

TEST(Startup, StoreFromANewerVersionFailsToOpenWithTheReason) {
  testing::TempDir dir;
  const auto path = dir / "com.vemra.app" / "vemra.db";
  ASSERT_TRUE(prepare_app_state_in(dir.path()));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto started = prepare_app_state_in(dir.path());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Failed to open database: The database was written by a newer version of Vemra (schema 7; this version "
            "reads up to " +
                std::to_string(Database::kSchemaVersion) + ")");
}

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
  const auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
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
