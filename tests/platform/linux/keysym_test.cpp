#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "core/hotkey/hotkey_text.h"
#include "platform/linux/x11/hotkey_registrar.h"

namespace vemra::platform::linux_x11 {
namespace {

TEST(X11Keysym, EveryKeyTheParserAcceptsHasAKeysym) {
  struct Case {
    const char* text;
    std::uint32_t keysym;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+V", XK_v},
      {"Ctrl+a", XK_a},
      {"Alt+7", XK_7},
      {"Super+F1", XK_F1},
      {"Ctrl+F24", XK_F24},
      {"Ctrl+Space", XK_space},
      {"Ctrl+Enter", XK_Return},
      {"Ctrl+ArrowUp", XK_Up},
      {"Ctrl+PageDown", XK_Page_Down},
      {"Ctrl+Escape", XK_Escape},
      {"Ctrl+PrintScreen", XK_Print},
      {"Ctrl+,", XK_comma},
      {"Ctrl+/", XK_slash},
      {"Ctrl+`", XK_grave},
      {"Ctrl++", XK_plus},
      {"Ctrl+AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"Ctrl+MediaPlayPause", XF86XK_AudioPlay},
      {"Ctrl+ü", XK_udiaeresis},
      {"Ctrl+Ü", XK_udiaeresis},
      {"Ctrl+ж", XK_Cyrillic_zhe},
  };
  for (const Case& c : cases) {
    auto hotkey = parse_hotkey(c.text);
    ASSERT_TRUE(hotkey) << c.text << ": " << hotkey.error();
    auto keysym = keysym_for_key(hotkey->key);
    ASSERT_TRUE(keysym) << c.text << ": " << keysym.error();
    EXPECT_EQ(*keysym, c.keysym) << c.text;
  }
}

TEST(X11Keysym, KeyWithoutKeysymIsAClearError) {
  auto keysym = keysym_for_key("NOSUCHKEY");
  ASSERT_FALSE(keysym);
  EXPECT_NE(keysym.error().find("NOSUCHKEY"), std::string::npos);
  EXPECT_FALSE(keysym_for_key(""));
}

}  // namespace
}  // namespace vemra::platform::linux_x11
