#pragma once

// Small pictures of image entries for the page's cards: the image scaled
// down to fit kThumbnailMaxWidth × kThumbnailMaxHeight (about twice the
// largest card), its aspect kept, never scaled up, encoded as PNG.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vemra {

inline constexpr std::uint32_t kThumbnailMaxWidth = 640;
inline constexpr std::uint32_t kThumbnailMaxHeight = 360;

struct ThumbnailImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> png;
};

// The size a `width` × `height` image is shown at: within the limits above,
// at least 1 × 1, aspect kept (rounded to whole pixels).
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height);

// Scales `pixels` (RGBA rows without padding, at least width × height × 4
// bytes) by averaging each target pixel's whole source area, so that fine
// detail such as text turns grey instead of flickering, and encodes the
// result. Any thread.
std::expected<ThumbnailImage, std::string> make_thumbnail(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> pixels);

// The same from a PNG, decoded row by row so that the image is never held
// whole; fails when the PNG does not decode completely. Any thread.
std::expected<ThumbnailImage, std::string> make_thumbnail_from_png(std::span<const std::uint8_t> png);

}  // namespace vemra
