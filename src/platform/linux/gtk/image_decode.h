#pragma once

// Clipboard images in other formats than PNG (BMP, JPEG, GIF, TIFF, WebP…),
// decoded with GdkPixbuf, and PNGs, decoded and checked whole with libpng
// (a damaged PNG is refused, never patched up by GdkPixbuf). Shared by
// every Linux clipboard reader.
//
// Thread rules: any thread (GdkPixbuf's loaders need no main loop).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/image.h"

namespace vemra::platform::linux_x11 {

// The image as RGBA, refused without decoding the rest when its header
// announces more than `max_image_bytes` of pixels.
std::expected<RgbaImage, std::string> decode_image(const std::vector<std::uint8_t>& bytes, const std::string& mime,
                                                   std::size_t max_image_bytes);
std::expected<RgbaImage, std::string> decode_png(const std::vector<std::uint8_t>& bytes, std::size_t max_image_bytes);
// The message for an image over the limit.
std::string too_large(std::uint32_t width, std::uint32_t height);
// Whether GdkPixbuf has a loader for this image type.
bool gdk_pixbuf_reads(const std::string& mime);

}  // namespace vemra::platform::linux_x11
