#pragma once

// Makes the page's `prefers-color-scheme` follow the desktop's light or dark
// preference, live. WebKitGTK derives that media feature from GTK's
// "gtk-application-prefer-dark-theme" setting (and from a theme whose name
// says it is dark), so this mirrors the desktop's preference into it: the
// XDG desktop portal's org.freedesktop.appearance color-scheme (1 = prefer
// dark, 2 = prefer light, 0 = no preference), read at start and followed
// through its SettingChanged signal. Without a portal, or with no
// preference, GTK's own theme decides (a "...-dark" theme is dark).
//
// Thread rules: main thread only; the answers arrive on the main loop.

namespace vemra::platform::linux_x11 {

// Starts following the preference; harmless without a session bus.
void follow_desktop_color_scheme();

// What the portal's value means for GTK's setting: true = dark, false =
// light, and for "no preference" (or an unknown value) GTK's default.
bool prefers_dark(unsigned color_scheme, bool gtk_default);

}  // namespace vemra::platform::linux_x11
