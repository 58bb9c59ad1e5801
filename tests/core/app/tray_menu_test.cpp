/*
 * Builds the tray menu on a fake host and checks what its entries do to the popup window, the
 * stored settings, the events for the page and the exit calls. A test has setup_tray make the
 * menu, then picks entries by id through the fake tray's choose. The flag, the setting and the
 * window change within choose, while new item text or a new accelerator waits for
 * host_.run_pending, so a test has to run that before reading them. The last test checks the
 * icon's pixels.
 */
#include "core/app/tray_menu.h"

#include <gtest/gtest.h>

#include <thread>

#include <string>
#include <vector>

#include "base/png_codec.h"
#include "core/app/app_test_support.h"
#include "core/app/tray_icon.h"

namespace vemra::testing {
namespace {

using platform::Hotkey;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::fake::EmittedEvent;
using platform::fake::WindowOp;
using Actions = std::vector<std::string>;

class TrayMenuTest : public AppFixture {
 protected:
  // Returns void because the ASSERT macros leave a function with a plain return. The local handle
  // on the menu ends with this function: from then on the menu is kept alive by the listener
  // stored in state_.pause_listener.
  void set_up_tray() {
    auto menu = setup_tray(state_, host_, system_);
    ASSERT_TRUE(menu.has_value()) << menu.error();
    tray_ = host_.tray();
    ASSERT_NE(tray_, nullptr);
  }
  std::string pause_text() { return tray_->item_text("pause").value_or("<missing>"); }

  std::shared_ptr<platform::fake::FakeTray> tray_;
};

TEST_F(TrayMenuTest, HasTheSevenEntriesInOrder) {
  set_up_tray();
  struct Expected {
    bool separator;
    const char* id;
    const char* text;
    std::optional<Hotkey> accelerator;
  };
  const std::vector<Expected> expected = {
      {false, "show", "Show Vemra", Hotkey{kModControl | kModShift, "V"}},
      {true, "", "", std::nullopt},
      {false, "pause", "Pause Recording", std::nullopt},
      {true, "", "", std::nullopt},
      {false, "settings", "Settings\xE2\x80\xA6", Hotkey{kModControl, ","}},
      {true, "", "", std::nullopt},
      {false, "quit", "Quit Vemra", std::nullopt},
  };
  const std::vector<platform::TrayItem> items = tray_->items();
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].separator, expected[i].separator);
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].text, expected[i].text);
    EXPECT_EQ(items[i].accelerator, expected[i].accelerator);
    if (!items[i].separator) {
      EXPECT_TRUE(items[i].enabled);
    }
  }
  EXPECT_TRUE(tray_->icon_is_template());
  const auto icon = tray_icon_png();
  EXPECT_EQ(tray_->icon_png(), std::vector<std::uint8_t>(icon.begin(), icon.end()));
}

TEST_F(TrayMenuTest, ShowItemShowsTheHotkeyInForce) {
  // The last argument is the hotkey in force; without it the entry shows Ctrl+Shift+V, as the test
  // above expects. The key name comes out in upper case.
  auto menu = setup_tray(state_, host_, system_, "Alt+Space");
  ASSERT_TRUE(menu.has_value()) << menu.error();
  tray_ = host_.tray();
  auto shown = [this] { return tray_->items().front().accelerator; };
  EXPECT_EQ(shown(), (Hotkey{kModAlt, "SPACE"}));

  // A change is told from the store worker and shown on the main thread.
  ASSERT_TRUE(state_.hotkey_listener);
  // join ends the worker before run_pending, so the queued update is certain to be there and the
  // two threads do not touch the fake host at once.
  std::thread([this] { state_.hotkey_listener("CmdOrCtrl+Alt+K"); }).join();
  host_.run_pending();
  EXPECT_EQ(shown(), (Hotkey{kModControl | kModAlt, "K"}));
  // No hotkey at all: no accelerator rather than a wrong one.
  state_.hotkey_listener(std::nullopt);
  host_.run_pending();
  EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(TrayMenuTest, PauseTextFollowsTheFlagAtCreation) {
  state_.is_paused->store(true);
  set_up_tray();
  EXPECT_EQ(pause_text(), "Resume Recording");
}

TEST_F(TrayMenuTest, ChoosingPauseTwiceReturnsToTheStart) {
  set_up_tray();
  ASSERT_EQ(setting("is_paused"), "false");

  // The flag and the stored setting are read straight after choose, with no run_pending between:
  // pausing must not wait for the main loop's next turn.
  tray_->choose("pause");
  EXPECT_TRUE(state_.is_paused->load());
  EXPECT_EQ(setting("is_paused"), "true");
  // The text changes on the main thread's next turn.
  host_.run_pending();
  EXPECT_EQ(pause_text(), "Resume Recording");

  tray_->choose("pause");
  EXPECT_FALSE(state_.is_paused->load());
  EXPECT_EQ(setting("is_paused"), "false");
  host_.run_pending();
  EXPECT_EQ(pause_text(), "Pause Recording");

  // The page is not told.
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(TrayMenuTest, PauseStillTakesEffectWhenTheTextCannotChange) {
  set_up_tray();
  tray_->fail_set_item_text("menu gone");
  tray_->choose("pause");
  EXPECT_TRUE(state_.is_paused->load());
  EXPECT_EQ(setting("is_paused"), "true");
}

TEST_F(TrayMenuTest, OtherWritersOfThePauseStateUpdateTheText) {
  set_up_tray();
  ASSERT_TRUE(state_.pause_listener);
  // What the settings switch and toggle_pause do after changing the flag,
  // from the store worker: the text follows on the main thread.
  state_.is_paused->store(true);
  std::thread([this] { state_.pause_listener(true); }).join();
  // Still the old text after the join: the listener only queues the change and does not touch the
  // tray from the calling thread.
  EXPECT_EQ(pause_text(), "Pause Recording");
  host_.run_pending();
  EXPECT_EQ(pause_text(), "Resume Recording");
  // The tray's own item then resumes.
  tray_->choose("pause");
  EXPECT_FALSE(state_.is_paused->load());
  host_.run_pending();
  EXPECT_EQ(pause_text(), "Pause Recording");
}

TEST_F(TrayMenuTest, ShowPresentsThePopupAndRemembersTheAppInFront) {
  set_up_tray();
  // Off screen: the tray's show centres it, as the hotkey does.
  main_->set_outer_position({5000, 5000});
  tray_->choose("show");
  EXPECT_TRUE(main_->visible());
  EXPECT_TRUE(main_->focused());
  // The order counts: the window is centred before it is shown, so it does not appear at the old
  // place first.
  EXPECT_EQ(main_->actions(), (Actions{"center", "show", "set_focus"}));
  EXPECT_EQ(previous_app(), kEditor);
  // On screen it stays where it is.
  main_->set_visible(false);
  main_->clear_log();
  main_->set_outer_position({100, 100});
  tray_->choose("show");
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus"}));
}

TEST_F(TrayMenuTest, ShowWhileThePopupHasFocusRemembersThisApplication) {
  set_up_tray();
  main_->set_visible(true);
  system_.set_frontmost(kOwnBundleId);
  tray_->choose("show");
  EXPECT_EQ(previous_app(), kOwnBundleId);
}

TEST_F(TrayMenuTest, SettingsWhileHiddenShowsThePopupAndOpensThePanel) {
  set_up_tray();
  tray_->choose("settings");
  EXPECT_TRUE(main_->visible());
  EXPECT_TRUE(main_->focused());
  EXPECT_EQ(previous_app(), kEditor);
  EXPECT_EQ(host_.events(), (std::vector<EmittedEvent>{{"open-settings", "null"}}));
}

TEST_F(TrayMenuTest, SettingsWhileVisibleOpensThePanelInPlace) {
  set_up_tray();
  main_->set_visible(true);
  system_.set_frontmost(kOwnBundleId);
  tray_->choose("settings");
  EXPECT_TRUE(main_->visible());
  EXPECT_EQ(main_->actions(), (Actions{"show", "set_focus"}));
  EXPECT_EQ(host_.events(), (std::vector<EmittedEvent>{{"open-settings", "null"}}));
}

TEST_F(TrayMenuTest, SettingsWithoutThePopupStillTellsThePage) {
  set_up_tray();
  ASSERT_TRUE(main_->close().has_value());  // no close handler here: the window goes away
  tray_->choose("settings");
  // With no window to present, the frontmost application is not even asked for, yet the event
  // still goes out.
  EXPECT_EQ(system_.frontmost_queries(), 0u);
  EXPECT_EQ(host_.events(), (std::vector<EmittedEvent>{{"open-settings", "null"}}));
}

TEST_F(TrayMenuTest, QuitExitsWithStatusZero) {
  set_up_tray();
  auto preview = host_.create_window({"preview", "https://example.com/", "Preview", 800, 600});
  ASSERT_TRUE(preview.has_value());
  tray_->choose("quit");
  EXPECT_EQ(host_.exit_calls(), (std::vector<int>{0}));
}

TEST_F(TrayMenuTest, UnknownItemDoesNothing) {
  set_up_tray();
  set_previous_app(kBrowser);
  // Ids are compared exactly: another letter case, a trailing blank and the name of the settings
  // event all match no entry.
  for (const char* id : {"", "Show", "quit ", "hide", "open-settings"}) tray_->choose(id);
  EXPECT_TRUE(main_->actions().empty());
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(host_.exit_calls().empty());
  EXPECT_FALSE(state_.is_paused->load());
  EXPECT_EQ(previous_app(), kBrowser);
  EXPECT_EQ(system_.frontmost_queries(), 0u);
}

TEST_F(TrayMenuTest, TrayFailureIsReturned) {
  host_.fail_create_tray("no status area");
  auto menu = setup_tray(state_, host_, system_);
  ASSERT_FALSE(menu.has_value());
  EXPECT_EQ(menu.error(), "no status area");
  EXPECT_FALSE(state_.pause_listener);
}

TEST_F(TrayMenuTest, MenuHandlerOutlivingTheMenuDoesNothing) {
  set_up_tray();
  // set_up_tray has already dropped its own handle, so this listener holds the last one. The tray
  // still has the menu handler, and choosing an entry must find the menu gone rather than use a
  // destroyed object. hotkey_listener stays set, so it must not own the menu either.
  state_.pause_listener = nullptr;  // the last owner of the menu lets go
  tray_->choose("quit");
  EXPECT_TRUE(host_.exit_calls().empty());
}

// --- the icon ---

TEST(TrayIcon, IsA36By36BlackShapeInTheAlphaChannel) {
  const auto png = tray_icon_png();
  auto image = decode_png_to_rgba(png);
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 36u);
  ASSERT_EQ(image->height, 36u);
  // Colour type 6 (RGBA), 8 bits, not interlaced, as stored.
  EXPECT_EQ(png[24], 8);
  // Offsets in the file: 8 signature bytes, 4 of chunk length, 4 of chunk name and 4 each of width
  // and height put the depth at 24, the colour type at 25 and, after compression and filter, the
  // interlace method at 28. The raw bytes are read because decoding turns other colour types into
  // RGBA.
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);

  auto pixel = [&](int col, int row) {
    return &image->pixels[(static_cast<std::size_t>(row) * 36 + static_cast<std::size_t>(col)) * 4];
  };
  auto alpha = [&](int col, int row) { return pixel(col, row)[3]; };
  // Each slot is two rows high and starts at column 13, so a width of 10 covers columns 13 to 22
  // and a width of 7 covers 13 to 19.
  auto in_slot = [](int col, int row) {
    const struct {
      int row;
      int width;
    } slots[] = {{13, 10}, {17, 10}, {21, 7}};
    for (const auto& slot : slots) {
      if ((row == slot.row || row == slot.row + 1) && col >= 13 && col < 13 + slot.width) return true;
    }
    return false;
  };
  // Adds the distances to the nearest vertical and horizontal edge of the square. Along the top
  // row from the left corner the sums are 0, 1, 2 and 3, so column 9 is the first that must be
  // solid. It holds only inside the square, since the distances turn negative outside it.
  auto is_corner = [](int col, int row) {
    const int dc = std::min(col - 6, 29 - col);
    const int dr = std::min(row - 7, 30 - row);
    return dc + dr < 3;  // the pixels the 3-pixel rounding touches
  };

  for (int row = 0; row < 36; ++row) {
    for (int col = 0; col < 36; ++col) {
      SCOPED_TRACE(::testing::Message() << "col " << col << " row " << row);
      const std::uint8_t* p = pixel(col, row);
      EXPECT_EQ(p[0] | p[1] | p[2], 0) << "every pixel is black";
      const bool in_square = col >= 6 && col <= 29 && row >= 7 && row <= 30;
      if (!in_square || in_slot(col, row)) {
        EXPECT_EQ(alpha(col, row), 0);
      } else if (!is_corner(col, row)) {
        EXPECT_EQ(alpha(col, row), 255);
      }
    }
  }
  // Softened corners: the outermost pixel of each corner is partly
  // transparent, the one diagonally inside it more opaque.
  const int corners[4][4] = {{6, 7, 1, 1}, {29, 7, -1, 1}, {6, 30, 1, -1}, {29, 30, -1, -1}};
  // A row holds the corner's column and row, then the step that leads inwards: from 29, 30 a step
  // of -1, -1 gives 28, 29.
  for (const auto& c : corners) {
    SCOPED_TRACE(::testing::Message() << "corner " << c[0] << "," << c[1]);
    EXPECT_LT(alpha(c[0], c[1]), 128);
    EXPECT_GT(alpha(c[0] + c[2], c[1] + c[3]), alpha(c[0], c[1]));
    // The slots' neighbours on the edge rows stay solid.
    EXPECT_EQ(alpha(c[0] + 3 * c[2], c[1]), 255);
  }
  // The slots end where they should: the pixel after each is solid.
  EXPECT_EQ(alpha(23, 13), 255);
  EXPECT_EQ(alpha(23, 17), 255);
  EXPECT_EQ(alpha(20, 21), 255);
  EXPECT_EQ(alpha(12, 13), 255);
}

}  // namespace
}  // namespace vemra::testing
