/*
 * Checks the parser for hotkey texts, the rule for hotkeys grabbed across the desktop, and the
 * text written back from a parsed hotkey. Parameterised suites run one test body over tables of
 * accepted texts, rejected texts and global verdicts, so a new case is usually just a new row.
 * parse_hotkey judges the syntax alone; parse_global_hotkey keeps its syntax errors and also
 * applies the rule of check_global_hotkey. Plain tests at the end cover the caller's reading of
 * CmdOrCtrl and the round trip through hotkey_text.
 */
#include "core/hotkey/hotkey_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vemra {
namespace {

using platform::Hotkey;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;

// One text with the result it must give. modifiers is a set of kMod bits, 0 for none; key is the
// canonical form: letters and names in capitals, punctuation as the character itself. The views
// point at string literals, which live for the whole run, so the framework can copy and keep the
// rows.
struct Accepted {
  std::string_view text;
  std::uint8_t modifiers;
  std::string_view key;
};

// Test names show the hotkey text.
void PrintTo(const Accepted& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// Also expected for "CmdOrCtrl+Shift" rows, because parse_hotkey called with the text alone reads
// CmdOrCtrl as Ctrl.
constexpr std::uint8_t kCtrlShift = kModControl | kModShift;

// Holds no state; it ties the row type to the test below, which runs once for each row of each
// table instantiated on it.
class ParseAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParseAccepted, GivesModifiersAndCanonicalKey) {
  const Accepted& c = GetParam();
  auto hotkey = parse_hotkey(c.text);
  // The streamed message is evaluated only when the assertion fails, so error() is not read from a
  // successful result. Stopping here also protects the dereferences that follow.
  ASSERT_TRUE(hotkey.has_value()) << c.text << ": " << hotkey.error();
  EXPECT_EQ(hotkey->modifiers, c.modifiers) << c.text;
  EXPECT_EQ(hotkey->key, c.key) << c.text;
}

// Names are matched without regard to case. Cmd, Command, Super and Meta set the same bit, and
// Option is Alt; Cmd alone is Super here although CmdOrCtrl is Ctrl. Modifiers are combined as
// bits, so "CmdOrCtrl+Ctrl+V" ends with just kModControl.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, ParseAccepted,
    ::testing::Values(Accepted{"CmdOrCtrl+Shift+V", kCtrlShift, "V"}, Accepted{"cmdorctrl+shift+v", kCtrlShift, "V"},
                      Accepted{"COMMANDORCONTROL+SHIFT+V", kCtrlShift, "V"},
                      Accepted{"CommandOrControl+v", kModControl, "V"}, Accepted{"Cmd+K", kModSuper, "K"},
                      Accepted{"command+K", kModSuper, "K"}, Accepted{"Super+K", kModSuper, "K"},
                      Accepted{"META+K", kModSuper, "K"}, Accepted{"Ctrl+K", kModControl, "K"},
                      Accepted{"control+K", kModControl, "K"}, Accepted{"Alt+K", kModAlt, "K"},
                      Accepted{"Option+K", kModAlt, "K"}, Accepted{"Shift+A", kModShift, "A"},
                      Accepted{"Super+Ctrl+Alt+Shift+Z", kModSuper | kModControl | kModAlt | kModShift, "Z"},
                      // The same modifier twice is the same modifier.
                      Accepted{"CmdOrCtrl+Ctrl+V", kModControl, "V"},
                      // Modifiers may follow the key.
                      Accepted{"V+Ctrl", kModControl, "V"},
                      // No modifier at all parses; whether to accept it is the caller's choice.
                      Accepted{"F5", 0, "F5"},
                      // Blanks around names are ignored.
                      Accepted{" Ctrl + Shift + V ", kCtrlShift, "V"}));

// What the settings recorder produces: modifiers in the order CmdOrCtrl,
// Alt, Shift, then a capital letter, a digit, or the page's key value in
// capitals.
INSTANTIATE_TEST_SUITE_P(
    RecorderOutput, ParseAccepted,
    ::testing::Values(
        Accepted{"CmdOrCtrl+Alt+1", kModControl | kModAlt, "1"}, Accepted{"Alt+Shift+2", kModAlt | kModShift, "2"},
        Accepted{"CmdOrCtrl+Shift+K", kCtrlShift, "K"}, Accepted{"CmdOrCtrl+F5", kModControl, "F5"},
        Accepted{"CmdOrCtrl+F24", kModControl, "F24"}, Accepted{"CmdOrCtrl+ARROWUP", kModControl, "ARROWUP"},
        Accepted{"CmdOrCtrl+ARROWDOWN", kModControl, "ARROWDOWN"},
        Accepted{"CmdOrCtrl+ARROWLEFT", kModControl, "ARROWLEFT"},
        Accepted{"CmdOrCtrl+ARROWRIGHT", kModControl, "ARROWRIGHT"}, Accepted{"CmdOrCtrl+ENTER", kModControl, "ENTER"},
        Accepted{"CmdOrCtrl+TAB", kModControl, "TAB"}, Accepted{"CmdOrCtrl+BACKSPACE", kModControl, "BACKSPACE"},
        Accepted{"CmdOrCtrl+DELETE", kModControl, "DELETE"}, Accepted{"CmdOrCtrl+INSERT", kModControl, "INSERT"},
        Accepted{"CmdOrCtrl+HOME", kModControl, "HOME"}, Accepted{"CmdOrCtrl+END", kModControl, "END"},
        Accepted{"CmdOrCtrl+PAGEUP", kModControl, "PAGEUP"}, Accepted{"CmdOrCtrl+PAGEDOWN", kModControl, "PAGEDOWN"},
        Accepted{"CmdOrCtrl+PRINTSCREEN", kModControl, "PRINTSCREEN"},
        Accepted{"CmdOrCtrl+CONTEXTMENU", kModControl, "CONTEXTMENU"},
        Accepted{"CmdOrCtrl+AUDIOVOLUMEUP", kModControl, "AUDIOVOLUMEUP"},
        Accepted{"CmdOrCtrl+MEDIAPLAYPAUSE", kModControl, "MEDIAPLAYPAUSE"},
        // The space bar's key value is a blank.
        Accepted{"CmdOrCtrl+ ", kModControl, "SPACE"}, Accepted{"CmdOrCtrl+,", kModControl, ","},
        Accepted{"CmdOrCtrl+.", kModControl, "."}, Accepted{"CmdOrCtrl+/", kModControl, "/"},
        Accepted{"CmdOrCtrl+;", kModControl, ";"}, Accepted{"CmdOrCtrl+'", kModControl, "'"},
        Accepted{"CmdOrCtrl+[", kModControl, "["}, Accepted{"CmdOrCtrl+]", kModControl, "]"},
        Accepted{"CmdOrCtrl+\\", kModControl, "\\"}, Accepted{"CmdOrCtrl+-", kModControl, "-"},
        Accepted{"CmdOrCtrl+=", kModControl, "="}, Accepted{"CmdOrCtrl+`", kModControl, "`"},
        // With Shift held the page reports the shifted character.
        Accepted{"CmdOrCtrl+Shift+?", kCtrlShift, "?"}, Accepted{"CmdOrCtrl+Shift+<", kCtrlShift, "<"},
        Accepted{"CmdOrCtrl+Shift+:", kCtrlShift, ":"}, Accepted{"CmdOrCtrl+Shift++", kCtrlShift, "+"},
        // A key of another keyboard layout, as the page reports it.
        Accepted{"CmdOrCtrl+Ö", kModControl, "Ö"}, Accepted{"CmdOrCtrl+§", kModControl, "§"}));

// Several spellings lead to one canonical key: "Up" and "ArrowUp" give "ARROWUP", "Return" and
// "Enter" give "ENTER", "Esc" gives "ESCAPE". Punctuation has names as well, so "Ctrl+Comma"
// equals "Ctrl+,". The name "Plus" lets the plus key be written without a second "+" sign.
INSTANTIATE_TEST_SUITE_P(
    KeyNames, ParseAccepted,
    ::testing::Values(
        Accepted{"Ctrl+a", kModControl, "A"}, Accepted{"Ctrl+z", kModControl, "Z"},
        Accepted{"Ctrl+0", kModControl, "0"}, Accepted{"Ctrl+9", kModControl, "9"},
        Accepted{"Ctrl+f1", kModControl, "F1"}, Accepted{"Ctrl+F12", kModControl, "F12"},
        Accepted{"Ctrl+Up", kModControl, "ARROWUP"}, Accepted{"Ctrl+down", kModControl, "ARROWDOWN"},
        Accepted{"Ctrl+Left", kModControl, "ARROWLEFT"}, Accepted{"Ctrl+RIGHT", kModControl, "ARROWRIGHT"},
        Accepted{"Ctrl+ArrowUp", kModControl, "ARROWUP"}, Accepted{"Ctrl+Return", kModControl, "ENTER"},
        Accepted{"Ctrl+Enter", kModControl, "ENTER"}, Accepted{"Ctrl+Space", kModControl, "SPACE"},
        Accepted{"Ctrl+Tab", kModControl, "TAB"}, Accepted{"Ctrl+Esc", kModControl, "ESCAPE"},
        Accepted{"Ctrl+Escape", kModControl, "ESCAPE"}, Accepted{"Ctrl+Backspace", kModControl, "BACKSPACE"},
        Accepted{"Ctrl+PageUp", kModControl, "PAGEUP"}, Accepted{"Ctrl+pagedown", kModControl, "PAGEDOWN"},
        Accepted{"Ctrl+Plus", kModControl, "+"}, Accepted{"Ctrl+Comma", kModControl, ","},
        Accepted{"Ctrl+Period", kModControl, "."}, Accepted{"Ctrl+Slash", kModControl, "/"},
        Accepted{"Ctrl+Semicolon", kModControl, ";"}, Accepted{"Ctrl+Quote", kModControl, "'"},
        Accepted{"Ctrl+BracketLeft", kModControl, "["}, Accepted{"Ctrl+BracketRight", kModControl, "]"},
        Accepted{"Ctrl+Backslash", kModControl, "\\"}, Accepted{"Ctrl+Minus", kModControl, "-"},
        Accepted{"Ctrl+Equal", kModControl, "="}, Accepted{"Ctrl+Backquote", kModControl, "`"},
        // "+" alone is the plus key.
        Accepted{"+", 0, "+"}));

// A text that must not parse, with the whole message expected. The message quotes the input
// exactly as given, with control characters and broken UTF-8 left unescaped.
struct Rejected {
  std::string_view text;
  std::string_view message;
};

// The framework finds PrintTo through the argument's namespace, so it has to stay in the same
// namespace as Rejected.
void PrintTo(const Rejected& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(ParseRejected, SaysWhy) {
  const Rejected& c = GetParam();
  auto hotkey = parse_hotkey(c.text);
  // hotkey_text(*hotkey) runs only if the text parsed after all, which is the one case where there
  // is a value to print.
  ASSERT_FALSE(hotkey.has_value()) << c.text << " parsed as " << hotkey_text(*hotkey);
  EXPECT_EQ(hotkey.error(), c.message);
}

// Rows cover empty texts, no key, two keys, unknown keys and empty parts. Function keys run from
// F1 to F24 without leading zeros, so F0, F25 and F05 are unknown. "\xC3" is an incomplete UTF-8
// sequence, and "\xC3\x96\xC3\x96" is two characters where a key is one. A final "++" means the
// plus key, so "Ctrl++" is valid, but "Ctrl+++" leaves an empty part. A blank counts as the space
// key at the end, as in "CmdOrCtrl+ ", but is an empty part in the middle, as in "Ctrl+ +V".
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseRejected,
    ::testing::Values(
        Rejected{"", "Invalid hotkey \"\": it is empty"}, Rejected{"   ", "Invalid hotkey \"   \": it is empty"},
        Rejected{"Ctrl+Shift", "Invalid hotkey \"Ctrl+Shift\": no key"},
        Rejected{"CmdOrCtrl", "Invalid hotkey \"CmdOrCtrl\": no key"},
        Rejected{"Ctrl+A+B", "Invalid hotkey \"Ctrl+A+B\": more than one key (\"A\" and \"B\")"},
        Rejected{"A+F5", "Invalid hotkey \"A+F5\": more than one key (\"A\" and \"F5\")"},
        Rejected{"Ctrl+Foo", "Invalid hotkey \"Ctrl+Foo\": unknown key \"Foo\""},
        Rejected{"Hyper+V", "Invalid hotkey \"Hyper+V\": unknown key \"Hyper\""},
        Rejected{"Ctrl+F0", "Invalid hotkey \"Ctrl+F0\": unknown key \"F0\""},
        Rejected{"Ctrl+F25", "Invalid hotkey \"Ctrl+F25\": unknown key \"F25\""},
        Rejected{"Ctrl+F05", "Invalid hotkey \"Ctrl+F05\": unknown key \"F05\""},
        Rejected{"Ctrl+UNIDENTIFIED", "Invalid hotkey \"Ctrl+UNIDENTIFIED\": unknown key \"UNIDENTIFIED\""},
        Rejected{"Ctrl+DEAD", "Invalid hotkey \"Ctrl+DEAD\": unknown key \"DEAD\""},
        Rejected{"Ctrl+\t", "Invalid hotkey \"Ctrl+\t\": unknown key \"\t\""},
        Rejected{"Ctrl+\x01", "Invalid hotkey \"Ctrl+\x01\": unknown key \"\x01\""},
        Rejected{"Ctrl+\xC3", "Invalid hotkey \"Ctrl+\xC3\": unknown key \"\xC3\""},
        Rejected{"Ctrl+\xC3\x96\xC3\x96", "Invalid hotkey \"Ctrl+\xC3\x96\xC3\x96\": unknown key \"\xC3\x96\xC3\x96\""},
        Rejected{"Ctrl+", "Invalid hotkey \"Ctrl+\": a part between \"+\" signs is empty"},
        Rejected{"+V", "Invalid hotkey \"+V\": a part between \"+\" signs is empty"},
        Rejected{"Ctrl++V", "Invalid hotkey \"Ctrl++V\": a part between \"+\" signs is empty"},
        Rejected{"++", "Invalid hotkey \"++\": a part between \"+\" signs is empty"},
        Rejected{"Ctrl+++", "Invalid hotkey \"Ctrl+++\": a part between \"+\" signs is empty"},
        Rejected{"Ctrl+ +V", "Invalid hotkey \"Ctrl+ +V\": a part between \"+\" signs is empty"}));

// What may be grabbed for the whole desktop: a key that types or edits
// needs Ctrl, Alt or Super; Shift alone does not make it safe.
struct GlobalCase {
  std::string_view text;
  // Rows with false must still be valid hotkey texts, because the test parses them again without
  // the global rule.
  bool accepted;
};

void PrintTo(const GlobalCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class GlobalHotkey : public ::testing::TestWithParam<GlobalCase> {};

// Accepted rows need only yield a value; their modifiers and key are not compared here. Refused
// rows must give the rule's message and fail check_global_hotkey too.
TEST_P(GlobalHotkey, IsAcceptedOnlyWhenItTakesNoTypingKey) {
  const GlobalCase& c = GetParam();
  auto hotkey = parse_global_hotkey(c.text);
  if (c.accepted) {
    EXPECT_TRUE(hotkey.has_value()) << c.text << ": " << hotkey.error();
    // The rest of the body reads the error, which an accepted row does not have.
    return;
  }
  ASSERT_FALSE(hotkey.has_value()) << c.text << " accepted";
  // The message quotes the text as typed, not its canonical form: the row "v" expects "v", not
  // "V".
  EXPECT_EQ(hotkey.error(), "Invalid hotkey \"" + std::string(c.text) +
                                "\": a global hotkey needs Ctrl, Alt or Super with the key (Shift alone is not "
                                "enough); only F13 to F24, Pause, Scroll Lock, Print Screen, Help and the volume and "
                                "media keys may be used without them");
  // The same verdict for the parsed combination.
  auto parsed = parse_hotkey(c.text);
  // Shows that the row was refused by the global rule and not for its syntax.
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(check_global_hotkey(*parsed));
}

// Ctrl, Alt or Super permits keys that are refused alone: "Ctrl+1" and "Alt+F5" pass while "1" and
// "F5" do not.
INSTANTIATE_TEST_SUITE_P(
    Accepted, GlobalHotkey,
    ::testing::Values(GlobalCase{"CmdOrCtrl+Shift+V", true}, GlobalCase{"Alt+V", true}, GlobalCase{"Super+V", true},
                      GlobalCase{"Ctrl+1", true}, GlobalCase{"Alt+Space", true}, GlobalCase{"Ctrl++", true},
                      GlobalCase{"Ctrl+Ö", true}, GlobalCase{"Alt+F5", true}, GlobalCase{"Super+ArrowUp", true},
                      // Keys nobody types with may stand alone, also with Shift.
                      GlobalCase{"F13", true}, GlobalCase{"F19", true}, GlobalCase{"f24", true},
                      GlobalCase{"Pause", true}, GlobalCase{"ScrollLock", true}, GlobalCase{"PrintScreen", true},
                      GlobalCase{"Help", true}, GlobalCase{"VolumeUp", true}, GlobalCase{"AudioVolumeMute", true},
                      GlobalCase{"MediaPlayPause", true}, GlobalCase{"MediaStop", true},
                      GlobalCase{"MediaNextTrack", true}, GlobalCase{"MediaTrackPrevious", true},
                      GlobalCase{"Shift+F13", true}, GlobalCase{"Shift+Pause", true}));

// The limit among the function keys lies between F12, refused here, and F13, accepted above. The
// row " " reaches the rule because one blank alone parses as a key, whereas three blanks are
// rejected as empty. Adding Shift changes none of these verdicts: "F5" and "Shift+F5" are both
// refused.
INSTANTIATE_TEST_SUITE_P(
    Refused, GlobalHotkey,
    ::testing::Values(GlobalCase{"V", false}, GlobalCase{"v", false}, GlobalCase{"+", false}, GlobalCase{"Plus", false},
                      GlobalCase{"1", false}, GlobalCase{",", false}, GlobalCase{"Ö", false}, GlobalCase{" ", false},
                      GlobalCase{"Space", false}, GlobalCase{"Enter", false}, GlobalCase{"Tab", false},
                      GlobalCase{"Escape", false}, GlobalCase{"Backspace", false}, GlobalCase{"Delete", false},
                      GlobalCase{"Insert", false}, GlobalCase{"ArrowUp", false}, GlobalCase{"Home", false},
                      GlobalCase{"PageDown", false}, GlobalCase{"CapsLock", false}, GlobalCase{"NumLock", false},
                      GlobalCase{"ContextMenu", false}, GlobalCase{"Clear", false}, GlobalCase{"F1", false},
                      GlobalCase{"F5", false}, GlobalCase{"F12", false},
                      // Shift with a typing key types: "A", "!", "+".
                      GlobalCase{"Shift+A", false}, GlobalCase{"Shift+1", false}, GlobalCase{"Shift++", false},
                      GlobalCase{"Shift+Space", false}, GlobalCase{"Shift+ArrowLeft", false},
                      GlobalCase{"Shift+F5", false}));

// Ctrl would satisfy the global rule, so what stops this text is the unknown key, and that error
// must come through in the parser's own words.
TEST(GlobalHotkeyText, SyntaxErrorsStayTheParsersOwn) {
  auto hotkey = parse_global_hotkey("Ctrl+NoSuchKey");
  ASSERT_FALSE(hotkey);
  EXPECT_EQ(hotkey.error(), "Invalid hotkey \"Ctrl+NoSuchKey\": unknown key \"NoSuchKey\"");
}

// The second argument is the modifier bit that CmdOrCtrl stands for, so one text gives Ctrl+Shift
// with kModControl and Super+Shift with kModSuper.
TEST(ParseHotkey, CmdOrCtrlMeansWhatTheRegistrarSays) {
  auto on_linux = parse_hotkey("CmdOrCtrl+Shift+V", kModControl);
  auto on_mac = parse_hotkey("CmdOrCtrl+Shift+V", kModSuper);
  // Both results are checked together because both are dereferenced below.
  ASSERT_TRUE(on_linux && on_mac);
  EXPECT_EQ(on_linux->modifiers, kModControl | kModShift);
  EXPECT_EQ(on_mac->modifiers, kModSuper | kModShift);
  // The explicit names do not depend on it.
  EXPECT_EQ(parse_hotkey("Ctrl+V", kModSuper)->modifiers, kModControl);
  // As with Ctrl above, the explicit name is paired with the opposite CmdOrCtrl bit, so a mix-up
  // of the two would show.
  EXPECT_EQ(parse_hotkey("Cmd+V", kModControl)->modifiers, kModSuper);
}

// Each text is parsed, written out and parsed again, and the two hotkeys must be equal.
// "Ctrl+Plus" becomes Ctrl with key "+", is written as "Ctrl++", and reads back as the same pair.
TEST(HotkeyText, IsCanonicalAndParsesBack) {
  const std::string_view texts[] = {"CmdOrCtrl+Shift+V", "shift+alt+ctrl+super+a", "Ctrl++", "Ctrl+Plus", "+", "Alt+ ",
                                    "Ctrl+Shift+?",      "Ctrl+ArrowUp",           "F13",    "Ctrl+Ö"};
  for (std::string_view text : texts) {
    auto parsed = parse_hotkey(text);
    ASSERT_TRUE(parsed) << text;
    std::string canonical = hotkey_text(*parsed);
    auto again = parse_hotkey(canonical);
    ASSERT_TRUE(again) << canonical;
    // Compares hotkeys, not texts, since the canonical text may differ from the input in case,
    // order and names.
    EXPECT_EQ(*again, *parsed) << text << " -> " << canonical;
  }
  // A hotkey stores only modifier bits, so the word CmdOrCtrl is lost and the text names the
  // modifier it was read as.
  EXPECT_EQ(hotkey_text(*parse_hotkey("CmdOrCtrl+Shift+V")), "Ctrl+Shift+V");
  // Modifiers are written in the fixed order Super, Ctrl, Alt, Shift, whatever order they were
  // read in.
  EXPECT_EQ(hotkey_text(*parse_hotkey("shift+alt+ctrl+super+a")), "Super+Ctrl+Alt+Shift+A");
  EXPECT_EQ(hotkey_text(*parse_hotkey("Ctrl+Plus")), "Ctrl++");
  // The space key is written by name, not as a blank.
  EXPECT_EQ(hotkey_text(*parse_hotkey("Alt+ ")), "Alt+SPACE");
}

}  // namespace
}  // namespace vemra
