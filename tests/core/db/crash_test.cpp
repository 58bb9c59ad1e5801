// Kills a writing process at random moments and checks that the file stays
// sound and that every entry whose write had returned is still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/db/database.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

// Starts the writer, lets it run for `run_for`, kills it with SIGKILL and
// returns the ids it had reported complete.
std::vector<std::int64_t> run_and_kill(const std::filesystem::path& db, int run, std::chrono::milliseconds run_for) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    const std::string run_text = std::to_string(run);
    ::execl(VEMRA_CRASH_WRITER, VEMRA_CRASH_WRITER, db.c_str(), run_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::this_thread::sleep_for(run_for);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own in run " << run;

  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    ids.push_back(std::stoll(output.substr(start, end - start)));
  }
  return ids;
}

TEST(CrashSafety, KilledWriterLeavesSoundFileWithEveryReportedEntry) {
  testing::TempDir dir;
  const auto path = dir / "vemra.db";
  {
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->set_setting("max_items", "-1"));  // keep everything
  }
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> millis(5, 150);
  std::set<std::int64_t> reported;
  constexpr int kRuns = 25;
  for (int run = 0; run < kRuns; ++run) {
    for (auto id : run_and_kill(path, run, std::chrono::milliseconds(millis(random)))) reported.insert(id);
  }
  ASSERT_FALSE(reported.empty());

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(raw);

  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error();
  std::size_t missing = 0;
  for (auto id : reported) {
    if (!(*db)->get_by_id(id).value().has_value()) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << reported.size() << " reported entries";
}

}  // namespace
}  // namespace vemra
