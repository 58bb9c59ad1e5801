#include "core/clipboard/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "base/png_codec.h"

namespace vemra {

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  const double scale = std::min(
      {1.0, static_cast<double>(kThumbnailMaxWidth) / width, static_cast<double>(kThumbnailMaxHeight) / height});
  const auto out_width = static_cast<std::uint32_t>(std::max(1.0, std::round(width * scale)));
  const auto out_height = static_cast<std::uint32_t>(std::max(1.0, std::round(height * scale)));
  return {std::min(out_width, width), std::min(out_height, height)};
}

namespace {

// Scales an image handed over row by row, in order, by averaging each
// target pixel's whole source area: each target column takes the source
// columns [column_start_[i], column_start_[i + 1]), rows likewise. Sums per
// target pixel of one target row, written out once its last source row has
// come, so the source is read once and never held.
class Scaler final : public PngRowSink {
 public:
  bool begin(std::uint32_t width, std::uint32_t height) noexcept override {
    try {
      width_ = width;
      height_ = height;
      std::tie(out_width_, out_height_) = thumbnail_size(width, height);
      column_start_.resize(out_width_ + 1);
      for (std::uint32_t i = 0; i <= out_width_; ++i) {
        column_start_[i] = static_cast<std::uint32_t>(std::uint64_t{i} * width / out_width_);
      }
      out_.assign(std::size_t{out_width_} * out_height_ * 4, 0);
      sums_.assign(std::size_t{out_width_} * 4, 0);
      target_row_ = 0;
      rows_in_target_ = 0;
      return true;
    } catch (...) {
      return false;
    }
  }

  void row(std::uint32_t y, std::span<const std::uint8_t> rgba) noexcept override {
    // Target rows partition the source rows, since the thumbnail is never
    // taller than the image.
    if (target_row_ >= out_height_) return;
    for (std::uint32_t tx = 0; tx < out_width_; ++tx) {
      std::uint64_t* sum = &sums_[std::size_t{tx} * 4];
      const std::uint32_t x1 = std::max(column_start_[tx] + 1, column_start_[tx + 1]);
      for (std::uint32_t x = column_start_[tx]; x < x1; ++x) {
        const std::uint8_t* p = rgba.data() + std::size_t{x} * 4;
        // Colour weighted by opacity, so transparent pixels do not darken
        // their neighbours.
        sum[0] += std::uint64_t{p[0]} * p[3];
        sum[1] += std::uint64_t{p[1]} * p[3];
        sum[2] += std::uint64_t{p[2]} * p[3];
        sum[3] += p[3];
      }
    }
    ++rows_in_target_;
    const auto next_start = static_cast<std::uint32_t>(std::uint64_t{target_row_ + 1} * height_ / out_height_);
    if (y + 1 >= next_start) finish_target_row();
  }

  std::expected<ThumbnailImage, std::string> encode() const {
    if (target_row_ < out_height_) return std::unexpected(std::string("the image has too few rows"));
    auto png = encode_png_rgba(out_width_, out_height_, out_);
    if (!png) return std::unexpected(png.error());
    return ThumbnailImage{out_width_, out_height_, std::move(*png)};
  }

 private:
  void finish_target_row() {
    for (std::uint32_t tx = 0; tx < out_width_; ++tx) {
      std::uint64_t* sum = &sums_[std::size_t{tx} * 4];
      const std::uint64_t area =
          std::uint64_t{std::max(column_start_[tx] + 1, column_start_[tx + 1]) - column_start_[tx]} * rows_in_target_;
      std::uint8_t* target = &out_[(std::size_t{target_row_} * out_width_ + tx) * 4];
      if (sum[3] != 0) {  // fully transparent: stays 0, 0, 0, 0
        for (int c = 0; c < 3; ++c) target[c] = static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
        target[3] = static_cast<std::uint8_t>((sum[3] + area / 2) / area);
      }
      sum[0] = sum[1] = sum[2] = sum[3] = 0;
    }
    ++target_row_;
    rows_in_target_ = 0;
  }

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t out_width_ = 0;
  std::uint32_t out_height_ = 0;
  std::vector<std::uint32_t> column_start_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint64_t> sums_;
  std::uint32_t target_row_ = 0;
  std::uint32_t rows_in_target_ = 0;
};

}  // namespace

std::expected<ThumbnailImage, std::string> make_thumbnail(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::unexpected(std::string("the image is empty"));
  const std::uint64_t stride = std::uint64_t{width} * 4;
  if (pixels.size() < stride * height) return std::unexpected(std::string("the image has too few pixel bytes"));
  Scaler scaler;
  if (!scaler.begin(width, height)) return std::unexpected(std::string("out of memory"));
  for (std::uint32_t y = 0; y < height; ++y) {
    scaler.row(y, pixels.subspan(static_cast<std::size_t>(stride * y), static_cast<std::size_t>(stride)));
  }
  return scaler.encode();
}

std::expected<ThumbnailImage, std::string> make_thumbnail_from_png(std::span<const std::uint8_t> png) {
  Scaler scaler;
  if (auto decoded = decode_png_rows(png, scaler); !decoded) return std::unexpected(std::move(decoded.error()));
  return scaler.encode();
}

}  // namespace vemra
