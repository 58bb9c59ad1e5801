#include "core/app/setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/app_test_support.h"
#include "core/app/paths.h"
#include "core/app/pause.h"
#include "core/app/startup.h"
#include "core/app/welcome.h"

namespace vemra::testing {
namespace {

using platform::Hotkey;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;

const Hotkey kDefault{kModControl | kModShift, "V"};

class SetupStep : public AppFixture {
 protected:
  // A watcher start that records what it was given and what had happened
  // by then.
  WatcherStart recording_watcher() {
    return [this](platform::Host& host, platform::SystemServices& system, std::shared_ptr<Database> db,
                  std::shared_ptr<std::atomic<bool>> is_paused) {
      ++watcher_starts_;
      EXPECT_EQ(&host, &host_);
      EXPECT_EQ(&system, &system_);
      EXPECT_EQ(db, state_.db);
      EXPECT_EQ(is_paused, state_.is_paused);
      registered_before_watcher_ = host_.registrar().registered();
      tray_before_watcher_ = host_.tray() != nullptr;
      return std::function<void()>([this] { ++watcher_wakes_; });
    };
  }
  std::expected<void, std::string> run() { return run_setup(state_, host_, system_, recording_watcher()); }

  int watcher_starts_ = 0;
  int watcher_wakes_ = 0;
  std::vector<Hotkey> registered_before_watcher_;
  bool tray_before_watcher_ = false;
};

// The watcher sleeps until the clipboard changes; pausing and resuming
// (from the tray, a command or a setting) wake it, so that a resume takes
// up what is on the clipboard at once.
TEST_F(SetupStep, EveryChangeOfThePauseStateWakesTheWatcher) {
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(watcher_wakes_, 0);
  EXPECT_TRUE(toggle_paused(state_));
  EXPECT_EQ(watcher_wakes_, 1);
  set_paused(state_, false);
  EXPECT_EQ(watcher_wakes_, 2);
  apply_paused(state_, true);
  EXPECT_EQ(watcher_wakes_, 3);
}

TEST_F(SetupStep, RegistersTheHotkeyStartsTheWatcherAndShowsTheTray) {
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(host_.accessory_policy_calls(), 1u);
  EXPECT_EQ(host_.registrar().registered(), (std::vector<Hotkey>{kDefault}));
  EXPECT_EQ(watcher_starts_, 1);
  EXPECT_EQ(registered_before_watcher_, (std::vector<Hotkey>{kDefault}));
  EXPECT_FALSE(tray_before_watcher_);
  ASSERT_NE(host_.tray(), nullptr);
  EXPECT_EQ(host_.tray()->item_text("pause"), "Pause Recording");

  // The registered hotkey now toggles the popup.
  ASSERT_TRUE(host_.registrar().press(kDefault));
  host_.registrar().release(kDefault);
  EXPECT_TRUE(main_->visible());
  EXPECT_EQ(previous_app(), kEditor);
  ASSERT_TRUE(host_.registrar().press(kDefault));
  EXPECT_FALSE(main_->visible());
}

struct StoredHotkey {
  const char* name;
  const char* stored;
  Hotkey registered;
};

void PrintTo(const StoredHotkey& c, std::ostream* out) { *out << c.name; }

class StoredHotkeys : public SetupStep, public ::testing::WithParamInterface<StoredHotkey> {};

TEST_P(StoredHotkeys, AreRegisteredOrReplacedByTheDefault) {
  const StoredHotkey& c = GetParam();
  ASSERT_TRUE(state_.db->set_setting("hotkey", c.stored).has_value());
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(host_.registrar().registered(), (std::vector<Hotkey>{c.registered}));
  // The stored text is never rewritten.
  EXPECT_EQ(setting("hotkey"), c.stored);
  EXPECT_EQ(watcher_starts_, 1);
  EXPECT_NE(host_.tray(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredHotkeys,
    ::testing::Values(StoredHotkey{"valid", "CmdOrCtrl+Alt+K", {kModControl | kModAlt, "K"}},
                      StoredHotkey{"recorded_punctuation", "CmdOrCtrl+,", {kModControl, ","}},
                      StoredHotkey{"unknown_key", "CmdOrCtrl+Shift+NOSUCHKEY", kDefault},
                      StoredHotkey{"no_key", "CmdOrCtrl+Shift", kDefault},
                      StoredHotkey{"two_keys", "Ctrl+A+B", kDefault}, StoredHotkey{"empty", "", kDefault},
                      // A bare typing key is never grabbed for the desktop.
                      StoredHotkey{"bare_letter", "V", kDefault}, StoredHotkey{"bare_plus", "+", kDefault},
                      StoredHotkey{"shift_letter", "Shift+A", kDefault}, StoredHotkey{"bare_f13", "F13", {0, "F13"}},
                      StoredHotkey{"bare_pause", "Pause", {0, "PAUSE"}}),
    [](const ::testing::TestParamInfo<StoredHotkey>& test_case) { return std::string(test_case.param.name); });

TEST_F(SetupStep, StoredBareKeyFallsBackToTheDefaultAndSaysWhy) {
  ASSERT_TRUE(state_.db->set_setting("hotkey", "V").has_value());
  ::testing::internal::CaptureStderr();
  auto result = run();
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(host_.registrar().registered(), (std::vector<Hotkey>{kDefault}));
  EXPECT_EQ(said,
            "Vemra: the stored hotkey cannot be used (Invalid hotkey \"V\": a global hotkey needs Ctrl, Alt or Super "
            "with the key (Shift alone is not enough); only F13 to F24, Pause, Scroll Lock, Print Screen, Help and the "
            "volume and media keys may be used without them); using CmdOrCtrl+Shift+V instead\n");
}

TEST_F(SetupStep, HotkeyHeldByAnotherProgramFailsBeforeWatcherAndTray) {
  ASSERT_TRUE(state_.db->set_setting("hotkey", "Ctrl+Alt+K").has_value());
  host_.registrar().refuse(Hotkey{kModControl | kModAlt, "K"}, "Ctrl+Alt+K is grabbed by another client");
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Ctrl+Alt+K is grabbed by another client");
  EXPECT_EQ(watcher_starts_, 0);
  EXPECT_EQ(host_.create_tray_calls(), 0u);
  EXPECT_EQ(host_.tray(), nullptr);
  // The default is not tried instead: the user chose that combination.
  EXPECT_TRUE(host_.registrar().registered().empty());
}

TEST_F(SetupStep, OnADesktopThatBindsShortcutsItselfNothingIsRegisteredAndTheProgramStarts) {
  platform::Capabilities can;
  can.hotkey_mode = platform::HotkeyMode::desktop;
  host_.set_capabilities(can);
  host_.registrar().refuse(kDefault, "no key grabs here");
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(host_.registrar().registered().empty());
  EXPECT_EQ(watcher_starts_, 1);
  EXPECT_NE(host_.tray(), nullptr);
  std::lock_guard lock(state_.hotkey_mutex);
  EXPECT_EQ(state_.hotkey_in_force, std::nullopt);
}

TEST_F(SetupStep, UnparsableHotkeyFallsBackToTheDefaultEvenWhenThatIsTaken) {
  ASSERT_TRUE(state_.db->set_setting("hotkey", "Hyper+V").has_value());
  host_.registrar().refuse(kDefault, "taken");
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "taken");
  EXPECT_EQ(watcher_starts_, 0);
}

TEST_F(SetupStep, TrayFailureFailsTheSetupAfterTheWatcherStarted) {
  host_.fail_create_tray("no status notifier host");
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no status notifier host");
  EXPECT_EQ(watcher_starts_, 1);
}

// From a stored pause setting through start-up to the tray's text.
TEST(SetupFromStore, StoredPauseShowsResumeRecording) {
  struct Case {
    const char* stored;
    const char* text;
  };
  for (const Case& c :
       {Case{"true", "Resume Recording"}, Case{"false", "Pause Recording"}, Case{"TRUE", "Pause Recording"},
        Case{"true ", "Pause Recording"}, Case{"1", "Pause Recording"}}) {
    SCOPED_TRACE(c.stored);
    TempDir base;
    {
      std::filesystem::create_directories(base.path() / "com.vemra.app");
      auto db = Database::open(database_path_in(base.path()));
      ASSERT_TRUE(db.has_value()) << db.error();
      ASSERT_TRUE((*db)->set_setting("is_paused", c.stored).has_value());
    }
    auto started = prepare_app_state_in(base.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    platform::fake::FakeHost host;
    platform::fake::FakeSystem system;
    host.add_window("main");
    auto result = run_setup(*started->state, host, system, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_NE(host.tray(), nullptr);
    EXPECT_EQ(host.tray()->item_text("pause"), c.text);
  }
}

TEST(StartUp, ReadsTheReleaseDelayOfTheStoreAndFallsBackToNever) {
  struct Case {
    const char* stored;  // null: no row
    std::int64_t minutes;
  };
  for (const Case& c : {Case{nullptr, 0}, Case{"30", 30}, Case{"0", 0}, Case{"1440", 1440}, Case{"1441", 0},
                        Case{"soon", 0}, Case{"-5", 0}}) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    TempDir base;
    {
      std::filesystem::create_directories(base.path() / "com.vemra.app");
      auto db = Database::open(database_path_in(base.path()));
      ASSERT_TRUE(db.has_value()) << db.error();
      if (c.stored) {
        ASSERT_TRUE((*db)->set_setting("release_page_after", c.stored).has_value());
      }
    }
    auto started = prepare_app_state_in(base.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->state->release_page_minutes.load(), c.minutes);
  }
}

// The first start on a new store shows the popup once, stores that it did,
// and leaves the welcome for the page's first asking only.
TEST_F(SetupStep, AskedForWelcomeShowsThePopupOnceAndThePageTakesItOnce) {
  EXPECT_TRUE(take_welcome(state_).is_null());
  ASSERT_TRUE(state_.db->set_setting("show_welcome", "true"));
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(main_->visible());
  EXPECT_EQ(setting("show_welcome"), "false");
  EXPECT_EQ(take_welcome(state_), (nlohmann::ordered_json{{"hotkey", "CmdOrCtrl+Shift+V"}}));
  EXPECT_TRUE(take_welcome(state_).is_null());
}

// A store without the row (made by an earlier version) shows nothing.
TEST_F(SetupStep, WithoutTheWelcomeThePopupStaysHidden) {
  ASSERT_EQ(setting("show_welcome"), std::nullopt);
  ASSERT_TRUE(run().has_value());
  EXPECT_FALSE(main_->visible());
  EXPECT_TRUE(take_welcome(state_).is_null());
}

}  // namespace
}  // namespace vemra::testing
