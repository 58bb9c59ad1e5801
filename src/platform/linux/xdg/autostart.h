#pragma once

// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/vemra.desktop (XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config), starting the canonical path of the
// running executable.
//
// Thread rules: main thread (as every Autostart); it keeps no state beyond
// its construction-time options, so it needs no lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace vemra::platform::linux_x11 {

// The Exec= value that starts `program` with no arguments: the path quoted
// as the Desktop Entry Specification asks (inside double quotes, with ",
// `, $ and \ escaped by a backslash, % doubled), then escaped as a string
// value (\ → \\, newline → \n, tab → \t, carriage return → \r).
std::string desktop_exec_value(std::string_view program);

class XdgAutostart final : public Autostart {
 public:
  struct Options {
    // The executable to start; empty: the canonical path of /proc/self/exe.
    std::filesystem::path executable;
    // The config directory; empty: $XDG_CONFIG_HOME or ~/.config, looked up
    // on each call.
    std::filesystem::path config_home;
  };

  XdgAutostart() = default;
  explicit XdgAutostart(Options options) : options_(std::move(options)) {}

  // Writes the entry (replacing an older one atomically).
  Status enable() override;
  // Removes the entry; no entry is not an error.
  Status disable() override;
  // True when the entry exists, starts this executable and is not switched
  // off by the desktop (Hidden=true or X-GNOME-Autostart-enabled=false).
  Result<bool> is_enabled() override;

  // Where the entry lives.
  Result<std::filesystem::path> entry_path() const;

 private:
  Result<std::string> executable() const;
  Options options_;
};

}  // namespace vemra::platform::linux_x11
