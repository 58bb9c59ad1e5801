#pragma once

// Images as the clipboard hands them over: decoded pixels, or a PNG as its
// owner encoded it.

#include <cstdint>
#include <vector>

namespace vemra {

// Pixels as RGBA, 8 bits per channel, row after row, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  // The same image as its owner offered it, when that was a PNG that
  // decoded to `pixels`; empty otherwise. Lets a reader keep the owner's
  // encoding instead of making its own.
  std::vector<std::uint8_t> png{};
};

// An image exactly as its owner encoded it as PNG, not decoded: `width` and
// `height` are what its header announces.
struct PngImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

}  // namespace vemra
