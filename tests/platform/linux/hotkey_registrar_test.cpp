// The X11 hotkey registrar with keys typed by xdotool (XTEST) on the test's
// own Xvfb, and another X client holding combinations.

#include "platform/linux/x11/hotkey_registrar.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/hotkey/hotkey_text.h"
#include "core/hotkey/registration.h"
#include "platform/linux/desktop_test_support.h"

namespace vemra::platform::linux_x11 {
namespace {

using namespace std::chrono_literals;
using test::Child;

struct Event {
  Hotkey hotkey;
  HotkeyState state;
};

// Another X client: grabs on the root window of its own connection.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Grabs keysym+modifiers with the given lock variants; the X error code
  // of the attempt (0 when every grab was granted).
  int grab(KeySym keysym, unsigned int modifiers, std::vector<unsigned int> variants = {0}) {
    errors_ = 0;
    XErrorHandler previous = XSetErrorHandler(&OtherClient::on_error);
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    for (unsigned int extra : variants) {
      XGrabKey(display_, code, modifiers | extra, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    XSetErrorHandler(previous);
    return errors_;
  }

 private:
  static int on_error(Display*, XErrorEvent* event) {
    if (errors_ == 0) errors_ = event->error_code;
    return 0;
  }
  static inline int errors_ = 0;
  Display* display_;
};

const std::vector<unsigned int> kAllLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11HotkeyRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::gtk_ready()) << "no X display";
    auto created = X11HotkeyRegistrar::create();
    ASSERT_TRUE(created) << created.error();
    registrar_ = std::move(*created);
    registrar_->set_handler([this](const Hotkey& hotkey, HotkeyState state) { events_.push_back({hotkey, state}); });
  }

  // Runs xdotool with `args`, turning the main loop meanwhile.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    Child child(std::move(args));
    auto result = child.collect();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->second, 0);
  }

  bool wait_for_events(std::size_t count) {
    return test::spin_until([&] { return events_.size() >= count; }, 5s);
  }

  // Lets events that might still come in arrive.
  void settle() {
    test::spin_until([] { return false; }, 300ms);
  }

  std::unique_ptr<X11HotkeyRegistrar> registrar_;
  std::vector<Event> events_;
};

Hotkey parse(const char* text) {
  auto hotkey = parse_hotkey(text);
  EXPECT_TRUE(hotkey) << text;
  return hotkey.value_or(Hotkey{});
}

TEST_F(X11HotkeyRegistrarTest, PressAndReleaseReachTheHandlerAlsoWithCapsOrNumLock) {
  const Hotkey hotkey = parse("CmdOrCtrl+Shift+V");
  ASSERT_TRUE(registrar_->register_hotkey(hotkey));
  EXPECT_EQ(registrar_->last_event_time(), 0u);

  struct Case {
    const char* name;
    std::vector<std::string> before;  // xdotool arguments that set the locks
    std::vector<std::string> after;   // and reset them
  };
  const Case cases[] = {
      {"plain", {}, {}},
      {"Caps Lock on", {"key", "Caps_Lock"}, {"key", "Caps_Lock"}},
      {"Num Lock on", {"key", "Num_Lock"}, {"key", "Num_Lock"}},
  };
  for (const Case& c : cases) {
    events_.clear();
    if (!c.before.empty()) xdotool(c.before);
    xdotool({"key", "ctrl+shift+v"});
    ASSERT_TRUE(wait_for_events(2)) << c.name;
    settle();
    ASSERT_EQ(events_.size(), 2u) << c.name;
    EXPECT_EQ(events_[0].hotkey, hotkey);
    EXPECT_EQ(events_[0].state, HotkeyState::pressed) << c.name;
    EXPECT_EQ(events_[1].state, HotkeyState::released) << c.name;
    EXPECT_NE(registrar_->last_event_time(), 0u) << c.name;
    if (!c.after.empty()) xdotool(c.after);
  }

  // Other combinations of the same key are not ours.
  events_.clear();
  xdotool({"key", "ctrl+v"});
  xdotool({"key", "ctrl+alt+shift+v"});
  settle();
  EXPECT_TRUE(events_.empty());
}

TEST_F(X11HotkeyRegistrarTest, HeldDownKeyPressesOnce) {
  ASSERT_TRUE(registrar_->register_hotkey(parse("Ctrl+Alt+K")));
  xdotool({"keydown", "ctrl+alt+k"});
  // Longer than the server's auto-repeat delay, so repeats would come in.
  test::spin_until([] { return false; }, 1500ms);
  xdotool({"keyup", "k"});
  xdotool({"keyup", "ctrl+alt"});
  settle();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].state, HotkeyState::pressed);
  EXPECT_EQ(events_[1].state, HotkeyState::released);
}

TEST_F(X11HotkeyRegistrarTest, CombinationHeldByAnotherClientFailsAndLeavesNoGrab) {
  // The other client holds only the plain variant; the Caps/Num Lock ones
  // are free, and must not stay grabbed by us after the failure.
  auto other = std::make_unique<OtherClient>();
  ASSERT_EQ(other->grab(XK_v, ControlMask | ShiftMask), 0);

  const Hotkey hotkey = parse("CmdOrCtrl+Shift+V");
  auto result = registrar_->register_hotkey(hotkey);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().reason, HotkeyRefusal::Reason::taken);
  EXPECT_EQ(refusal_text(hotkey, result.error()),
            "the key combination Ctrl+Shift+V is already taken by another application");

  other.reset();
  OtherClient third;
  EXPECT_EQ(third.grab(XK_v, ControlMask | ShiftMask, kAllLockVariants), 0);
}

TEST_F(X11HotkeyRegistrarTest, UnregisterAllReleasesEveryGrab) {
  ASSERT_TRUE(registrar_->register_hotkey(parse("Ctrl+Shift+V")));
  ASSERT_TRUE(registrar_->register_hotkey(parse("Super+F5")));
  {
    OtherClient other;
    EXPECT_EQ(other.grab(XK_v, ControlMask | ShiftMask), BadAccess);
  }
  ASSERT_TRUE(registrar_->unregister_all());
  OtherClient other;
  EXPECT_EQ(other.grab(XK_v, ControlMask | ShiftMask, kAllLockVariants), 0);
  EXPECT_EQ(other.grab(XK_F5, Mod4Mask, kAllLockVariants), 0);

  // And the registrar can take a combination again once it is free.
  EXPECT_TRUE(registrar_->register_hotkey(parse("Ctrl+X")));
}

TEST_F(X11HotkeyRegistrarTest, TwoHotkeysEachReportThemselves) {
  const Hotkey first = parse("Ctrl+Shift+V");
  const Hotkey second = parse("Alt+F2");
  ASSERT_TRUE(registrar_->register_hotkey(first));
  ASSERT_TRUE(registrar_->register_hotkey(second));
  xdotool({"key", "alt+F2"});
  xdotool({"key", "ctrl+shift+v"});
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(events_[0].hotkey, second);
  EXPECT_EQ(events_[2].hotkey, first);
}

TEST_F(X11HotkeyRegistrarTest, HandlerMayReplaceTheHotkeyWhileCalled) {
  const Hotkey first = parse("Ctrl+Shift+V");
  const Hotkey second = parse("Ctrl+Shift+B");
  ASSERT_TRUE(registrar_->register_hotkey(first));
  registrar_->set_handler([&](const Hotkey& hotkey, HotkeyState state) {
    events_.push_back({hotkey, state});
    if (state == HotkeyState::released && hotkey == first) {
      (void)registrar_->unregister_all();
      (void)registrar_->register_hotkey(second);
    }
  });
  xdotool({"key", "ctrl+shift+v"});
  ASSERT_TRUE(wait_for_events(2));
  xdotool({"key", "ctrl+shift+b"});
  ASSERT_TRUE(wait_for_events(4));
  EXPECT_EQ(events_[2].hotkey, second);
}

}  // namespace
}  // namespace vemra::platform::linux_x11
