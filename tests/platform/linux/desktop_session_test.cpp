// The desktop session as its environment tells: a Wayland session or not,
// and the desktop's name as the settings panel shows it.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/linux/xdg/desktop_session.h"

namespace vemra::platform {
namespace {

using Environment = std::map<std::string, std::string>;

EnvLookup lookup(const Environment& environment) {
  return [&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

TEST(DesktopSession, TheEnvironmentNamesTheSessionAndTheDesktop) {
  struct Case {
    Environment environment;
    bool wayland;
    std::string desktop;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "XFCE"}}, false, ""},
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, false, "KDE"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, true, "GNOME"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true, "KDE"},
      {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "tty"}}, false, ""},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "COSMIC"}}, true, "COSMIC"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}}, true, "sway"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, true, "Hyprland"},
      // The compositor's own variables win over an inherited desktop name
      // (sway started from a GNOME terminal).
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway.sock"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       true,
       "sway"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, true, "Hyprland"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", ""}}, true, ""},
  };
  for (const Case& c : cases) {
    const EnvLookup env = lookup(c.environment);
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    EXPECT_EQ(is_wayland_session(env), c.wayland) << shown;
    EXPECT_EQ(desktop_name(env), c.desktop) << shown;
  }
}

}  // namespace
}  // namespace vemra::platform
