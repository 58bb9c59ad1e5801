/*
 * Holds no state of its own: the registrar passed in supplies the modifier for parsing and later
 * performs the grab. Failures at either stage come back as message strings, so callers never
 * handle a HotkeyRefusal themselves.
 */
#include "core/hotkey/registration.h"

#include "core/hotkey/hotkey_text.h"

namespace vemra {

std::expected<platform::Hotkey, std::string> parse_hotkey_for(const platform::HotkeyRegistrar& registrar,
                                                              std::string_view text) {
  return parse_global_hotkey(text, registrar.cmd_or_ctrl());
}

std::string refusal_text(const platform::Hotkey& hotkey, const platform::HotkeyRefusal& refusal) {
  using Reason = platform::HotkeyRefusal::Reason;
  switch (refusal.reason) {
    case Reason::taken:
      return "the key combination " + hotkey_text(hotkey) + " is already taken by another application";
    case Reason::not_on_keyboard:
      return "the key of " + hotkey_text(hotkey) + " is not on this keyboard";
    case Reason::failed:
      return "the key combination " + hotkey_text(hotkey) + " could not be registered (" + refusal.detail + ")";
    case Reason::other:
      break;
  }
  // Reached for `other`, or a value outside the enumerators; `detail` is then the whole message,
  // whereas `taken` and `not_on_keyboard` drop it.
  return refusal.detail;
}

std::expected<void, std::string> register_global_hotkey(platform::HotkeyRegistrar& registrar,
                                                        const platform::Hotkey& hotkey) {
  // Repeats the check parse_hotkey_for already made, because a Hotkey from plain parse_hotkey has
  // not passed it: Shift+A parses but stops here.
  if (auto allowed = check_global_hotkey(hotkey); !allowed) return allowed;
  auto registered = registrar.register_hotkey(hotkey);
  if (!registered) return std::unexpected(refusal_text(hotkey, registered.error()));
  return {};
}

}  // namespace vemra
