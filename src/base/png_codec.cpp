#include "base/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/free_memory.h"

namespace vemra {

// zlib level 2 with the "sub" filter on every row. On 4K screenshots it is
// 3.5 to 4 times faster than libpng's default (level 6, adaptive filters)
// and gives files 15 % smaller on windows and text, the same size with a
// photo on screen (bench/bench_watcher.cpp, BM_Encode4K).
const PngSettings kClipboardPngSettings{.compression_level = 2, .filters = PNG_FILTER_SUB, .strategy = -1};

namespace {

constexpr std::size_t kMessageSize = 256;

// State shared with libpng's C callbacks. Everything here is trivially
// destructible, because libpng leaves the encoder by longjmp.
struct WriteContext {
  std::vector<std::uint8_t>* out;
  char message[kMessageSize];
};

// libpng's error pointer is the context's `message`.
void on_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(text, kMessageSize, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* ctx = static_cast<WriteContext*>(png_get_io_ptr(png));
  // Allocation failure here would throw through C frames; turn it into a
  // libpng error instead.
  try {
    ctx->out->insert(ctx->out->end(), data, data + length);
  } catch (...) {
    png_error(png, "Out of memory while encoding PNG");
  }
}

void on_flush(png_structp) {}

// Runs the encoder; returns false with ctx->message set on failure. Kept free
// of objects with destructors between setjmp and the end, as longjmp
// requires.
bool encode(WriteContext* ctx, std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
            const PngSettings* settings) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx->message, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(ctx->message, sizeof ctx->message, "%s", "Failed to create PNG encoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(ctx->message, sizeof ctx->message, "%s", "Failed to create PNG encoder");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, ctx, on_write, on_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings->compression_level);
  if (settings->filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings->filters);
  if (settings->strategy >= 0) png_set_compression_strategy(png, settings->strategy);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, pixels + stride * y);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The reading side, likewise trivially destructible.
struct ReadContext {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  PngRowSink* sink;
  bool interlaced;  // set when the rows cannot be streamed
  char message[kMessageSize];
};

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* ctx = static_cast<ReadContext*>(png_get_io_ptr(png));
  if (length > ctx->size - ctx->at) png_error(png, "PNG data ends early");
  std::memcpy(out, ctx->data + ctx->at, length);
  ctx->at += length;
}

// Streams the rows of a non-interlaced PNG into ctx->sink; returns false
// with ctx->message set on failure, or with ctx->interlaced set when the
// image must be decoded whole. Kept free of objects with destructors, as
// longjmp requires.
bool decode_rows(ReadContext* ctx) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx->message, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(ctx->message, sizeof ctx->message, "%s", "Failed to create PNG decoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(ctx->message, sizeof ctx->message, "%s", "Failed to create PNG decoder");
    return false;
  }
  png_bytep volatile row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    if (row != nullptr) png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, ctx, on_read);
  png_set_user_limits(png, kMaxPngDimension, kMaxPngDimension);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || std::uint64_t{width} * height * 4 > kMaxPngDecodedBytes) {
    std::snprintf(ctx->message, sizeof ctx->message, "PNG image of %ux%u pixels is too large to decode",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    ctx->interlaced = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Whatever the colour type and depth: 8-bit RGBA.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "Unexpected PNG row layout");
  if (!ctx->sink->begin(width, height)) png_error(png, "Out of memory while decoding PNG");
  row = static_cast<png_bytep>(png_malloc(png, std::size_t{width} * 4));
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    ctx->sink->row(y, std::span<const std::uint8_t>(row, std::size_t{width} * 4));
  }
  png_read_end(png, nullptr);
  png_free(png, row);
  row = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Checks what libpng lets pass: every critical chunk (IHDR, PLTE, IDAT,
// IEND) is whole and its CRC matches, and the data goes on to IEND. A
// damaged ancillary chunk is left to libpng, which skips it. An error
// names what is wrong.
std::expected<void, std::string> check_chunks(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    return std::unexpected(std::string("Not a PNG (no PNG signature)"));
  }
  auto big_endian = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  std::size_t at = 8;
  while (true) {
    if (bytes.size() - at < 12) return std::unexpected(std::string("PNG data ends before its IEND chunk"));
    const std::uint32_t length = big_endian(at);
    if (length > bytes.size() - at - 12) {
      return std::unexpected(std::string("PNG data ends inside a chunk"));
    }
    const std::uint8_t* type = bytes.data() + at + 4;
    char name[5] = {};
    for (int i = 0; i < 4; ++i) {
      const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
      if (!letter) return std::unexpected(std::string("PNG data is damaged: a chunk has an invalid name"));
      name[i] = static_cast<char>(type[i]);
    }
    // Bit 5 of the first letter: lower case is ancillary.
    const bool critical = (type[0] & 0x20) == 0;
    if (critical) {
      const std::uint32_t stored = big_endian(at + 8 + length);
      const auto computed = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), type, length + 4));
      if (stored != computed) {
        return std::unexpected(std::string("PNG data is damaged: the checksum of its ") + name +
                               " chunk does not match");
      }
    }
    at += std::size_t{length} + 12;
    if (std::memcmp(name, "IEND", 4) == 0) return {};
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                                      std::span<const std::uint8_t> pixels,
                                                                      const PngSettings& settings) {
  if (width == 0 || height == 0) return std::unexpected("Cannot encode an empty image");
  if (width > kMaxPngDimension || height > kMaxPngDimension) {
    return std::unexpected("Image of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels is too large to encode");
  }
  const std::uint64_t needed = std::uint64_t{width} * height * 4;
  if (pixels.size() < needed) return std::unexpected("Too few pixel bytes for the image size");

  std::vector<std::uint8_t> out;
  // Screenshots usually compress to well under a tenth of their raw size.
  out.reserve(static_cast<std::size_t>(needed / 8));
  WriteContext ctx{&out, {}};
  if (!encode(&ctx, width, height, pixels.data(), &settings)) return std::unexpected(std::string(ctx.message));
  return out;
}

std::expected<RgbaImage, std::string> decode_png_to_rgba(std::span<const std::uint8_t> bytes) {
  if (auto whole = check_chunks(bytes); !whole) return std::unexpected(std::move(whole.error()));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message[0] ? image.message : "Invalid PNG data";
    png_image_free(&image);
    return std::unexpected(message);
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxPngDimension || image.height > kMaxPngDimension ||
      std::uint64_t{image.width} * image.height * 4 > kMaxPngDecodedBytes) {
    std::string message = "PNG image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                          " pixels is too large to decode";
    png_image_free(&image);
    return std::unexpected(message);
  }
  image.format = PNG_FORMAT_RGBA;
  // A 16-bit image without gAMA or sRGB is sRGB-encoded like any other, as
  // browsers and image editors take it; libpng's simplified reader would
  // take its samples as linear light and brighten every colour. (Set after
  // the header is read, which clears the flags.)
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  resize_prefaulted(out.pixels, PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message[0] ? image.message : "Invalid PNG data";
    png_image_free(&image);
    return std::unexpected(message);
  }
  return out;
}

std::expected<void, std::string> decode_png_rows(std::span<const std::uint8_t> bytes, PngRowSink& sink) {
  if (auto whole = check_chunks(bytes); !whole) return std::unexpected(std::move(whole.error()));
  ReadContext ctx{bytes.data(), bytes.size(), 0, &sink, false, {}};
  if (decode_rows(&ctx)) return {};
  if (!ctx.interlaced) return std::unexpected(std::string(ctx.message[0] ? ctx.message : "Invalid PNG data"));
  auto image = decode_png_to_rgba(bytes);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!sink.begin(image->width, image->height)) return std::unexpected(std::string("Out of memory while decoding PNG"));
  const std::size_t stride = std::size_t{image->width} * 4;
  for (std::uint32_t y = 0; y < image->height; ++y) {
    sink.row(y, std::span<const std::uint8_t>(image->pixels.data() + stride * y, stride));
  }
  return {};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(std::span<const std::uint8_t> bytes) {
  // The signature, then the IHDR chunk: length, type, width, height.
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()) ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto big_endian = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
  };
  return std::pair{big_endian(16), big_endian(20)};
}

}  // namespace vemra
