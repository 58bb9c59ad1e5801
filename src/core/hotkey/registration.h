#pragma once

// The global hotkey as the core registers it: texts read with the
// registrar's meaning of "CmdOrCtrl", combinations checked before they are
// grabbed, and the registrar's refusals worded for the user.

#include <expected>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/hotkey.h"

namespace vemra {

// parse_global_hotkey with `registrar`'s meaning of "CmdOrCtrl".
std::expected<platform::Hotkey, std::string> parse_hotkey_for(const platform::HotkeyRegistrar& registrar,
                                                              std::string_view text);

// The message for a refusal of `hotkey`: "the key combination Ctrl+Shift+V
// is already taken by another application", "the key of Ctrl+Shift+V is
// not on this keyboard", "the key combination Ctrl+Shift+V could not be
// registered (X error 10)", or the registrar's own text.
std::string refusal_text(const platform::Hotkey& hotkey, const platform::HotkeyRefusal& refusal);

// Registers `hotkey`, refusing first what check_global_hotkey refuses (a
// bare typing key would be taken away from every program on the desktop);
// the error is check_global_hotkey's or refusal_text's.
std::expected<void, std::string> register_global_hotkey(platform::HotkeyRegistrar& registrar,
                                                        const platform::Hotkey& hotkey);

}  // namespace vemra
