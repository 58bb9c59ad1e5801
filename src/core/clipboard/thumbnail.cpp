#include "core/clipboard/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/clipboard/png_codec.h"

namespace vemra {

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  const double scale = std::min(
      {1.0, static_cast<double>(kThumbnailMaxWidth) / width, static_cast<double>(kThumbnailMaxHeight) / height});
  const auto out_width = static_cast<std::uint32_t>(std::max(1.0, std::round(width * scale)));
  const auto out_height = static_cast<std::uint32_t>(std::max(1.0, std::round(height * scale)));
  return {std::min(out_width, width), std::min(out_height, height)};
}

std::expected<ThumbnailImage, std::string> make_thumbnail(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::unexpected(std::string("the image is empty"));
  const std::uint64_t stride = std::uint64_t{width} * 4;
  if (pixels.size() < stride * height) return std::unexpected(std::string("the image has too few pixel bytes"));
  const auto [out_width, out_height] = thumbnail_size(width, height);

  // Each target column takes the source columns [x0[i], x0[i + 1]); rows
  // likewise. Sums per target pixel of one target row, then averaged, so
  // the source is read once, row after row.
  std::vector<std::uint32_t> column_start(out_width + 1);
  for (std::uint32_t i = 0; i <= out_width; ++i) {
    column_start[i] = static_cast<std::uint32_t>(std::uint64_t{i} * width / out_width);
  }
  std::vector<std::uint8_t> out(std::size_t{out_width} * out_height * 4);
  std::vector<std::uint64_t> sums(std::size_t{out_width} * 4);
  for (std::uint32_t ty = 0; ty < out_height; ++ty) {
    const auto y0 = static_cast<std::uint32_t>(std::uint64_t{ty} * height / out_height);
    const auto y1 = std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{ty + 1} * height / out_height));
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = pixels.data() + stride * y;
      for (std::uint32_t tx = 0; tx < out_width; ++tx) {
        std::uint64_t* sum = &sums[std::size_t{tx} * 4];
        const std::uint32_t x1 = std::max(column_start[tx] + 1, column_start[tx + 1]);
        for (std::uint32_t x = column_start[tx]; x < x1; ++x) {
          const std::uint8_t* p = row + std::size_t{x} * 4;
          // Colour weighted by opacity, so transparent pixels do not darken
          // their neighbours.
          sum[0] += std::uint64_t{p[0]} * p[3];
          sum[1] += std::uint64_t{p[1]} * p[3];
          sum[2] += std::uint64_t{p[2]} * p[3];
          sum[3] += p[3];
        }
      }
    }
    for (std::uint32_t tx = 0; tx < out_width; ++tx) {
      const std::uint64_t* sum = &sums[std::size_t{tx} * 4];
      const std::uint64_t area =
          std::uint64_t{std::max(column_start[tx] + 1, column_start[tx + 1]) - column_start[tx]} * (y1 - y0);
      std::uint8_t* target = &out[(std::size_t{ty} * out_width + tx) * 4];
      if (sum[3] == 0) continue;  // fully transparent: stays 0, 0, 0, 0
      for (int c = 0; c < 3; ++c) target[c] = static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
      target[3] = static_cast<std::uint8_t>((sum[3] + area / 2) / area);
    }
  }
  auto png = encode_png_rgba(out_width, out_height, out);
  if (!png) return std::unexpected(png.error());
  return ThumbnailImage{out_width, out_height, std::move(*png)};
}

std::expected<ThumbnailImage, std::string> make_thumbnail_from_png(std::span<const std::uint8_t> png) {
  auto image = decode_png_to_rgba(png);
  if (!image) return std::unexpected(image.error());
  return make_thumbnail(image->width, image->height, image->pixels);
}

}  // namespace vemra
