#pragma once

// The hotkey registrar of a desktop that binds its shortcuts itself and
// offers no way for a program to ask for one (a Wayland compositor without
// the GlobalShortcuts portal): every registration is refused, saying what
// to do instead. The host answers HotkeyMode::desktop with it, and the core
// does not register the hotkey at start.
//
// Main thread, as every registrar.

#include <functional>
#include <string>

#include "platform/host.h"

namespace vemra::platform {

class DesktopBindsHotkeys final : public HotkeyRegistrar {
 public:
  HotkeyStatus register_hotkey(const Hotkey& /*hotkey*/) override {
    return std::unexpected(HotkeyRefusal{
        HotkeyRefusal::Reason::other,
        "this desktop binds its shortcuts itself: bind the command `vemra toggle` to a key in its settings"});
  }
  Status unregister_all() override { return {}; }
  void set_handler(std::function<void(const Hotkey&, HotkeyState)> /*handler*/) override {}
};

}  // namespace vemra::platform
