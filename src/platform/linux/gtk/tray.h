#pragma once

// The tray of the Linux desktop: a StatusNotifierItem made with
// libayatana-appindicator3, whose menu a panel reads and drives over D-Bus
// (com.canonical.dbusmenu). Where the desktop has no StatusNotifierItem host
// the library falls back to an XEmbed tray icon on its own; where it has
// neither, the item still exists on the session bus and nothing fails.
//
// Thread rules: main (GTK) thread only, like every Tray.

#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace vemra::platform::linux_x11 {

// The indicator's id. It names the item's D-Bus objects:
// /org/ayatana/NotificationItem/vemra and its menu at .../vemra/Menu.
inline constexpr const char* kTrayId = "vemra";

// The icon names the tray gives the panel, looked up in the item's icon
// folder (its IconThemePath): $XDG_RUNTIME_DIR/vemra/tray-<pid>, else the
// same under the user's cache folder, removed with the tray. A template icon is offered as
// a symbolic SVG, which GTK-based panels tint with the panel's text colour;
// the plain PNG lies beside it under the name without "-symbolic", where
// panels fall back to it.
inline constexpr const char* kTrayIconName = "vemra-tray";
inline constexpr const char* kTrayTemplateIconName = "vemra-tray-symbolic";

// Creates the tray from `spec` and shows it. GTK must be initialised.
// Fails when the icon is not a PNG image, when an accelerator names a key
// X has no keysym for, when the icon folder cannot be written, or when GTK
// has no display.
Result<std::unique_ptr<Tray>> create_app_indicator_tray(TraySpec spec);

// The SVG that draws an icon's alpha shape in one colour, one path per
// level of opacity, so that a desktop can recolour it: the form the tray
// uses for a template icon. `rgba` holds `width` × `height` pixels of four
// bytes, rows `stride` bytes apart.
std::string alpha_shape_svg(const unsigned char* rgba, int width, int height, int stride);

}  // namespace vemra::platform::linux_x11
