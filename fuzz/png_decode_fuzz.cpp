// Fuzzes PNG decoding with arbitrary bytes, as another program may offer
// them on the clipboard: the whole-image decoder and the row-by-row
// thumbnail. Besides crashes and sanitizer findings it checks that a
// decoded image has the pixel bytes its size says and that a thumbnail
// fits its box and decodes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/png_codec.h"
#include "core/clipboard/thumbnail.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The program reads no larger image than this from the clipboard by
// default; larger headers would only make the fuzzer allocate.
constexpr std::uint64_t kMaxPixels = std::uint64_t{4096} * 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto dimensions = vemra::png_dimensions(bytes)) {
    if (std::uint64_t{dimensions->first} * dimensions->second > kMaxPixels) return 0;
  }
  if (auto image = vemra::decode_png_to_rgba(bytes)) {
    check(image->pixels.size() == std::size_t{image->width} * image->height * 4);
  }
  if (auto thumbnail = vemra::make_thumbnail_from_png(bytes)) {
    check(thumbnail->width >= 1 && thumbnail->width <= vemra::kThumbnailMaxWidth);
    check(thumbnail->height >= 1 && thumbnail->height <= vemra::kThumbnailMaxHeight);
    auto again = vemra::decode_png_to_rgba(thumbnail->png);
    check(again && again->width == thumbnail->width && again->height == thumbnail->height);
  }
  return 0;
}
