#include "core/app/pause.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

#include "app_test_support.h"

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

}  // namespace
}  // namespace vemra
