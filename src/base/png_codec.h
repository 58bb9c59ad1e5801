#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/image.h"

namespace vemra {

// How the encoder trades size for speed. The watcher encodes every new
// clipboard image with `kClipboardPngSettings`, and its digest is taken of
// the PNG bytes, so these settings are part of what makes two copies of the
// same pixels compare equal: change them and old entries stop matching.
struct PngSettings {
  int compression_level = 6;  // zlib level 0-9
  int filters = -1;           // a PNG_FILTER_* mask, or -1 for libpng's own choice
  int strategy = -1;          // a zlib strategy (Z_FILTERED, Z_RLE, ...), or -1 for libpng's own
};

// libpng's defaults, for comparison.
inline constexpr PngSettings kLibpngDefaultSettings{};

// Chosen by measurement on screenshot-like images (flat areas, gradients,
// text): see bench/bench_watcher.cpp.
extern const PngSettings kClipboardPngSettings;

// The largest width or height the codec accepts, and the largest decoded
// size in bytes, so a hostile or broken file cannot make it allocate
// without bound.
inline constexpr std::uint32_t kMaxPngDimension = 32768;
inline constexpr std::uint64_t kMaxPngDecodedBytes = std::uint64_t{1} << 30;  // 1 GiB of RGBA

// Encodes `pixels` (RGBA, 8 bits per channel, rows without padding; at least
// width × height × 4 bytes, extra bytes ignored) as a PNG of colour type
// RGBA, 8 bits, not interlaced. Deterministic: the same pixels and settings
// give the same bytes. Errors are libpng's message or a size complaint.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
    const PngSettings& settings = kClipboardPngSettings);

// Decodes any PNG (every colour type and depth, interlaced or not) into
// 8-bit RGBA. Fails with libpng's message on anything that is not a valid
// PNG, and on images larger than the limits above. The whole file is
// checked first: a critical chunk whose checksum does not match, or data
// that ends before the IEND chunk, is refused with a message saying so,
// and so is image data that does not decode whole (its zlib checksum
// included), so a damaged file never gives a partly made-up image.
std::expected<RgbaImage, std::string> decode_png_to_rgba(std::span<const std::uint8_t> bytes);

// Receives a PNG's rows, in order, from decode_png_rows.
class PngRowSink {
 public:
  virtual ~PngRowSink() = default;
  // Called once before the first row. False (for example, out of memory)
  // stops the decoding with an error.
  virtual bool begin(std::uint32_t width, std::uint32_t height) noexcept = 0;
  // Row `y` as width × 4 bytes of 8-bit RGBA, valid during the call only.
  virtual void row(std::uint32_t y, std::span<const std::uint8_t> rgba) noexcept = 0;
};

// Decodes a PNG like decode_png_to_rgba, but hands each row to `sink` as it
// is decoded instead of keeping the image: a 4K screenshot needs one row of
// memory instead of 33 MB. (An interlaced PNG is decoded whole first.) On
// an error, rows handed out before it are to be discarded. Gamma and colour
// profiles are not applied, which suits previews; 16-bit samples are cut
// to 8 bits as decode_png_to_rgba cuts them.
std::expected<void, std::string> decode_png_rows(std::span<const std::uint8_t> bytes, PngRowSink& sink);

// The width and height a PNG's header announces, read without decoding;
// nothing when `bytes` does not start like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(std::span<const std::uint8_t> bytes);

}  // namespace vemra
