// The commands on desktops that cannot do everything: what the page is told
// of the desktop (get_capabilities), and the paste, hotkey and front
// application commands with each capability turned off in the fake host.

#include <gtest/gtest.h>

#include "command_fixture.h"

namespace vemra {
namespace {

using platform::Capabilities;
using testing::CommandTest;
using testing::kNull;

class WithoutCapability : public CommandTest {
 protected:
  void turn_off(bool Capabilities::*capability) {
    Capabilities can;
    can.*capability = false;
    host_.set_capabilities(can);
  }
  void remember(const std::string& app) {
    std::lock_guard lock(state_.previous_app_mutex);
    state_.previous_app = app;
  }
  std::optional<std::string> remembered() {
    std::lock_guard lock(state_.previous_app_mutex);
    return state_.previous_app;
  }
};

TEST_F(WithoutCapability, TheDesktopsCapabilitiesReachThePageByName) {
  struct Case {
    bool Capabilities::*capability;
    const char* name;
  };
  const Case cases[] = {{&Capabilities::window_positions, "windowPositions"},
                        {&Capabilities::front_app_tracking, "frontAppTracking"},
                        {&Capabilities::activation, "activation"},
                        {&Capabilities::sync_hotkey_grab, "syncHotkeyGrab"},
                        {&Capabilities::focus_server_time, "focusServerTime"}};
  const nlohmann::ordered_json everything = {{"windowPositions", true},
                                             {"frontAppTracking", true},
                                             {"activation", true},
                                             {"syncHotkeyGrab", true},
                                             {"focusServerTime", true},
                                             {"hotkeyMode", "grab"},
                                             {"backend", "x11"},
                                             {"desktop", ""},
                                             {"notes", nlohmann::ordered_json::array()}};
  EXPECT_EQ(call("get_capabilities"), everything);
  for (const Case& c : cases) {
    turn_off(c.capability);
    nlohmann::ordered_json expected = everything;
    expected[c.name] = false;
    EXPECT_EQ(call("get_capabilities"), expected) << c.name;
  }
}

TEST_F(WithoutCapability, TheDesktopIsNamedWithItsHotkeyWayAndWhatItCannotDo) {
  Capabilities can;
  can.hotkey_mode = platform::HotkeyMode::desktop;
  can.backend = "wayland";
  can.desktop = "sway";
  can.notes = {"No hotkey of its own here.", std::string("bad \xff byte")};
  host_.set_capabilities(can);
  const nlohmann::ordered_json answer = *call("get_capabilities");
  EXPECT_EQ(answer["hotkeyMode"], "desktop");
  EXPECT_EQ(answer["backend"], "wayland");
  EXPECT_EQ(answer["desktop"], "sway");
  EXPECT_EQ(answer["notes"], (nlohmann::ordered_json{"No hotkey of its own here.", "bad \uFFFD byte"}));
  can.hotkey_mode = platform::HotkeyMode::portal;
  host_.set_capabilities(can);
  EXPECT_EQ((*call("get_capabilities"))["hotkeyMode"], "portal");
}

TEST_F(WithoutCapability, ActivationAPasteLeavesTheEntryOnTheClipboardAndSaysSo) {
  const std::int64_t id = add_text("pasted by hand", 1);
  remember("org.mozilla.firefox");
  turn_off(&Capabilities::activation);
  EXPECT_EQ(call("paste_item", {{"id", id}}), (nlohmann::ordered_json{{"reactivate", false}}));
  EXPECT_EQ(system_.text(), "pasted by hand");
  // A page that asks all the same re-activates nothing; the remembered
  // application is let go.
  EXPECT_EQ(call("restore_previous_app"), kNull);
  EXPECT_TRUE(system_.activation_requests().empty());
  EXPECT_EQ(remembered(), std::nullopt);
}

TEST_F(WithoutCapability, FrontAppTrackingNoApplicationIsOfferedToIgnore) {
  turn_off(&Capabilities::front_app_tracking);
  remember("org.mozilla.firefox");
  EXPECT_EQ(call("get_frontmost_app"), kNull);
  EXPECT_EQ(system_.frontmost_queries(), 0u);
}

TEST_F(WithoutCapability, HotkeyGrabAChangeIsRegisteredAndConfirmedLaterNotTaken) {
  turn_off(&Capabilities::sync_hotkey_grab);
  const nlohmann::ordered_json later = {{"confirmsLater", true}};
  EXPECT_EQ(call("update_hotkey", {{"hotkey", "CmdOrCtrl+Alt+K"}}), later);
  EXPECT_EQ(state_.db->get_setting("hotkey").value_or(std::nullopt), "CmdOrCtrl+Alt+K");
  EXPECT_EQ(call("get_hotkey"), (nlohmann::ordered_json{{"hotkey", "CmdOrCtrl+Alt+K"},
                                                        {"stored", "CmdOrCtrl+Alt+K"},
                                                        {"problem", nullptr},
                                                        {"confirmsLater", true}}));
  // A combination that may never be grabbed is still refused at once.
  auto bare = call("update_hotkey", {{"hotkey", "A"}});
  ASSERT_FALSE(bare);
}

}  // namespace
}  // namespace vemra
