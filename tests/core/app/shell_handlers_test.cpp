#include "core/app/shell_handlers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/app/app_test_support.h"

namespace vemra::testing {
namespace {

using platform::HotkeyState;
using platform::Monitor;
using platform::Position;
using platform::Size;
using platform::fake::WindowOp;
using Actions = std::vector<std::string>;

class HotkeyHandler : public AppFixture {
 protected:
  void press() { handle_hotkey(state_, host_, system_, HotkeyState::pressed); }
  void release() { handle_hotkey(state_, host_, system_, HotkeyState::released); }
};

TEST_F(HotkeyHandler, PressPresentsTheHiddenPopupAndRemembersTheAppInFront) {
  press();
  EXPECT_TRUE(main_->visible());
  EXPECT_TRUE(main_->focused());
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus"}));
  EXPECT_EQ(previous_app(), kEditor);
  EXPECT_TRUE(system_.activations().empty());
}

TEST_F(HotkeyHandler, ReleaseDoesNothingWhetherHiddenOrVisible) {
  set_previous_app(kBrowser);
  release();
  main_->set_visible(true);
  release();
  EXPECT_TRUE(main_->actions().empty());
  EXPECT_EQ(main_->count(WindowOp::is_visible), 0u);
  EXPECT_EQ(system_.frontmost_queries(), 0u);
  EXPECT_TRUE(system_.activation_requests().empty());
  EXPECT_EQ(previous_app(), kBrowser);
}

TEST_F(HotkeyHandler, PressAndReleaseToggleThePopupAndReturnToTheApp) {
  press();
  release();
  ASSERT_TRUE(main_->visible());
  // The user clicks another application; the popup stays open above it.
  system_.set_frontmost(kBrowser);
  press();
  release();
  EXPECT_FALSE(main_->visible());
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus", "hide"}));
  // The application in front when the popup was shown comes back, not the
  // one that happened to be in front at the second press.
  EXPECT_EQ(system_.activations(), (Actions{kEditor}));
  EXPECT_EQ(system_.running_apps()[*system_.frontmost_index()].bundle_id, kEditor);
  EXPECT_EQ(previous_app(), std::nullopt);
  // The clipboard is not touched.
  EXPECT_EQ(system_.counts().text_writes + system_.counts().image_writes, 0u);
}

TEST_F(HotkeyHandler, VisibilityAloneDecidesNotFocus) {
  main_->set_visible(true);  // visible, without focus
  ASSERT_FALSE(main_->focused());
  set_previous_app(kEditor);
  press();
  EXPECT_FALSE(main_->visible());
  EXPECT_EQ(system_.activations(), (Actions{kEditor}));
}

TEST_F(HotkeyHandler, DismissingWithNothingRememberedOnlyHides) {
  main_->set_visible(true);
  press();
  EXPECT_FALSE(main_->visible());
  EXPECT_TRUE(system_.activation_requests().empty());
  EXPECT_EQ(previous_app(), std::nullopt);
}

TEST_F(HotkeyHandler, ThisApplicationInFrontIsRememberedAndReactivated) {
  // E.g. the preview window has the focus when the hotkey is pressed.
  system_.set_frontmost(kOwnBundleId);
  press();
  EXPECT_EQ(previous_app(), kOwnBundleId);
  press();
  EXPECT_EQ(system_.activations(), (Actions{kOwnBundleId}));
}

TEST_F(HotkeyHandler, NoAppInFrontIsRememberedAsNothing) {
  set_previous_app(kBrowser);
  system_.set_frontmost_index(std::nullopt);
  press();
  EXPECT_EQ(previous_app(), std::nullopt);
  press();
  EXPECT_TRUE(system_.activation_requests().empty());
}

TEST_F(HotkeyHandler, UnreadableVisibilityCountsAsHidden) {
  main_->set_visible(true);
  main_->fail(WindowOp::is_visible);
  press();
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus"}));
  EXPECT_EQ(previous_app(), kEditor);
}

TEST_F(HotkeyHandler, FailingWindowActionsAreSkipped) {
  main_->fail(WindowOp::show);
  main_->fail(WindowOp::center);
  main_->set_outer_position({5000, 5000});
  press();
  EXPECT_EQ(main_->actions(), (Actions{"center", "show", "set_focus"}));
  EXPECT_TRUE(main_->focused());

  main_->set_visible(true);
  main_->fail(WindowOp::hide);
  press();
  // The hide failed, but the remembered application still comes back.
  EXPECT_EQ(system_.activations(), (Actions{kEditor}));
  EXPECT_EQ(previous_app(), std::nullopt);
}

TEST(HotkeyHandlerWithoutPopup, DoesNothing) {
  TempDir dir;
  AppState state;
  state.db = *Database::open(dir / "vemra.db");
  state.is_paused = std::make_shared<std::atomic<bool>>(false);
  platform::fake::FakeHost host;
  platform::fake::FakeSystem system;
  system.set_frontmost(kEditor);
  handle_hotkey(state, host, system, HotkeyState::pressed);
  EXPECT_EQ(system.frontmost_queries(), 0u);
  EXPECT_EQ(state.previous_app, std::nullopt);
}

// --- where the popup is shown ---

struct Placement {
  const char* name;
  Position position;
  Size size;
  std::vector<Monitor> monitors;
  bool centred;
};

void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

const Monitor kLaptop{{0, 0}, {1920, 1080}, 1.0};
const Monitor kRightScreen{{1920, 0}, {2560, 1440}, 1.0};

class PopupPlacement : public HotkeyHandler, public ::testing::WithParamInterface<Placement> {};

TEST_P(PopupPlacement, CentresOnlyWhenNoMonitorOverlapsByMoreThan50BothWays) {
  const Placement& p = GetParam();
  main_->set_outer_position(p.position);
  main_->set_inner_size(p.size);
  main_->set_monitors(p.monitors);
  press();
  const Actions expected = p.centred ? Actions{"center", "show", "set_focus"} : Actions{"show", "set_focus"};
  EXPECT_EQ(main_->actions(), expected);
  EXPECT_EQ(is_on_screen(p.position, p.size, p.monitors), !p.centred);
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Overlaps, PopupPlacement,
    ::testing::Values(Placement{"inside", {600, 260}, {720, 560}, {kLaptop}, false},
                      Placement{"right_edge_50", {1870, 260}, {720, 560}, {kLaptop}, true},
                      Placement{"right_edge_51", {1869, 260}, {720, 560}, {kLaptop}, false},
                      Placement{"left_edge_50", {-670, 260}, {720, 560}, {kLaptop}, true},
                      Placement{"left_edge_51", {-669, 260}, {720, 560}, {kLaptop}, false},
                      Placement{"bottom_edge_50", {600, 1030}, {720, 560}, {kLaptop}, true},
                      Placement{"bottom_edge_51", {600, 1029}, {720, 560}, {kLaptop}, false},
                      Placement{"top_edge_50", {600, -510}, {720, 560}, {kLaptop}, true},
                      Placement{"top_edge_51", {600, -509}, {720, 560}, {kLaptop}, false},
                      Placement{"corner_51_both", {1869, 1029}, {720, 560}, {kLaptop}, false},
                      Placement{"corner_51_and_50", {1869, 1030}, {720, 560}, {kLaptop}, true},
                      Placement{"on_second_monitor", {2500, 300}, {720, 560}, {kLaptop, kRightScreen}, false},
                      // Left on a monitor that has since been disconnected.
                      Placement{"on_disconnected_monitor", {2500, 300}, {720, 560}, {kLaptop}, true},
                      // 50 on each of two monitors is on neither.
                      Placement{"straddling_50_each", {1870, 300}, {100, 560}, {kLaptop, kRightScreen}, true},
                      Placement{"no_monitors", {600, 260}, {720, 560}, {}, true},
                      Placement{"absurd_coordinates", {kMax, kMin}, {kMax, kMax}, {kLaptop}, true}),
    [](const ::testing::TestParamInfo<Placement>& test_case) { return std::string(test_case.param.name); });

TEST_F(HotkeyHandler, UnlistableMonitorsCountAsOffScreen) {
  main_->fail(WindowOp::available_monitors);
  press();
  EXPECT_EQ(main_->actions(), (Actions{"center", "show", "set_focus"}));
}

TEST_F(HotkeyHandler, UnreadableGeometryLeavesThePopupWhereItIs) {
  for (WindowOp op : {WindowOp::outer_position, WindowOp::inner_size}) {
    SCOPED_TRACE(static_cast<int>(op));
    main_->clear_log();
    main_->set_visible(false);
    main_->set_monitors({});  // would be off screen
    main_->fail(op);
    press();
    EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus"}));
    EXPECT_EQ(main_->count(WindowOp::available_monitors), 0u);
    main_->succeed(op);
  }
}

// --- the close button ---

class CloseButton : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    host_.set_close_request_handler(make_close_request_handler(state_));
  }
};

TEST_F(CloseButton, HidesThePopupAndForgetsTheRememberedApp) {
  handle_hotkey(state_, host_, system_, HotkeyState::pressed);
  ASSERT_EQ(previous_app(), kEditor);
  ASSERT_TRUE(main_->close().has_value());
  EXPECT_FALSE(main_->destroyed());
  EXPECT_FALSE(main_->visible());
  EXPECT_EQ(host_.get_window("main"), main_);
  EXPECT_EQ(previous_app(), std::nullopt);
  EXPECT_TRUE(system_.activation_requests().empty());
  EXPECT_FALSE(host_.exit_status().has_value());

  // A later press presents it again.
  handle_hotkey(state_, host_, system_, HotkeyState::pressed);
  EXPECT_TRUE(main_->visible());
}

TEST_F(CloseButton, ThePreviewWindowClosesNormally) {
  set_previous_app(kEditor);
  auto preview = host_.create_window({"preview", "https://example.com/", "Preview", 800, 600});
  ASSERT_TRUE(preview.has_value()) << preview.error();
  ASSERT_TRUE((*preview)->close().has_value());
  EXPECT_EQ(host_.get_window("preview"), nullptr);
  EXPECT_FALSE((*preview)->is_visible().has_value());
  EXPECT_EQ(previous_app(), kEditor);
  EXPECT_TRUE(main_->actions().empty());
}

}  // namespace
}  // namespace vemra::testing
