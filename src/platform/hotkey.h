#pragma once

// Global-hotkey texts such as "CmdOrCtrl+Shift+V": modifier names and one
// key name joined by "+". Parsing is the same on every platform; only the
// meaning of "CmdOrCtrl" differs (Ctrl on Linux, Cmd on macOS), so the
// registrar passes it in.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vemra::platform {

enum class HotkeyState { pressed, released };

// Modifier bits of a Hotkey.
inline constexpr std::uint8_t kModShift = 1;
inline constexpr std::uint8_t kModControl = 2;
inline constexpr std::uint8_t kModAlt = 4;
inline constexpr std::uint8_t kModSuper = 8;  // Cmd on macOS, the Super/Windows key elsewhere

struct Hotkey {
  std::uint8_t modifiers = 0;
  // The key's canonical name: "A".."Z", "0".."9", "F1".."F24", a named key
  // in capitals ("ARROWUP", "ENTER", "SPACE", ...), or one punctuation
  // character (",", ".", "/", ...).
  //
  // The complete set a backend must map:
  // - letters "A".."Z" and digits "0".."9";
  // - "F1".."F24";
  // - ARROWUP ARROWDOWN ARROWLEFT ARROWRIGHT ENTER SPACE TAB ESCAPE
  //   BACKSPACE DELETE INSERT HOME END PAGEUP PAGEDOWN CAPSLOCK NUMLOCK
  //   SCROLLLOCK PRINTSCREEN PAUSE CONTEXTMENU CLEAR HELP AUDIOVOLUMEUP
  //   AUDIOVOLUMEDOWN AUDIOVOLUMEMUTE MEDIAPLAYPAUSE MEDIASTOP
  //   MEDIATRACKNEXT MEDIATRACKPREVIOUS;
  // - one printable ASCII punctuation character, shifted ones included
  //   ("?", "<", "+", ...), since the settings recorder writes what the
  //   page reports for the key;
  // - one non-ASCII character exactly as given (a key of another layout).
  std::string key;

  bool operator==(const Hotkey&) const = default;
};

// Parses a hotkey text. Modifier names are matched without regard to case:
// CmdOrCtrl/CommandOrControl (→ `cmd_or_ctrl`), Cmd/Command/Super/Meta,
// Ctrl/Control, Alt/Option, Shift. Fails on a text that names no key, more
// than one key, or an unknown name.
//
// Key names are matched without regard to case too ("a" is "A", "f5" is
// "F5"); besides the canonical names, Up/Down/Left/Right, Return, Esc, Del,
// VolumeUp/VolumeDown/VolumeMute, MediaNextTrack/MediaPrevTrack and the
// punctuation names Plus, Comma, Period, Slash, Semicolon, Quote,
// BracketLeft, BracketRight, Backslash, Minus, Equal, Backquote are
// accepted. The plus key is written "Plus" or as a "+" after the last
// separator ("Ctrl++"); a blank as the last part is the space bar
// ("Ctrl+ "). Spaces around names are ignored. An empty part ("Ctrl+",
// "+V", "Ctrl++V") is an error.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text, std::uint8_t cmd_or_ctrl = kModControl);

// Whether a parsed combination may be grabbed for the whole desktop. A
// global hotkey takes its key away from every other program, so a key that
// types something (a letter, a digit, punctuation, a character of another
// layout, Space, Enter, Tab, Backspace, Delete, Escape) or moves the cursor
// (arrows, Home, End, Page Up/Down, Insert) or has a role of its own in
// every program (F1 to F12, Caps Lock, Num Lock, the context-menu key, Clear)
// needs Ctrl, Alt or Super with it; Shift alone does not count, since
// Shift+A types "A". Without such a modifier only F13 to F24 and the keys
// that type nothing are accepted: Pause, Scroll Lock, Print Screen, Help,
// and the volume and media keys. The error names the combination and says
// why.
std::expected<void, std::string> check_global_hotkey(const Hotkey& hotkey);

// parse_hotkey, then check_global_hotkey: what a global-hotkey registrar
// accepts. The error of a refused combination quotes `text` as given.
std::expected<Hotkey, std::string> parse_global_hotkey(std::string_view text, std::uint8_t cmd_or_ctrl = kModControl);

// The canonical text of a parsed hotkey, e.g. "Ctrl+Shift+V": modifiers in
// the order Super, Ctrl, Alt, Shift, then the key ("Ctrl++" for plus). It
// parses back to the same hotkey.
std::string to_string(const Hotkey& hotkey);

}  // namespace vemra::platform
