#include "platform/linux/xdg/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/desktop_test_support.h"

namespace vemra::platform::linux_x11 {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, because the pointer from getenv may
  // not stay valid after setenv. A null value unsets the variable, which differs from setting it
  // to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  // Empty when the variable was not set before, so that the destructor unsets it instead of
  // leaving it empty.
  std::optional<std::string> old_;
};

TEST(XdgAutostart, EnableWritesAnEntryThatStartsThisExecutableAndDisableRemovesIt) {
  test::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
  XdgAutostart autostart;
  const auto entry = dir.path() / "autostart" / "vemra.desktop";

  ASSERT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable()) << autostart.enable().error();
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), true);

  // The link is resolved to the real path of the running test binary, which is what Exec has to
  // name.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string text = read_all(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  // The newlines on both sides make each search match a whole line, not a part of a longer one.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Vemra\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + desktop_exec_value(self) + "\n"), std::string::npos) << text;

  // Enabling again replaces the entry and leaves no temporary file behind.
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(entry.parent_path()), std::filesystem::directory_iterator()),
      1);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Disabling when there is no entry is fine.
  EXPECT_TRUE(autostart.disable());
}

TEST(XdgAutostart, ConfigDirectoryFollowsXdgConfigHomeElseHome) {
  test::TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  {
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(XdgAutostart().entry_path(), home.path() / ".config" / "autostart" / "vemra.desktop");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    XdgAutostart autostart;
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config" / "autostart" / "vemra.desktop"));
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "elsewhere").c_str());
    EXPECT_EQ(XdgAutostart().entry_path(), home.path() / "elsewhere" / "autostart" / "vemra.desktop");
  }
}

TEST(XdgAutostart, EntryOfAnotherProgramOrSwitchedOffByTheDesktopIsNotEnabled) {
  test::TempDir dir;
  XdgAutostart autostart({.executable = "/opt/vemra/bin/vemra", .config_home = dir.path()});
  const auto entry = dir.path() / "autostart" / "vemra.desktop";
  ASSERT_TRUE(autostart.enable());
  ASSERT_EQ(autostart.is_enabled(), true);

  struct Case {
    const char* name;
    std::string contents;
    bool enabled;
  };
  const Case cases[] = {
      {"another program", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n", false},
      {"unquoted path of ours", "[Desktop Entry]\nExec=/opt/vemra/bin/vemra\n", true},
      {"hidden by the desktop", "[Desktop Entry]\nExec=\"/opt/vemra/bin/vemra\"\nHidden=true\n", false},
      {"switched off in GNOME", "[Desktop Entry]\nExec=/opt/vemra/bin/vemra\nX-GNOME-Autostart-enabled=false\n", false},
      {"Exec in another group", "[Desktop Action x]\nExec=/opt/vemra/bin/vemra\n[Desktop Entry]\nType=Application\n",
       false},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // is_enabled() reads them.
    std::ofstream(entry, std::ios::trunc) << c.contents;
    EXPECT_EQ(autostart.is_enabled(), c.enabled) << c.name;
  }
}

TEST(XdgAutostart, ExecValueQuotesAndEscapesThePath) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Two layers of escaping add up. Quoting turns $ into \$, and the string-value rule then doubles
  // that backslash, giving \\$. A single backslash thus becomes four. A percent sign is doubled
  // because it would otherwise begin a field code.
  const Case cases[] = {
      {"/usr/bin/vemra", R"("/usr/bin/vemra")"},
      {"/home/a b/vemra", R"("/home/a b/vemra")"},
      {"/opt/$HOME/v`x`/\"q\"", R"("/opt/\\$HOME/v\\`x\\`/\\"q\\"")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/100%/vemra", R"("/opt/100%%/vemra")"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
    // What is written is understood again as the same program.
    XdgAutostart autostart({.executable = c.path, .config_home = dir.path()});
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(autostart.is_enabled(), true) << c.path;
  }
}

TEST(XdgAutostart, UnwritableDirectoryGivesAClearError) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "autostart");
  // Mode 0500 lets the directory be listed and entered but no file be created in it, so the
  // failure comes at the entry itself and the error has to name vemra.desktop.
  chmod((dir.path() / "autostart").c_str(), 0500);
  XdgAutostart autostart({.executable = "/usr/bin/vemra", .config_home = dir.path()});
  auto result = autostart.enable();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("vemra.desktop"), std::string::npos) << result.error();
  chmod((dir.path() / "autostart").c_str(), 0700);
}

TEST(XdgAutostart, ConfigPathThatIsAFileGivesAClearError) {
  test::TempDir dir;
  // A regular file takes the name the directory needs, so here the error has to name autostart.
  std::ofstream(dir.path() / "autostart") << "not a directory";
  XdgAutostart autostart({.executable = "/usr/bin/vemra", .config_home = dir.path()});
  auto result = autostart.enable();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("autostart"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace vemra::platform::linux_x11
