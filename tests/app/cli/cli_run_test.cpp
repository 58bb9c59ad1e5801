// The `vemra` command reading the store itself while no Vemra runs: what
// it says when the store cannot be read names the file.

#include "app/cli/cli_run.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace vemra::cli {
namespace {

// A session bus on which no Vemra answers.
class NotRunning final : public RemoteClient {
 public:
  bool is_running() override { return false; }
  RemoteResult<void> call(std::string_view) override { return std::unexpected(gone()); }
  RemoteResult<std::string> state_json() override { return std::unexpected(gone()); }
  RemoteResult<std::string> list_json(std::int64_t, std::int64_t) override { return std::unexpected(gone()); }
  RemoteResult<std::string> search_json(std::string_view, std::int64_t, std::int64_t) override {
    return std::unexpected(gone());
  }
  RemoteResult<std::string> text(std::int64_t) override { return std::unexpected(gone()); }
  RemoteResult<std::vector<std::uint8_t>> image(std::int64_t) override { return std::unexpected(gone()); }
  RemoteResult<void> copy(std::int64_t) override { return std::unexpected(gone()); }
  RemoteResult<std::int64_t> add(std::string_view) override { return std::unexpected(gone()); }
  RemoteResult<bool> remove(std::int64_t) override { return std::unexpected(gone()); }

 private:
  static RemoteError gone() { return RemoteError{RemoteErrorKind::not_running, "not running"}; }
};

void write_store(const std::filesystem::path& path, const std::function<void(const std::filesystem::path&)>& make) {
  std::filesystem::create_directories(path.parent_path());
  make(path);
}

TEST(CliWithoutVemra, AStoreThatCannotBeReadIsNamed) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string message_start;  // after "vemra: ", with PATH for the store's path
  } cases[] = {
      {"no store", [](const std::filesystem::path&) {}, "There is no history store at PATH"},
      {"not a database", [](const std::filesystem::path& path) { std::ofstream(path) << std::string(2048, 'x'); },
       "cannot read the history store PATH: file is not a database"},
      {"a newer schema",
       [](const std::filesystem::path& path) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       },
       "cannot read the history store PATH: The database was written by a newer version of Vemra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::filesystem::path data = dir / "data";
    const std::filesystem::path store = data / "vemra.db";
    write_store(store, c.make);
    std::filesystem::create_directories(data);
    const CliContext context{data, "", [] { return std::make_unique<NotRunning>(); }, ""};
    std::string expected = "vemra: " + c.message_start;
    expected.replace(expected.find("PATH"), 4, store.string());
    for (std::vector<std::string_view> args : {std::vector<std::string_view>{"list"}, {"get", "1"}}) {
      ::testing::internal::CaptureStderr();
      const int status = run_cli(args, context);
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(said.starts_with(expected)) << said;
    }
  }
}

// The token a desktop started the command with: Wayland's first, then
// X11's startup id; an empty variable is none.
TEST(ActivationToken, TakenFromTheEnvironmentTheDesktopStartedTheCommandWith) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string token;
  };
  for (const Case& c : {Case{{}, ""}, Case{{{"XDG_ACTIVATION_TOKEN", "wl-1"}}, "wl-1"},
                        Case{{{"DESKTOP_STARTUP_ID", "x11_TIME5"}}, "x11_TIME5"},
                        Case{{{"XDG_ACTIVATION_TOKEN", "wl-2"}, {"DESKTOP_STARTUP_ID", "x11_TIME6"}}, "wl-2"},
                        Case{{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x11_TIME7"}}, "x11_TIME7"}}) {
    const std::string token = activation_token_from([&c](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(token, c.token);
  }
}

}  // namespace
}  // namespace vemra::cli
