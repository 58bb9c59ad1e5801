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
  std::string key;

  bool operator==(const Hotkey&) const = default;
};

// Parses a hotkey text. Modifier names are matched without regard to case:
// CmdOrCtrl/CommandOrControl (→ `cmd_or_ctrl`), Cmd/Command/Super/Meta,
// Ctrl/Control, Alt/Option, Shift. Fails on a text that names no key, more
// than one key, or an unknown name.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text, std::uint8_t cmd_or_ctrl = kModControl);

// The canonical text of a parsed hotkey, e.g. "Ctrl+Shift+V".
std::string to_string(const Hotkey& hotkey);

}  // namespace vemra::platform
