/*
 * Follows a hotkey from its text to a registrar, with a fake registrar in place of a real desktop.
 * The text is read with the registrar's own meaning of CmdOrCtrl and must pass the global rule.
 * Registration applies that rule again before it calls the registrar, whose refusals come back as
 * worded errors.
 */
#include "core/hotkey/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hotkey/hotkey_text.h"
#include "platform/fake/fake_host.h"

namespace vemra {
namespace {

using platform::Hotkey;
using platform::HotkeyRefusal;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using Reason = HotkeyRefusal::Reason;

// A registrar that reads "CmdOrCtrl" as Cmd, as on macOS.
class CmdRegistrar : public platform::fake::FakeRegistrar {
 public:
  std::uint8_t cmd_or_ctrl() const override { return platform::kModSuper; }
};

TEST(HotkeyRegistration, TextsAreReadWithTheRegistrarsCmdOrCtrl) {
  platform::fake::FakeRegistrar on_linux;
  CmdRegistrar on_mac;
  EXPECT_EQ(parse_hotkey_for(on_linux, "CmdOrCtrl+Shift+V"), (Hotkey{kModControl | kModShift, "V"}));
  EXPECT_EQ(parse_hotkey_for(on_mac, "CmdOrCtrl+Shift+V"), (Hotkey{platform::kModSuper | kModShift, "V"}));
  // Only what may be grabbed for the whole desktop.
  auto bare = parse_hotkey_for(on_linux, "Shift+A");
  ASSERT_FALSE(bare);
  // The expected error comes from check_global_hotkey, so this test need not change with the
  // wording.
  EXPECT_EQ(bare.error(), check_global_hotkey(Hotkey{kModShift, "A"}).error());
}

TEST(HotkeyRegistration, RefusalsAreWordedWithTheCombination) {
  const Hotkey hotkey{kModControl | kModShift, "V"};
  struct Case {
    HotkeyRefusal refusal;
    const char* text;
  };
  // taken and not_on_keyboard carry no detail, failed puts its detail in parentheses, and other
  // passes its detail on as the entire message.
  const Case cases[] = {
      {{Reason::taken, {}}, "the key combination Ctrl+Shift+V is already taken by another application"},
      {{Reason::not_on_keyboard, {}}, "the key of Ctrl+Shift+V is not on this keyboard"},
      {{Reason::failed, "X error 10"}, "the key combination Ctrl+Shift+V could not be registered (X error 10)"},
      {{Reason::other, "global hotkeys need an X11 display"}, "global hotkeys need an X11 display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal_text(hotkey, c.refusal), c.text);
    platform::fake::FakeRegistrar registrar;
    // The fake is told to refuse this combination, so the same wording is checked directly and
    // through registration.
    registrar.refuse(hotkey, c.refusal);
    auto registered = register_global_hotkey(registrar, hotkey);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.text);
  }
}

TEST(HotkeyRegistration, BareTypingKeyNeverReachesTheRegistrar) {
  platform::fake::FakeRegistrar registrar;
  const Hotkey bare{kModShift, "A"};
  auto registered = register_global_hotkey(registrar, bare);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), check_global_hotkey(bare).error());
  // An empty log shows that the refusal came before any call to the registrar.
  EXPECT_TRUE(registrar.log().empty());

  const Hotkey allowed{kModControl | kModAlt, "K"};
  EXPECT_TRUE(register_global_hotkey(registrar, allowed));
  // The same registrar holds the permitted hotkey and nothing of the refused one.
  EXPECT_EQ(registrar.registered(), (std::vector<Hotkey>{allowed}));
}

}  // namespace
}  // namespace vemra
