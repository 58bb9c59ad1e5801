// The front application on the test's own headless sway
// (scripts/with-wayland), which lists its windows through
// zwlr-foreign-toplevel-management: real windows (the test window, a GTK
// window), focus moved with swaymsg, and the focused window read back from
// sway's own tree.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop_test_support.h"
#include "platform/wayland/foreign_toplevels.h"
#include "platform/wayland/system.h"
#include "platform/wayland/test_window.h"

namespace vemra::platform::wayland {
namespace {

using namespace std::chrono_literals;
using test::open_window;
using test::wait_until_front;
using test::wait_until_gone;
using vemra::test::Child;

// The focused window per sway's tree: its app id and title.
struct Focused {
  std::string app_id;
  std::string title;
};

std::optional<Focused> find_focused(const nlohmann::json& node) {
  if (node.value("focused", false)) {
    Focused focused;
    if (node.contains("app_id") && node["app_id"].is_string()) focused.app_id = node["app_id"].get<std::string>();
    if (node.contains("name") && node["name"].is_string()) focused.title = node["name"].get<std::string>();
    return focused;
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const auto& child : node[children]) {
      if (auto found = find_focused(child)) return found;
    }
  }
  return std::nullopt;
}

// swaymsg's output, after checking that it succeeded.
std::string swaymsg(std::vector<std::string> args) {
  args.insert(args.begin(), "swaymsg");
  Child child(std::move(args));
  EXPECT_TRUE(child.started());
  auto result = child.collect();
  EXPECT_TRUE(result.has_value()) << "swaymsg did not finish";
  if (!result) return {};
  EXPECT_EQ(result->second, 0) << result->first;
  return result->first;
}

Focused focused_window() {
  const auto tree = nlohmann::json::parse(swaymsg({"-t", "get_tree"}), nullptr, false);
  EXPECT_FALSE(tree.is_discarded()) << "swaymsg -t get_tree gave no JSON";
  auto focused = find_focused(tree);
  EXPECT_TRUE(focused.has_value()) << "sway focuses nothing";
  return focused.value_or(Focused{});
}

class WaylandToplevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "no Wayland display";
    auto system = WaylandSystem::create();
    ASSERT_TRUE(system.has_value()) << system.error();
    system_ = std::move(*system);
    ASSERT_TRUE(system_->tracks_front_app()) << system_->front_app_note();
    ASSERT_NE(system_->toplevels(), nullptr);
    // Each test's windows have app ids and titles of their own, so that a
    // window of an earlier test that is still closing is never taken for one.
    prefix_ = "t" + std::to_string(++runs_) + "-";
  }

  std::string name(const std::string& base) const { return prefix_ + base; }

  std::unique_ptr<Child> open(const std::string& app_id, const std::string& title) {
    return open_window(*system_->toplevels(), name(app_id), name(title));
  }

  void focus(const std::string& title) {
    swaymsg({"[title=\"^" + name(title) + "$\"]", "focus"});
    ASSERT_TRUE(wait_until_front(*system_->toplevels(), name(title))) << title << " did not get the focus";
  }

  static inline int runs_ = 0;
  std::string prefix_;
  std::unique_ptr<WaylandSystem> system_;
};

TEST_F(WaylandToplevelTest, TheFrontApplicationIsTheFocusedWindowsAppId) {
  auto editor = open("org.example.Editor", "editor");
  EXPECT_EQ(system_->get_frontmost_bundle_id(), name("org.example.Editor"));
  auto terminal = open("org.example.Terminal", "terminal");

  // Each step moves the focus with swaymsg; the front application follows.
  struct Step {
    std::string focus;  // a window's title
    std::string front;  // the app id then in front
  };
  const std::vector<Step> steps = {
      {"terminal", "org.example.Terminal"},
      {"editor", "org.example.Editor"},
      {"terminal", "org.example.Terminal"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("focus " + step.focus);
    swaymsg({"[app_id=\"^" + name(step.front) + "$\"]", "focus"});
    ASSERT_TRUE(wait_until_front(*system_->toplevels(), name(step.focus)));
    EXPECT_EQ(system_->get_frontmost_bundle_id(), name(step.front));
    EXPECT_EQ(focused_window().app_id, name(step.front));
  }
}

TEST_F(WaylandToplevelTest, ActivatingAnApplicationFocusesItsWindow) {
  // Two windows of one application, one of another (focused before each
  // activation), one that may be closed first.
  struct Case {
    std::string what;
    std::string remember;  // the window in front when the popup was presented ("": none)
    std::string close;     // a window closed before the activation ("": none)
    std::string activate;  // the app id activated
    std::string focused;   // the window focused afterwards
  };
  const std::vector<Case> cases = {
      {"the application's first window", "", "", "app", "first"},
      {"the remembered window over the first of its app id", "second", "", "app", "second"},
      {"the remembered window closed: the first of its app id", "second", "second", "app", "first"},
      {"an application whose windows closed: nothing", "lone", "lone", "lone-app", "other"},
      {"an unknown app id: nothing", "", "", "no.such.app", "other"},
      {"no app id: nothing", "", "", "", "other"},
      {"the remembered window is not used for another app id", "second", "", "other-app", "other"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's windows and app ids are its own.
    const std::string tag = "c" + std::to_string(++number) + "-";
    std::map<std::string, std::unique_ptr<Child>> windows;
    windows["first"] = open(tag + "app", tag + "first");
    windows["second"] = open(tag + "app", tag + "second");
    windows["lone"] = open(tag + "lone-app", tag + "lone");
    windows["other"] = open(tag + "other-app", tag + "other");
    if (!c.remember.empty()) {
      focus(tag + c.remember);
      system_->remember_active_window();
    }
    if (!c.close.empty()) {
      windows.erase(c.close);  // stopped: its window closes
      ASSERT_TRUE(wait_until_gone(*system_->toplevels(), name(tag + c.close)));
    }
    focus(tag + "other");

    system_->activate_app_by_bundle_id_safe(c.activate.empty() ? "" : name(tag + c.activate));
    if (c.focused != "other") {
      EXPECT_TRUE(wait_until_front(*system_->toplevels(), name(tag + c.focused)));
    } else {
      // Nothing to wait for: once sway has handled every request of the
      // tracker's, an activation would have moved the focus.
      ASSERT_TRUE(system_->toplevels()->sync(10s));
    }
    const Focused focused = focused_window();
    EXPECT_EQ(focused.title, name(tag + c.focused));
  }
}

TEST_F(WaylandToplevelTest, OurOwnGtkWindowReportsTheProgramsName) {
  // As the host sets it: GTK on Wayland takes the program's name as the
  // window's app id.
  g_set_prgname("vemra");
  ASSERT_TRUE(vemra::test::gtk_ready()) << "GTK cannot open the Wayland display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), name("popup").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  gtk_widget_show_all(window);
  const bool front = vemra::test::spin_until([&] { return system_->get_frontmost_bundle_id() == "vemra"; });
  gtk_widget_destroy(window);
  EXPECT_TRUE(front) << "in front: " << system_->get_frontmost_bundle_id().value_or("(nothing)");
}

// A compositor without the window list (the ext test compositor, as KDE or
// GNOME): nothing is known, nothing is done, nothing fails.
TEST(WaylandToplevelWithoutTheProtocolTest, AnswersNothingAndDoesNothing) {
  const std::string compositor_path = std::string(VEMRA_TEST_BINARY_DIR) + "/ext_test_compositor";
  if (!std::filesystem::exists(compositor_path)) GTEST_SKIP() << "no ext_test_compositor (libwayland-server)";
  const std::string sway_display = std::getenv("WAYLAND_DISPLAY") != nullptr ? std::getenv("WAYLAND_DISPLAY") : "";
  const std::string socket = "vemra-ext-toplevel-" + std::to_string(::getpid());
  Child compositor({compositor_path, socket});
  ASSERT_TRUE(compositor.started());
  ASSERT_EQ(compositor.read_line(), "ready");
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  auto system = WaylandSystem::create();
  auto tracker = ForeignToplevels::open();
  ::setenv("WAYLAND_DISPLAY", sway_display.c_str(), 1);
  ASSERT_TRUE(system.has_value()) << system.error();
  EXPECT_FALSE((*system)->tracks_front_app());
  EXPECT_EQ((*system)->toplevels(), nullptr);
  EXPECT_NE((*system)->front_app_note().find("zwlr_foreign_toplevel_manager_v1"), std::string::npos)
      << (*system)->front_app_note();
  ASSERT_FALSE(tracker.has_value());
  EXPECT_EQ(tracker.error(), (*system)->front_app_note());
  (*system)->remember_active_window();
  EXPECT_EQ((*system)->get_frontmost_bundle_id(), std::nullopt);
  (*system)->activate_app_by_bundle_id_safe("org.example.Editor");
  EXPECT_EQ((*system)->get_frontmost_bundle_id(), std::nullopt);
}

// A compositor that goes away: said once, nothing in front any more, no
// request sent, and the tracker's thread sleeps.
TEST(WaylandToplevelLostCompositorTest, IsSaidOnceAndNothingSpins) {
  const std::string compositor_path = std::string(VEMRA_TEST_BINARY_DIR) + "/ext_test_compositor";
  if (!std::filesystem::exists(compositor_path)) GTEST_SKIP() << "no ext_test_compositor (libwayland-server)";
  const std::string sway_display = std::getenv("WAYLAND_DISPLAY") != nullptr ? std::getenv("WAYLAND_DISPLAY") : "";
  const std::string socket = "vemra-lost-toplevel-" + std::to_string(::getpid());
  Child compositor({compositor_path, socket, "--toplevel", "org.example.Listed"});
  ASSERT_TRUE(compositor.started());
  ASSERT_EQ(compositor.read_line(), "ready");
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  auto opened = ForeignToplevels::open();
  ::setenv("WAYLAND_DISPLAY", sway_display.c_str(), 1);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ForeignToplevels& tracker = **opened;
  EXPECT_EQ(tracker.activated_app_id(), "org.example.Listed");
  tracker.remember_activated();
  EXPECT_TRUE(tracker.activate("org.example.Listed"));
  EXPECT_EQ(tracker.error(), std::nullopt);

  ::testing::internal::CaptureStderr();
  compositor.stop();
  const bool emptied = tracker.wait_for([](const auto& windows) { return windows.empty(); }, 10s);
  const std::uint64_t woken = tracker.wakeups();
  // Another program's whole run: a thread that spun would wake many times.
  swaymsg({"-t", "get_version"});
  const std::uint64_t woken_after = tracker.wakeups();
  const std::string said = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(emptied) << "the window list did not end";
  ASSERT_TRUE(tracker.error().has_value());
  EXPECT_NE(tracker.error()->find("lost"), std::string::npos) << *tracker.error();
  EXPECT_LE(woken_after - woken, 1u) << "the thread kept waking after the loss";
  const std::string line = "Vemra: " + *tracker.error();
  const auto first = said.find(line);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once: " << said;
  EXPECT_EQ(tracker.activated_app_id(), std::nullopt);
  EXPECT_FALSE(tracker.activate("org.example.Listed"));
  EXPECT_FALSE(tracker.sync(1s));
}

}  // namespace
}  // namespace vemra::platform::wayland
