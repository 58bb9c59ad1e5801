#include "platform/linux/xdg/desktop_session.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace vemra::platform {

namespace {

bool is_set(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool is_wayland_session(const EnvLookup& env) {
  const char* type = env("XDG_SESSION_TYPE");
  return is_set(env, "WAYLAND_DISPLAY") || (type != nullptr && std::string_view(type) == "wayland");
}

std::string desktop_name(const EnvLookup& env) {
  if (is_set(env, "HYPRLAND_INSTANCE_SIGNATURE")) return "Hyprland";
  if (is_set(env, "SWAYSOCK")) return "sway";
  const char* current = env("XDG_CURRENT_DESKTOP");
  std::string names = current != nullptr ? current : "";
  std::transform(names.begin(), names.end(), names.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::pair<std::string_view, const char*> known[] = {
      {"gnome", "GNOME"}, {"kde", "KDE"}, {"cosmic", "COSMIC"}, {"sway", "sway"}, {"hyprland", "Hyprland"}};
  for (const auto& [part, name] : known) {
    if (names.find(part) != std::string::npos) return name;
  }
  return "";
}

}  // namespace vemra::platform
