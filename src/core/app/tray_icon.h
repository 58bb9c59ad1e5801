#pragma once

#include <cstdint>
#include <span>

namespace vemra {

// The tray icon: a 36 × 36 RGBA PNG, black everywhere, its shape (a square
// with rounded corners and three text-line slots) in the alpha channel, to
// be shown as a template image that the desktop tints. Drawn by
// scripts/make-tray-icon.py.
std::span<const std::uint8_t> tray_icon_png();

}  // namespace vemra
