#pragma once

// Whether the session bus has the desktop portal with its GlobalShortcuts
// interface, asked once at start to choose how the hotkey is had. A portal
// that is neither running nor startable by the bus is known absent at once;
// one that is asked waits at most `timeout_ms`, and one that does not
// answer by then counts as absent. `bus_address` "" is the session bus.
//
// Thread rules: any thread (its own bus calls, no main-loop use).

#include <string>

namespace vemra::platform::linux_portal {

bool shortcuts_portal_available(int timeout_ms, const std::string& bus_address = "");

}  // namespace vemra::platform::linux_portal
