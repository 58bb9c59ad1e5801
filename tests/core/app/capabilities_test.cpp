// The hotkey's showing and hiding of the popup on desktops that cannot do
// everything an X11 desktop does: each missing capability, turned off in the
// fake host, and what the user sees then.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/app_test_support.h"
#include "core/app/shell_handlers.h"

namespace vemra::testing {
namespace {

using platform::Capabilities;
using platform::HotkeyState;
using platform::fake::WindowOp;
using Actions = std::vector<std::string>;

class HotkeyWithout : public AppFixture {
 protected:
  void press() { handle_hotkey(state_, host_, system_, HotkeyState::pressed); }
  void turn_off(bool Capabilities::*capability) {
    Capabilities can;
    can.*capability = false;
    host_.set_capabilities(can);
  }
};

TEST_F(HotkeyWithout, FrontAppTrackingTheAppInFrontIsNeverAskedNorRemembered) {
  turn_off(&Capabilities::front_app_tracking);
  press();
  EXPECT_TRUE(main_->visible());
  EXPECT_EQ(system_.frontmost_queries(), 0u);
  EXPECT_EQ(previous_app(), std::nullopt);
  press();
  EXPECT_FALSE(main_->visible());
  EXPECT_TRUE(system_.activation_requests().empty());
}

TEST_F(HotkeyWithout, ActivationTheRememberedAppIsForgottenNotActivated) {
  turn_off(&Capabilities::activation);
  press();
  ASSERT_TRUE(main_->visible());
  system_.set_frontmost(kBrowser);
  press();
  EXPECT_FALSE(main_->visible());
  EXPECT_TRUE(system_.activation_requests().empty());
  EXPECT_EQ(previous_app(), std::nullopt);
}

TEST_F(HotkeyWithout, WindowPositionsAPopupOffEveryMonitorIsLeftToTheDesktop) {
  main_->set_outer_position({5000, 5000});
  turn_off(&Capabilities::window_positions);
  press();
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus"}));
  EXPECT_EQ(main_->count(WindowOp::outer_position), 0u);

  // The same popup where positions are known is brought back onto a monitor.
  main_->set_visible(false);
  host_.set_capabilities({});
  press();
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus", "center", "show", "set_focus"}));
}

TEST_F(HotkeyWithout, HotkeyGrabOrServerTimeTheShowingIsAsBefore) {
  for (bool Capabilities::*capability : {&Capabilities::sync_hotkey_grab, &Capabilities::focus_server_time}) {
    turn_off(capability);
    press();
    EXPECT_TRUE(main_->visible());
    EXPECT_EQ(previous_app(), kEditor);
    press();
    EXPECT_FALSE(main_->visible());
  }
  EXPECT_EQ(system_.activations(), (Actions{kEditor, kEditor}));
}

}  // namespace
}  // namespace vemra::testing
