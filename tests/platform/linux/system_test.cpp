// The front application and its activation, with test windows of "other
// applications" under openbox on the test's own Xvfb.

#include "platform/linux/x11/system.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop_test_support.h"

namespace vemra::platform::linux_x11 {
namespace {

using namespace std::chrono_literals;
using test::Child;

class X11SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::gtk_ready()) << "no X display";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    auto system = X11System::create();
    ASSERT_TRUE(system) << system.error();
    system_ = std::move(*system);
  }
  void TearDown() override {
    windows_.clear();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A window of another program; returns its id once it is mapped and
  // active (the window manager activates new windows).
  std::uint64_t open_window(std::vector<std::string> args) {
    args.insert(args.begin(), {test::test_client_path(), "window"});
    windows_.push_back(std::make_unique<Child>(std::move(args)));
    auto line = windows_.back()->read_line();
    EXPECT_TRUE(line && line->starts_with("window ")) << line.value_or("(nothing)");
    if (!line || !line->starts_with("window ")) return 0;
    const std::uint64_t id = std::stoull(line->substr(7));
    EXPECT_TRUE(wait_active(id));
    return id;
  }

  std::uint64_t active() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::uint64_t window = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0,
                           1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 1 && format == 32) window = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
    }
    return window;
  }

  bool wait_active(std::uint64_t window) {
    return test::spin_until([&] { return active() == window; }, 5s);
  }

  // Lets the window manager act on anything still pending.
  void settle() {
    test::spin_until([] { return false; }, 300ms);
  }

  Display* display_ = nullptr;
  std::unique_ptr<X11System> system_;
  std::vector<std::unique_ptr<Child>> windows_;
};

TEST_F(X11SystemTest, NoActiveWindowMeansNoFrontApplication) {
  ASSERT_EQ(active(), 0u);
  EXPECT_EQ(system_->get_frontmost_bundle_id(), std::nullopt);
}

TEST_F(X11SystemTest, FrontApplicationIdentifierFollowsTheDocumentedOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string id;
  };
  const Case cases[] = {
      {"GTK application id first",
       {"--class", "Gedit", "--gtk-app-id", "org.gnome.gedit", "--kde-desktop-file", "org.kde.kate",
        "--bamf-desktop-file", "/usr/share/applications/bamf.desktop"},
       "org.gnome.gedit"},
      {"KDE desktop file next", {"--class", "Kate", "--kde-desktop-file", "org.kde.kate"}, "org.kde.kate"},
      {"BAMF desktop file, without directory and suffix",
       {"--class", "Firefox-esr", "--bamf-desktop-file", "/usr/share/applications/firefox-esr.desktop"},
       "firefox-esr"},
      {"WM_CLASS class last", {"--class", "KeePassXC", "--instance", "keepassxc"}, "KeePassXC"},
  };
  for (const Case& c : cases) {
    const std::uint64_t window = open_window(c.args);
    ASSERT_NE(window, 0u) << c.name;
    EXPECT_EQ(system_->get_frontmost_bundle_id(), c.id) << c.name;
    EXPECT_EQ(system_->app_id_of_window(window), c.id) << c.name;
  }
}

TEST_F(X11SystemTest, FrontApplicationCanBeAskedFromAnotherThread) {
  open_window({"--class", "Threaded"});
  std::optional<std::string> seen;
  std::thread watcher([&] { seen = system_->get_frontmost_bundle_id(); });
  watcher.join();
  EXPECT_EQ(seen, "Threaded");
}

TEST_F(X11SystemTest, OwnGtkWindowReportsThisProgramsClass) {
  gdk_set_program_class("Vemra");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  EXPECT_TRUE(wait_active(xid));
  EXPECT_EQ(system_->get_frontmost_bundle_id(), "Vemra");
  gtk_widget_destroy(window);
}

TEST_F(X11SystemTest, ActivationBringsTheFirstWindowWithTheIdentifierToTheFront) {
  const std::uint64_t alpha = open_window({"--class", "Alpha"});
  const std::uint64_t beta = open_window({"--class", "Beta"});
  ASSERT_EQ(active(), beta);

  system_->activate_app_by_bundle_id_safe("Alpha");
  EXPECT_TRUE(wait_active(alpha));
  EXPECT_EQ(system_->get_frontmost_bundle_id(), "Alpha");

  // Exact comparison: another case or an unknown identifier changes nothing.
  system_->activate_app_by_bundle_id_safe("beta");
  system_->activate_app_by_bundle_id_safe("Gamma");
  settle();
  EXPECT_EQ(active(), alpha);
  system_->activate_app_by_bundle_id_safe("Beta");
  EXPECT_TRUE(wait_active(beta));
}

TEST_F(X11SystemTest, RememberedWindowIsTheOneReactivated) {
  const std::uint64_t first = open_window({"--class", "Editor"});
  const std::uint64_t second = open_window({"--class", "Editor"});
  ASSERT_EQ(active(), second);
  system_->remember_active_window();  // as when the popup is shown over it

  const std::uint64_t other = open_window({"--class", "Other"});
  ASSERT_EQ(active(), other);
  system_->activate_app_by_bundle_id_safe("Editor");
  EXPECT_TRUE(wait_active(second)) << "not the first Editor window, the remembered one";

  // Without a remembered window of that identifier, the first one in the
  // window manager's list is chosen.
  auto fresh = X11System::create();
  ASSERT_TRUE(fresh);
  system_->activate_app_by_bundle_id_safe("Other");
  ASSERT_TRUE(wait_active(other));
  (*fresh)->activate_app_by_bundle_id_safe("Editor");
  EXPECT_TRUE(wait_active(first));
}

TEST_F(X11SystemTest, RememberedWindowThatClosedFallsBackToAnotherWindowOfTheApplication) {
  const std::uint64_t first = open_window({"--class", "Editor"});
  open_window({"--class", "Editor"});
  system_->remember_active_window();
  windows_.back()->stop();  // the remembered window closes
  const std::uint64_t other = open_window({"--class", "Other"});
  ASSERT_EQ(active(), other);

  system_->activate_app_by_bundle_id_safe("Editor");
  EXPECT_TRUE(wait_active(first));
}

}  // namespace
}  // namespace vemra::platform::linux_x11
