#include "core/app/pause.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "support/held_write_lock.h"

namespace vemra {
namespace {

using PauseTest = testing::AppFixture;

// The store refuses to change the setting (a disk that went read-only, a
// lock held elsewhere): recording still pauses and resumes at once, and the
// tray still follows; only the next start does not know.
TEST_F(PauseTest, FailedWriteStillSwitchesRecordingAndTellsTheListener) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "vemra.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(raw, "CREATE TRIGGER refuse BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(raw);
  std::vector<bool> told;
  state_.pause_listener = [&](bool paused) { told.push_back(paused); };

  EXPECT_TRUE(toggle_paused(state_));
  EXPECT_TRUE(state_.is_paused->load());
  set_paused(state_, false);
  EXPECT_FALSE(state_.is_paused->load());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  EXPECT_EQ(setting("is_paused"), "false");
  ASSERT_FALSE(state_.db->set_setting("is_paused", "true"));  // the write really fails
}

// From the tray on the main thread, the flag and the listener change at
// once while the write waits its turn on the store worker: a store locked
// by another program cannot hold up the tray. Only the newest of several
// queued changes is written.
TEST_F(PauseTest, TheStoreWriteGoesToTheStoreWorkerAndTheNewestWins) {
  std::vector<std::function<void()>> queued;
  state_.run_on_store = [&](std::function<void()> task) { queued.push_back(std::move(task)); };
  std::vector<bool> told;
  state_.pause_listener = [&](bool paused) { told.push_back(paused); };

  {
    testing::HeldWriteLock held(dir_ / "vemra.db");
    EXPECT_TRUE(toggle_paused(state_));
    EXPECT_FALSE(toggle_paused(state_));
    set_paused(state_, true);
  }
  EXPECT_TRUE(state_.is_paused->load());
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(setting("is_paused"), "false");  // nothing written yet
  for (auto& task : queued) task();
  EXPECT_EQ(setting("is_paused"), "true");
}

// A write the store refuses (its lock held elsewhere) is queued again and
// lands once the lock is gone, so that the next start pauses too; one line
// on stderr says it failed and one that it worked.
TEST_F(PauseTest, ARefusedWriteIsTriedAgainUntilItLands) {
  std::vector<std::function<void()>> queued;
  state_.run_on_store = [&](std::function<void()> task) { queued.push_back(std::move(task)); };
  state_.db->set_write_wait(std::chrono::milliseconds(20));
  ::testing::internal::CaptureStderr();
  {
    testing::HeldWriteLock held(dir_ / "vemra.db");
    EXPECT_TRUE(toggle_paused(state_));
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(queued.size(), 1u);
      auto task = std::move(queued.front());
      queued.clear();
      task();  // refused, queued again
    }
  }
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(setting("is_paused"), "true");
  EXPECT_EQ(queued.size(), 1u);  // nothing more queued
  EXPECT_NE(messages.find("could not store the pause state"), std::string::npos) << messages;
  EXPECT_NE(messages.find("stored again"), std::string::npos) << messages;
}

}  // namespace
}  // namespace vemra
