// The desktop's later answers about the hotkey (a shortcuts portal that
// settles a registration after it was made, and where the user may give
// the shortcut another trigger): what get_hotkey answers, what the tray
// shows beside "Show Vemra", and the event the settings panel hears.

#include "core/app/hotkey_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/app/app_test_support.h"
#include "core/app/setup.h"
#include "core/app/tray_menu.h"
#include "core/app/welcome.h"
#include "core/commands/settings_commands.h"

namespace vemra::testing {
namespace {

using platform::Hotkey;
using platform::HotkeyRefusal;
using platform::HotkeyReport;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;
using Kind = HotkeyReport::Kind;

const Hotkey kDefault{kModControl | kModShift, "V"};
const Hotkey kOther{kModControl | kModAlt, "K"};

HotkeyReport report(Kind kind, Hotkey hotkey, std::string trigger = {}, std::string refusal = {}) {
  HotkeyReport r;
  r.kind = kind;
  r.hotkey = std::move(hotkey);
  r.trigger = std::move(trigger);
  r.refusal = HotkeyRefusal{HotkeyRefusal::Reason::failed, std::move(refusal)};
  return r;
}

class HotkeyReports : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    host_.set_run_inline(true);
    platform::Capabilities can;
    can.hotkey_mode = platform::HotkeyMode::portal;
    can.sync_hotkey_grab = false;
    host_.set_capabilities(can);
  }
  void start() {
    auto started = run_setup(state_, host_, system_, nullptr);
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  nlohmann::ordered_json hotkey_answer() {
    auto answer = get_hotkey(state_, host_);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(nlohmann::ordered_json());
  }
  std::optional<Hotkey> tray_accelerator() {
    for (const platform::TrayItem& item : host_.tray()->items()) {
      if (item.id == kTrayShowId) return item.accelerator;
    }
    ADD_FAILURE() << "no show item";
    return std::nullopt;
  }
  // The payloads of the "hotkey-changed" events so far.
  std::vector<nlohmann::json> hotkey_events() {
    std::vector<nlohmann::json> found;
    for (const auto& event : host_.events()) {
      if (event.name == "hotkey-changed") found.push_back(nlohmann::json::parse(event.payload_json));
    }
    return found;
  }
};

// From the start through the desktop's answers, in the order a desktop
// gives them: each step's get_hotkey answer, tray accelerator and event.
TEST_F(HotkeyReports, EachAnswerOfTheDesktopIsWhatThePanelAndTheTrayShow) {
  start();
  ASSERT_EQ(host_.registrar().registered(), (std::vector<Hotkey>{kDefault}));
  EXPECT_EQ(hotkey_answer(), (nlohmann::ordered_json{{"hotkey", "CmdOrCtrl+Shift+V"},
                                                     {"stored", "CmdOrCtrl+Shift+V"},
                                                     {"problem", nullptr},
                                                     {"confirmsLater", true}}));
  struct Step {
    const char* name;
    HotkeyReport report;
    nlohmann::ordered_json answer;  // get_hotkey's answer afterwards
    std::optional<Hotkey> accelerator;
    nlohmann::json event;
  };
  const char* refused_text = "the key combination Ctrl+Shift+V could not be registered (not confirmed)";
  const std::vector<Step> steps{
      {"bound as asked",
       report(Kind::bound, kDefault, "CTRL+SHIFT+v"),
       {{"hotkey", "CmdOrCtrl+Shift+V"},
        {"stored", "CmdOrCtrl+Shift+V"},
        {"problem", nullptr},
        {"confirmsLater", true},
        {"trigger", "CTRL+SHIFT+v"}},
       kDefault,
       {{"hotkey", "CmdOrCtrl+Shift+V"}, {"trigger", "CTRL+SHIFT+v"}, {"problem", nullptr}}},
      {"changed by the user to a combination",
       report(Kind::changed, kDefault, "Super+Insert"),
       {{"hotkey", "CmdOrCtrl+Shift+V"},
        {"stored", "CmdOrCtrl+Shift+V"},
        {"problem", nullptr},
        {"confirmsLater", true},
        {"trigger", "Super+Insert"}},
       Hotkey{kModSuper, "INSERT"},
       {{"hotkey", "CmdOrCtrl+Shift+V"}, {"trigger", "Super+Insert"}, {"problem", nullptr}}},
      {"changed to a trigger the tray cannot show",
       report(Kind::changed, kDefault, "Press the pedal"),
       {{"hotkey", "CmdOrCtrl+Shift+V"},
        {"stored", "CmdOrCtrl+Shift+V"},
        {"problem", nullptr},
        {"confirmsLater", true},
        {"trigger", "Press the pedal"}},
       std::nullopt,
       {{"hotkey", "CmdOrCtrl+Shift+V"}, {"trigger", "Press the pedal"}, {"problem", nullptr}}},
      {"lost",
       report(Kind::lost, kDefault, "", "the portal went away"),
       {{"hotkey", nullptr},
        {"stored", "CmdOrCtrl+Shift+V"},
        {"problem", "the key combination Ctrl+Shift+V could not be registered (the portal went away)"}},
       std::nullopt,
       {{"hotkey", nullptr},
        {"trigger", nullptr},
        {"problem", "the key combination Ctrl+Shift+V could not be registered (the portal went away)"}}},
      {"bound again without a trigger",
       report(Kind::bound, kDefault),
       {{"hotkey", "CmdOrCtrl+Shift+V"},
        {"stored", "CmdOrCtrl+Shift+V"},
        {"problem", nullptr},
        {"confirmsLater", true}},
       kDefault,
       {{"hotkey", "CmdOrCtrl+Shift+V"}, {"trigger", nullptr}, {"problem", nullptr}}},
      {"refused",
       report(Kind::refused, kDefault, "", "not confirmed"),
       {{"hotkey", nullptr}, {"stored", "CmdOrCtrl+Shift+V"}, {"problem", refused_text}},
       std::nullopt,
       {{"hotkey", nullptr}, {"trigger", nullptr}, {"problem", refused_text}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(host_.registrar().report(step.report));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("Vemra: ")) << said;
    EXPECT_EQ(hotkey_answer(), step.answer);
    EXPECT_EQ(tray_accelerator(), step.accelerator);
    const auto events = hotkey_events();
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events.back(), step.event);
  }
}

// A report about a combination given up since (the answer of the desktop
// to an earlier registration, arriving late) changes nothing.
TEST_F(HotkeyReports, AReportAboutAnotherCombinationIsPassedOver) {
  start();
  ASSERT_TRUE(update_hotkey(host_, state_, "Ctrl+Alt+K").has_value());
  ASSERT_TRUE(host_.registrar().report(report(Kind::refused, kDefault, "", "not confirmed")));
  EXPECT_EQ(hotkey_answer(),
            (nlohmann::ordered_json{
                {"hotkey", "Ctrl+Alt+K"}, {"stored", "Ctrl+Alt+K"}, {"problem", nullptr}, {"confirmsLater", true}}));
  EXPECT_EQ(tray_accelerator(), kOther);
  EXPECT_TRUE(hotkey_events().empty());

  // The answer about the new one counts.
  ASSERT_TRUE(host_.registrar().report(report(Kind::bound, kOther, "Ctrl+Alt+K")));
  EXPECT_EQ(hotkey_answer()["trigger"], "Ctrl+Alt+K");
  EXPECT_EQ(hotkey_events().size(), 1u);
}

// Through the portal a refusal at start leaves the program running without
// a hotkey, saying why; where the program grabs keys itself it stops the
// start (SetupStep.HotkeyHeldByAnotherProgramFailsBeforeWatcherAndTray).
TEST_F(HotkeyReports, ARefusalAtStartThroughThePortalStartsWithoutAHotkeyAndSaysWhy) {
  host_.registrar().refuse(kDefault, HotkeyRefusal{HotkeyRefusal::Reason::other, "this desktop has no portal"});
  ::testing::internal::CaptureStderr();
  start();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "Vemra: no hotkey is active: this desktop has no portal\n");
  EXPECT_EQ(hotkey_answer(),
            (nlohmann::ordered_json{
                {"hotkey", nullptr}, {"stored", "CmdOrCtrl+Shift+V"}, {"problem", "this desktop has no portal"}}));
  ASSERT_NE(host_.tray(), nullptr);
  EXPECT_EQ(tray_accelerator(), std::nullopt);
  // Nothing stands that a later report could be about.
  ASSERT_TRUE(host_.registrar().report(report(Kind::bound, kDefault)));
  EXPECT_EQ(hotkey_answer()["hotkey"], nullptr);
  EXPECT_TRUE(hotkey_events().empty());
}

// Where the desktop binds its shortcuts itself, the tray shows no
// accelerator (none is in force) and a new hotkey is refused saying so.
TEST_F(HotkeyReports, WhereTheDesktopBindsShortcutsNoAcceleratorIsShownAndAChangeSaysWhy) {
  platform::Capabilities can;
  can.hotkey_mode = platform::HotkeyMode::desktop;
  host_.set_capabilities(can);
  ASSERT_TRUE(state_.db->set_setting("show_welcome", "true").has_value());
  start();
  EXPECT_EQ(tray_accelerator(), std::nullopt);
  // The first start's welcome names no combination that does nothing.
  EXPECT_EQ(take_welcome(state_), (nlohmann::ordered_json{{"hotkey", nullptr}}));
  auto changed = update_hotkey(host_, state_, "Ctrl+Alt+K");
  ASSERT_FALSE(changed.has_value());
  EXPECT_NE(changed.error().text.find("this desktop binds its shortcuts itself"), std::string::npos)
      << changed.error().text;
  EXPECT_NE(changed.error().text.find("vemra toggle"), std::string::npos) << changed.error().text;
  EXPECT_TRUE(host_.registrar().registered().empty());
  EXPECT_EQ(setting("hotkey"), std::nullopt);
  // The recorder, asked anyway, says the same and leaves the keyboard alone.
  auto recording = begin_hotkey_recording(host_, state_);
  ASSERT_FALSE(recording.has_value());
  EXPECT_NE(recording.error().find("this desktop binds its shortcuts itself"), std::string::npos) << recording.error();
  EXPECT_FALSE(state_.recording_hotkey);
  EXPECT_FALSE(main_->capturing_keyboard());
}

}  // namespace
}  // namespace vemra::testing
