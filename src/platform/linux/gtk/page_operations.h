#pragma once

// The shell's own operations for the page, as entries of the command
// registry: the popup's window ("window.hide", "window.setSize", ...), launch
// at login ("autostart.enable", ...) and "clipboard.writeText". All run on
// the main thread. Sizes and positions the page sets are logical pixels;
// those it reads are physical pixels.

#include <expected>
#include <string>

#include "platform/commands.h"

namespace vemra::platform::linux_x11 {

class GtkHost;

struct PageOperations {
  // Adds every operation to `registry` (CommandSink::add_all); `host`
  // must outlive it.
  [[nodiscard]] static std::expected<void, std::string> add_to(CommandSink& registry, GtkHost& host);
};

}  // namespace vemra::platform::linux_x11
