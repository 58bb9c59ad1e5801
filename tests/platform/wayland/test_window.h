#pragma once

// Other applications' windows for the Wayland tests: the test window
// (xdg_test_window.cpp) started as a child process, and the waits on
// the compositor's window list that go with it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/desktop_test_support.h"
#include "platform/wayland/foreign_toplevels.h"

namespace vemra::platform::wayland::test {

// Waits until the window titled `title` is the activated one in `toplevels`.
inline bool wait_until_front(ForeignToplevels& toplevels, const std::string& title,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return toplevels.wait_for(
      [&](const std::vector<ForeignToplevels::Window>& windows) {
        for (const auto& window : windows) {
          if (window.activated && window.title == title) return true;
        }
        return false;
      },
      timeout);
}

// Waits until no window titled `title` is listed.
inline bool wait_until_gone(ForeignToplevels& toplevels, const std::string& title,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return toplevels.wait_for(
      [&](const std::vector<ForeignToplevels::Window>& windows) {
        for (const auto& window : windows) {
          if (window.title == title) return false;
        }
        return true;
      },
      timeout);
}

// Opens a window with that app id and title, and waits until the compositor
// has mapped it and given it the focus (as sway does with a new window).
inline std::unique_ptr<vemra::test::Child> open_window(ForeignToplevels& toplevels, const std::string& app_id,
                                                       const std::string& title) {
  auto window = std::make_unique<vemra::test::Child>(
      std::vector<std::string>{std::string(VEMRA_TEST_BINARY_DIR) + "/xdg_test_window", app_id, title});
  EXPECT_TRUE(window->started());
  EXPECT_EQ(window->read_line(), "mapped") << "the window " << title << " was not mapped";
  EXPECT_TRUE(wait_until_front(toplevels, title)) << "the window " << title << " did not get the focus";
  return window;
}

}  // namespace vemra::platform::wayland::test
