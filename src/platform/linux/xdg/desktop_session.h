#pragma once

// The desktop session as its environment tells: whether it is a Wayland
// session, and which desktop it is, named as the settings panel shows it.
// Pure over the given lookup of variables; any thread.

#include <functional>
#include <string>

namespace vemra::platform {

// A variable's value, or nullptr when it is not set (std::getenv).
using EnvLookup = std::function<const char*(const char*)>;

// WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland.
bool is_wayland_session(const EnvLookup& env);

// "sway", "Hyprland", "GNOME", "KDE", "COSMIC", or "" when unknown: the
// compositor's own variables (SWAYSOCK, HYPRLAND_INSTANCE_SIGNATURE) first,
// then XDG_CURRENT_DESKTOP (a list such as "ubuntu:GNOME", in any case).
std::string desktop_name(const EnvLookup& env);

}  // namespace vemra::platform
