#pragma once

// Global-hotkey texts such as "CmdOrCtrl+Shift+V": modifier names and one
// key name joined by "+". Reading them is the same on every platform; only
// the meaning of "CmdOrCtrl" differs (Ctrl on Linux, Cmd on macOS), so the
// caller passes the registrar's (HotkeyRegistrar::cmd_or_ctrl).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/hotkey.h"

namespace vemra {

// Parses a hotkey text. Modifier names are matched without regard to case:
// CmdOrCtrl/CommandOrControl (→ `cmd_or_ctrl`), Cmd/Command/Super/Meta,
// Ctrl/Control, Alt/Option, Shift. Fails on a text that names no key, more
// than one key, or an unknown name.
//
// Key names are matched without regard to case too ("a" is "A", "f5" is
// "F5"); besides the canonical names (platform::Hotkey::key), Up/Down/
// Left/Right, Return, Esc, Del, VolumeUp/VolumeDown/VolumeMute,
// MediaNextTrack/MediaPrevTrack and the punctuation names Plus, Comma,
// Period, Slash, Semicolon, Quote, BracketLeft, BracketRight, Backslash,
// Minus, Equal, Backquote are accepted. The plus key is written "Plus" or
// as a "+" after the last separator ("Ctrl++"); a blank as the last part
// is the space bar ("Ctrl+ "). Spaces around names are ignored. An empty
// part ("Ctrl+", "+V", "Ctrl++V") is an error.
std::expected<platform::Hotkey, std::string> parse_hotkey(std::string_view text,
                                                          std::uint8_t cmd_or_ctrl = platform::kModControl);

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
std::expected<void, std::string> check_global_hotkey(const platform::Hotkey& hotkey);

// parse_hotkey, then check_global_hotkey: what may be registered as the
// global hotkey. The error of a refused combination quotes `text` as given.
std::expected<platform::Hotkey, std::string> parse_global_hotkey(std::string_view text,
                                                                 std::uint8_t cmd_or_ctrl = platform::kModControl);

// The canonical text of a parsed hotkey, e.g. "Ctrl+Shift+V": modifiers in
// the order Super, Ctrl, Alt, Shift, then the key ("Ctrl++" for plus). It
// parses back to the same hotkey, and is how messages name a combination.
std::string hotkey_text(const platform::Hotkey& hotkey);

}  // namespace vemra
