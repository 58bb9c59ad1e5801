#include "core/hotkey/hotkey_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace vemra {

using platform::Hotkey;
using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;

namespace {

struct Alias {
  std::string_view name;       // compared without regard to ASCII case
  std::string_view canonical;  // the Hotkey::key it stands for
};

// Named keys: the canonical names (the key values a web page reports, in
// capitals, which is what the settings recorder writes) and a few common
// spellings of them.
constexpr std::array kNamedKeys = {
    Alias{"ARROWUP", "ARROWUP"},
    Alias{"ARROWDOWN", "ARROWDOWN"},
    Alias{"ARROWLEFT", "ARROWLEFT"},
    Alias{"ARROWRIGHT", "ARROWRIGHT"},
    Alias{"UP", "ARROWUP"},
    Alias{"DOWN", "ARROWDOWN"},
    Alias{"LEFT", "ARROWLEFT"},
    Alias{"RIGHT", "ARROWRIGHT"},
    Alias{"ENTER", "ENTER"},
    Alias{"RETURN", "ENTER"},
    Alias{"SPACE", "SPACE"},
    Alias{"TAB", "TAB"},
    Alias{"ESCAPE", "ESCAPE"},
    Alias{"ESC", "ESCAPE"},
    Alias{"BACKSPACE", "BACKSPACE"},
    Alias{"DELETE", "DELETE"},
    Alias{"DEL", "DELETE"},
    Alias{"INSERT", "INSERT"},
    Alias{"HOME", "HOME"},
    Alias{"END", "END"},
    Alias{"PAGEUP", "PAGEUP"},
    Alias{"PAGEDOWN", "PAGEDOWN"},
    Alias{"CAPSLOCK", "CAPSLOCK"},
    Alias{"NUMLOCK", "NUMLOCK"},
    Alias{"SCROLLLOCK", "SCROLLLOCK"},
    Alias{"PRINTSCREEN", "PRINTSCREEN"},
    Alias{"PAUSE", "PAUSE"},
    Alias{"CONTEXTMENU", "CONTEXTMENU"},
    Alias{"CLEAR", "CLEAR"},
    Alias{"HELP", "HELP"},
    Alias{"AUDIOVOLUMEUP", "AUDIOVOLUMEUP"},
    Alias{"AUDIOVOLUMEDOWN", "AUDIOVOLUMEDOWN"},
    Alias{"AUDIOVOLUMEMUTE", "AUDIOVOLUMEMUTE"},
    Alias{"VOLUMEUP", "AUDIOVOLUMEUP"},
    Alias{"VOLUMEDOWN", "AUDIOVOLUMEDOWN"},
    Alias{"VOLUMEMUTE", "AUDIOVOLUMEMUTE"},
    Alias{"MEDIAPLAYPAUSE", "MEDIAPLAYPAUSE"},
    Alias{"MEDIASTOP", "MEDIASTOP"},
    Alias{"MEDIATRACKNEXT", "MEDIATRACKNEXT"},
    Alias{"MEDIATRACKPREVIOUS", "MEDIATRACKPREVIOUS"},
    Alias{"MEDIANEXTTRACK", "MEDIATRACKNEXT"},
    Alias{"MEDIAPREVTRACK", "MEDIATRACKPREVIOUS"},
    // Punctuation by name.
    Alias{"PLUS", "+"},
    Alias{"COMMA", ","},
    Alias{"PERIOD", "."},
    Alias{"SLASH", "/"},
    Alias{"SEMICOLON", ";"},
    Alias{"QUOTE", "'"},
    Alias{"BRACKETLEFT", "["},
    Alias{"BRACKETRIGHT", "]"},
    Alias{"BACKSLASH", "\\"},
    Alias{"MINUS", "-"},
    Alias{"EQUAL", "="},
    Alias{"BACKQUOTE", "`"},
};

struct Modifier {
  std::string_view name;
  std::uint8_t bit;  // 0 stands for "CmdOrCtrl", resolved by the caller
};

constexpr std::array kModifiers = {
    Modifier{"CMDORCTRL", 0},       Modifier{"COMMANDORCONTROL", 0},  Modifier{"CMD", kModSuper},
    Modifier{"COMMAND", kModSuper}, Modifier{"SUPER", kModSuper},     Modifier{"META", kModSuper},
    Modifier{"CTRL", kModControl},  Modifier{"CONTROL", kModControl}, Modifier{"ALT", kModAlt},
    Modifier{"OPTION", kModAlt},    Modifier{"SHIFT", kModShift},
};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool is_space(char c) { return c == ' '; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The number of bytes of the one UTF-8 encoded character that makes up
// `text`, or 0 when `text` is not exactly one well-formed character.
std::size_t single_utf8_char(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = static_cast<unsigned char>(text[0]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || text.size() != length) return 0;
  char32_t code = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[i]);
    if ((next >> 6) != 0x2) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // Control characters and the no-break space name no key.
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0xA0)) return 0;
  return length;
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The canonical key for one segment, or nothing when it names no key.
std::optional<std::string> key_name(std::string_view segment) {
  if (segment.size() == 1) {
    char c = segment[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return std::string(1, ascii_upper(c));
    if (c >= '0' && c <= '9') return std::string(1, c);
    if (c == ' ') return std::string("SPACE");
    if (is_ascii_punctuation(c)) return std::string(1, c);
    return std::nullopt;
  }
  const std::string upper = to_upper(segment);
  // F1 to F24, without leading zeros.
  if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' && upper[1] >= '1' && upper[1] <= '9') {
    bool digits = upper.size() == 2 || (upper[2] >= '0' && upper[2] <= '9');
    if (digits) {
      int number = std::stoi(upper.substr(1));
      if (number >= 1 && number <= 24) return upper;
    }
  }
  for (const Alias& alias : kNamedKeys) {
    if (alias.name == upper) return std::string(alias.canonical);
  }
  // One non-ASCII character (a key of another keyboard layout, as the
  // settings recorder reports it), kept as it is.
  if (static_cast<unsigned char>(segment[0]) >= 0x80 && single_utf8_char(segment) != 0) return std::string(segment);
  return std::nullopt;
}

std::optional<std::uint8_t> modifier_bit(std::string_view segment, std::uint8_t cmd_or_ctrl) {
  const std::string upper = to_upper(segment);
  for (const Modifier& modifier : kModifiers) {
    if (modifier.name == upper) return modifier.bit == 0 ? cmd_or_ctrl : modifier.bit;
  }
  return std::nullopt;
}

std::unexpected<std::string> invalid(std::string_view text, std::string_view why) {
  return std::unexpected("Invalid hotkey \"" + std::string(text) + "\": " + std::string(why));
}

// Keys that type nothing and have no role in other programs: they may be a
// hotkey on their own (see check_global_hotkey).
constexpr std::array<std::string_view, 11> kStandaloneKeys = {
    "PAUSE",           "SCROLLLOCK",     "PRINTSCREEN", "HELP",           "AUDIOVOLUMEUP",      "AUDIOVOLUMEDOWN",
    "AUDIOVOLUMEMUTE", "MEDIAPLAYPAUSE", "MEDIASTOP",   "MEDIATRACKNEXT", "MEDIATRACKPREVIOUS",
};

bool may_stand_alone(std::string_view key) {
  // F13 to F24: no keyboard program uses them, which is why they exist.
  if (key.size() == 3 && key[0] == 'F' && ((key[1] == '1' && key[2] >= '3') || (key[1] == '2' && key[2] <= '4'))) {
    return true;
  }
  return std::find(kStandaloneKeys.begin(), kStandaloneKeys.end(), key) != kStandaloneKeys.end();
}

std::expected<void, std::string> check_global(const Hotkey& hotkey, std::string_view shown_as) {
  constexpr std::uint8_t kNonShift = kModControl | kModAlt | kModSuper;
  if ((hotkey.modifiers & kNonShift) != 0 || may_stand_alone(hotkey.key)) return {};
  return invalid(shown_as,
                 "a global hotkey needs Ctrl, Alt or Super with the key (Shift alone is not enough); only F13 to F24, "
                 "Pause, Scroll Lock, Print Screen, Help and the volume and media keys may be used without them");
}

}  // namespace

std::expected<Hotkey, std::string> parse_hotkey(std::string_view text, std::uint8_t cmd_or_ctrl) {
  if (trim(text).empty() && text.size() != 1) return invalid(text, "it is empty");

  // Split at "+". The plus key itself is written as a trailing "+" after a
  // separator ("Ctrl++"), or alone ("+").
  std::vector<std::string_view> segments;
  std::optional<std::string> plus_key;
  std::string_view rest = text;
  if (rest == "+") {
    plus_key = "+";
    rest = {};
  } else if (rest.size() >= 2 && rest.ends_with("++")) {
    plus_key = "+";
    rest.remove_suffix(2);
    if (trim(rest).empty()) return invalid(text, "a part between \"+\" signs is empty");
  }
  if (!rest.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = rest.find('+', start);
      segments.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  Hotkey hotkey;
  std::optional<std::string> key = plus_key;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view raw = segments[i];
    std::string_view segment = trim(raw);
    const bool last = i + 1 == segments.size() && !plus_key;
    if (segment.empty()) {
      // Blanks as the last part are the space bar; elsewhere, or nothing at
      // all, is an empty part.
      if (last && !raw.empty())
        segment = " ";
      else
        return invalid(text, "a part between \"+\" signs is empty");
    }
    if (auto bit = modifier_bit(segment, cmd_or_ctrl)) {
      hotkey.modifiers |= *bit;
      continue;
    }
    auto name = key_name(segment);
    if (!name) return invalid(text, "unknown key \"" + std::string(segment) + "\"");
    if (key) return invalid(text, "more than one key (\"" + *key + "\" and \"" + *name + "\")");
    key = std::move(name);
  }
  if (!key) return invalid(text, "no key");
  hotkey.key = std::move(*key);
  return hotkey;
}

std::expected<void, std::string> check_global_hotkey(const Hotkey& hotkey) {
  return check_global(hotkey, hotkey_text(hotkey));
}

std::expected<Hotkey, std::string> parse_global_hotkey(std::string_view text, std::uint8_t cmd_or_ctrl) {
  auto hotkey = parse_hotkey(text, cmd_or_ctrl);
  if (!hotkey) return hotkey;
  if (auto allowed = check_global(*hotkey, text); !allowed) return std::unexpected(std::move(allowed.error()));
  return hotkey;
}

std::string hotkey_text(const Hotkey& hotkey) {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  if (hotkey.modifiers & kModSuper) add("Super");
  if (hotkey.modifiers & kModControl) add("Ctrl");
  if (hotkey.modifiers & kModAlt) add("Alt");
  if (hotkey.modifiers & kModShift) add("Shift");
  add(hotkey.key);
  return out;
}

}  // namespace vemra
