#pragma once

// A key combination as the backends see it: modifier bits and one key
// name. The core reads and writes the texts users give ("CmdOrCtrl+Shift+V",
// core/hotkey/hotkey_text.h) and hands the backends parsed values only.

#include <cstdint>
#include <string>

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

}  // namespace vemra::platform
