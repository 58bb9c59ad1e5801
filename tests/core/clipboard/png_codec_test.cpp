/*
 * Checks the PNG encoder and its two decoders, one giving the whole image and one handing rows to
 * a sink, against each other and against files they must refuse. Good input comes from
 * encode_png_rgba fed by pattern, or from sample_png, which writes through libpng and also makes
 * formats the encoder does not. Bad input is made by cutting or changing bytes of a good file;
 * with_claimed_size and damaged_copies recompute the chunk checksum where the fault to be found
 * lies behind it. The paired tests give both decoders the same bytes, so they have to change
 * together.
 */
#include "base/png_codec.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <random>
#include <span>

namespace vemra {
namespace {

// Fills all four channels, alpha included, with varying bytes. i * 7 alone repeats every 256
// bytes, so rows 64 pixels wide would come out alike; the shifted index prevents that. For i = 64
// the value is 448 ^ 2 = 450, stored as 194.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
  return pixels;
}

TEST(PngCodec, RoundTripKeepsEveryPixelAndIsDeterministic) {
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {64u, 33u}, {800u, 600u}}) {
    auto pixels = pattern(w, h);
    for (const PngSettings& settings : {kClipboardPngSettings, kLibpngDefaultSettings}) {
      auto png = encode_png_rgba(w, h, pixels, settings);
      ASSERT_TRUE(png) << png.error();
      ASSERT_GE(png->size(), 8u);
      EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
      auto again = encode_png_rgba(w, h, pixels, settings);
      ASSERT_TRUE(again);
      EXPECT_EQ(*png, *again);
      auto decoded = decode_png_to_rgba(*png);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->width, w);
      EXPECT_EQ(decoded->height, h);
      EXPECT_EQ(decoded->pixels, pixels);
    }
  }
}

TEST(PngCodec, DimensionsComeFromTheHeaderAlone) {
  auto png = encode_png_rgba(70000 / 7, 3, pattern(10000, 3)).value();
  EXPECT_EQ(png_dimensions(png), (std::pair<std::uint32_t, std::uint32_t>{10000, 3}));
  png.resize(24);  // the header only: nothing to decode, the size is known
  EXPECT_EQ(png_dimensions(png), (std::pair<std::uint32_t, std::uint32_t>{10000, 3}));
  // Width sits in bytes 16 to 19 and height in 20 to 23, so 24 bytes are just enough and 23 lack
  // the last byte of the height.
  png.resize(23);
  EXPECT_EQ(png_dimensions(png), std::nullopt);
  // The text is 24 bytes long, enough to hold a header, so it is the signature that must turn it
  // away.
  const std::string text = "GIF89a, not a PNG at all";
  EXPECT_EQ(png_dimensions(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), std::nullopt);
}

TEST(PngCodec, EncodeUsesOnlyTheBytesTheSizeNeeds) {
  auto pixels = pattern(4, 4);
  auto exact = encode_png_rgba(4, 4, pixels);
  // 4 by 4 pixels need 64 bytes; the 13 added ones must neither cause an error nor reach the file.
  pixels.resize(pixels.size() + 13, 0xAB);
  auto padded = encode_png_rgba(4, 4, pixels);
  ASSERT_TRUE(exact);
  ASSERT_TRUE(padded);
  EXPECT_EQ(*exact, *padded);
}

TEST(PngCodec, EncodeRejectsBadSizes) {
  auto pixels = pattern(4, 4);
  EXPECT_FALSE(encode_png_rgba(4, 5, pixels));
  EXPECT_FALSE(encode_png_rgba(0, 4, pixels));
  EXPECT_FALSE(encode_png_rgba(4, 0, pixels));
  EXPECT_FALSE(encode_png_rgba(kMaxPngDimension + 1, 1, pixels));
}

// A PNG of any colour type, depth and interlacing, written by hand so the
// decoders can be tried on what we never encode. Its data varies, or every
// byte is `fill` when given; a palette image indexes a two-colour palette,
// one colour translucent.
std::vector<std::uint8_t> sample_png(std::uint32_t width, std::uint32_t height, int color_type, int depth,
                                     int interlace, std::optional<std::uint8_t> fill = std::nullopt) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng has been given no error handler, so an error inside it jumps back here. The caller then
  // gets an empty vector, which is never a valid PNG.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
    png_set_PLTE(png, info, palette, 2);
    png_byte alpha[1] = {128};
    png_set_tRNS(png, info, alpha, 1, nullptr);
  }
  png_write_info(png, info);
  // 7 for Adam7, otherwise 1. Each pass is given every full row and libpng takes the pixels that
  // belong to it, so the loop below runs over the image once a pass.
  const int passes = png_set_interlace_handling(png);
  // The row length in bytes depends on the format: 13 pixels take 2 bytes at 1-bit grey, 39 at
  // 8-bit RGB and 52 as RGBA.
  std::vector<std::vector<std::uint8_t>> rows(height, std::vector<std::uint8_t>(png_get_rowbytes(png, info)));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < rows[y].size(); ++i) {
      rows[y][i] = fill                                   ? *fill
                   : color_type == PNG_COLOR_TYPE_PALETTE ? static_cast<std::uint8_t>((i + y) & 1)
                                                          : static_cast<std::uint8_t>(y * 31 + i * 7);
    }
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows[y].data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The same with every byte alike: 0x40, or palette index 1.
std::vector<std::uint8_t> png_with_header(std::uint32_t width, std::uint32_t height, int color_type, int depth) {
  return sample_png(width, height, color_type, depth, PNG_INTERLACE_NONE,
                    color_type == PNG_COLOR_TYPE_PALETTE ? 0x01 : 0x40);
}

TEST(PngCodec, DecodesOtherColourTypesToRgba) {
  auto gray = png_with_header(3, 2, PNG_COLOR_TYPE_GRAY, 8);
  auto decoded = decode_png_to_rgba(gray);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->pixels.size(), 3u * 2 * 4);
  EXPECT_EQ(decoded->pixels[0], 0x40);
  EXPECT_EQ(decoded->pixels[1], 0x40);
  EXPECT_EQ(decoded->pixels[3], 0xFF);  // opaque

  auto palette = png_with_header(2, 2, PNG_COLOR_TYPE_PALETTE, 8);
  decoded = decode_png_to_rgba(palette);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels.size(), 2u * 2 * 4);

  auto deep = png_with_header(2, 2, PNG_COLOR_TYPE_RGB, 16);
  decoded = decode_png_to_rgba(deep);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels.size(), 2u * 2 * 4);
}

TEST(PngCodec, DecodeFailsCleanlyOnBadInput) {
  auto good = *encode_png_rgba(16, 16, pattern(16, 16));
  std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'h', 'e', 'l', 'l', 'o'},
      std::vector<std::uint8_t>(good.begin(), good.begin() + 8),  // signature only
      std::vector<std::uint8_t>(good.begin(),
                                good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),  // truncated data
  };
  auto corrupt = good;
  // Starts behind the signature and IHDR, which end at byte 33, and spares the 12 bytes of IEND,
  // so the damage falls on what lies between.
  for (std::size_t i = 40; i < corrupt.size() - 12; i += 3) corrupt[i] ^= 0x5A;
  bad.push_back(corrupt);
  std::mt19937 random(42);
  for (int i = 0; i < 200; ++i) {
    auto fuzzed = good;
    for (int k = 0; k < 4; ++k) fuzzed[random() % fuzzed.size()] = static_cast<std::uint8_t>(random());
    bad.push_back(fuzzed);
  }
  int failures = 0;
  for (const auto& bytes : bad) {
    auto decoded = decode_png_to_rgba(bytes);
    if (!decoded) {
      ++failures;
      EXPECT_FALSE(decoded.error().empty());
    } else {
      // A lucky mutation may still decode; then the result is consistent.
      EXPECT_EQ(decoded->pixels.size(), std::size_t{decoded->width} * decoded->height * 4);
    }
  }
  // The five inputs before the mutations are bad by construction; the mutations may add to the
  // count but need not.
  EXPECT_GE(failures, 5);
}

// Collects what decode_png_rows hands out, checking the order.
class CollectedRows final : public PngRowSink {
 public:
  bool begin(std::uint32_t width, std::uint32_t height) noexcept override {
    width_ = width;
    height_ = height;
    ++begins_;
    return true;
  }
  void row(std::uint32_t y, std::span<const std::uint8_t> rgba) noexcept override {
    // Once false it stays false, so one check after decoding covers every row. The expected length
    // uses width_, so begin has to come before the first row.
    in_order_ = in_order_ && y == next_row_ && rgba.size() == std::size_t{width_} * 4;
    ++next_row_;
    pixels_.insert(pixels_.end(), rgba.begin(), rgba.end());
  }
  std::uint32_t width_ = 0, height_ = 0, next_row_ = 0;
  int begins_ = 0;
  bool in_order_ = true;
  std::vector<std::uint8_t> pixels_;
};

TEST(PngCodec, RowByRowDecodingGivesTheWholeDecodesPixels) {
  struct Case {
    const char* name;
    int color_type;
    int depth;
    int interlace;
  };
  const Case cases[] = {
      {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE},
      {"RGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE},
      {"grey", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE},
      {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE},
      {"1-bit grey", PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE},
      {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE},
      {"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 13 is no multiple of 8, so a 1-bit row ends in the middle of its second byte and the Adam7
    // passes differ in width.
    const auto png = sample_png(13, 9, c.color_type, c.depth, c.interlace);
    ASSERT_FALSE(png.empty());
    auto whole = decode_png_to_rgba(png);
    ASSERT_TRUE(whole) << whole.error();
    CollectedRows rows;
    auto streamed = decode_png_rows(png, rows);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(rows.begins_, 1);
    EXPECT_EQ(rows.width_, 13u);
    EXPECT_EQ(rows.height_, 9u);
    EXPECT_EQ(rows.next_row_, 9u);
    EXPECT_TRUE(rows.in_order_);
    EXPECT_EQ(rows.pixels_, whole->pixels);
  }
  // 16-bit samples are cut to their nearest 8-bit value, as a browser shows
  // them, by both readers: a pasted 16-bit image has its thumbnail's colours.
  const std::vector<std::uint8_t> deep_png = png_with_header(2, 2, PNG_COLOR_TYPE_RGB, 16);
  // Each sample is the two bytes 0x40 0x40, and 0x4040 = 257 * 64. As 65535 = 257 * 255, this is
  // exactly 64, or 0x40, in 8 bits. RGB has no alpha, so 0xFF is filled in.
  const std::vector<std::uint8_t> deep_pixels = {0x40, 0x40, 0x40, 0xFF, 0x40, 0x40, 0x40, 0xFF,  //
                                                 0x40, 0x40, 0x40, 0xFF, 0x40, 0x40, 0x40, 0xFF};
  CollectedRows deep;
  ASSERT_TRUE(decode_png_rows(deep_png, deep));
  EXPECT_EQ(deep.pixels_, deep_pixels);
  auto deep_whole = decode_png_to_rgba(deep_png);
  ASSERT_TRUE(deep_whole) << deep_whole.error();
  EXPECT_EQ(deep_whole->pixels, deep_pixels);
}

TEST(PngCodec, RowByRowDecodingFailsWhereTheWholeDecodeFails) {
  auto good = *encode_png_rgba(16, 16, pattern(16, 16));
  auto corrupt = good;
  for (std::size_t i = 40; i < corrupt.size() - 12; i += 3) corrupt[i] ^= 0x5A;
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'h', 'e', 'l', 'l', 'o'},
      std::vector<std::uint8_t>(good.begin(), good.begin() + 8),
      std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
      corrupt,
  };
  for (const auto& bytes : bad) {
    CollectedRows rows;
    auto streamed = decode_png_rows(bytes, rows);
    ASSERT_FALSE(streamed);
    EXPECT_FALSE(streamed.error().empty());
  }
}

// Rewrites the width and height in the IHDR chunk (with its CRC) of a PNG.
std::vector<std::uint8_t> with_claimed_size(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  // Writes the number with its highest byte first, as PNG stores it: 40000, or 0x9C40, becomes 00
  // 00 9C 40.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // Signature (8), chunk length (4), "IHDR" (4), then width and height.
  put32(16, width);
  put32(20, height);
  // The checksum covers the chunk name and the 13 data bytes, 17 in all from offset 12, and
  // follows them at 29. It is computed after both numbers are in place; with the old one the file
  // could be refused for its checksum and not for its size.
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(PngCodec, DecodeRefusesHugeDimensionsBeforeAllocating) {
  auto small = *encode_png_rgba(2, 2, pattern(2, 2));
  // Beyond the width limit, and within both limits but 2 GiB of RGBA: both
  // refused from the header alone, with almost no data behind it.
  for (auto [w, h] : {std::pair{40000u, 1u}, {32768u, 16384u}}) {
    auto decoded = decode_png_to_rgba(with_claimed_size(small, w, h));
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().find("too large"), std::string::npos) << decoded.error();
    CollectedRows rows;
    auto streamed = decode_png_rows(with_claimed_size(small, w, h), rows);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(rows.begins_, 0);
  }
  // The patching itself keeps a valid file.
  EXPECT_TRUE(decode_png_to_rgba(with_claimed_size(small, 2, 2)));
}

// Damaged copies of a good PNG, each keeping a valid signature and IHDR.
struct DamagedPng {
  const char* what;
  std::vector<std::uint8_t> bytes;
  const char* error;  // the start of the message
};

// Returns six copies: the first two are caught by the chunk checksum, the next two only by
// decoding, the last two by a missing chunk or missing bytes. good must contain an IDAT chunk, as
// the search for it has no other end, and the whole zlib stream must lie in that one chunk.
std::vector<DamagedPng> damaged_copies(const std::vector<std::uint8_t>& good) {
  auto get32 = [](const std::vector<std::uint8_t>& png, std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  auto put32 = [](std::vector<std::uint8_t>& png, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // The first IDAT chunk: its offset and data length.
  std::size_t idat = 8;
  while (std::memcmp(good.data() + idat + 4, "IDAT", 4) != 0) idat += 12 + get32(good, idat);
  // A chunk is length, name, data and checksum, 12 bytes beside the data. From offset 8 the 13
  // data bytes of IHDR lead to 8 + 25 = 33. The data of IDAT starts at idat + 8 and its checksum
  // at idat + 8 + length.
  const std::uint32_t length = get32(good, idat);
  auto fix_crc = [&](std::vector<std::uint8_t>& png, std::uint32_t data_length) {
    put32(png, idat + 8 + data_length, static_cast<std::uint32_t>(crc32(0, png.data() + idat + 4, data_length + 4)));
  };
  std::vector<DamagedPng> damaged;
  auto flipped = good;
  flipped[idat + 8 + length / 2] ^= 0x55;
  damaged.push_back({"a changed byte", flipped, "PNG data is damaged: the checksum of its IDAT chunk does not match"});
  auto bad_crc = good;
  bad_crc[idat + 8 + length] ^= 0x01;
  damaged.push_back({"a changed checksum", bad_crc, "PNG data is damaged: the checksum of its IDAT chunk"});
  // The chunk's checksum made to match: only decoding finds these.
  auto adler = good;
  // A zlib stream ends with a 4-byte checksum of the unpacked data; this changes the third of
  // those bytes, and the compressed pixels before them stay intact.
  adler[idat + 8 + length - 2] ^= 0x55;
  fix_crc(adler, length);
  damaged.push_back({"a wrong zlib checksum", adler, "IDAT: incorrect data check"});
  auto short_data = good;
  // Keeps the first length / 2 data bytes: of 101, 50 stay and 51 go. The length field and the
  // checksum must then be written for the new size, or the chunk would fail for its framing and
  // not for its short content.
  short_data.erase(short_data.begin() + static_cast<std::ptrdiff_t>(idat + 8 + length / 2),
                   short_data.begin() + static_cast<std::ptrdiff_t>(idat + 8 + length));
  put32(short_data, idat, length / 2);
  fix_crc(short_data, length / 2);
  damaged.push_back({"too little image data", short_data, "Not enough image data"});
  damaged.push_back(
      {"no IEND", std::vector<std::uint8_t>(good.begin(), good.end() - 12), "PNG data ends before its IEND chunk"});
  // Ends 12 bytes into the data, as the chunk's length and name take the first 8 of the 20.
  damaged.push_back({"cut inside IDAT",
                     std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat + 20)),
                     "PNG data ends inside a chunk"});
  return damaged;
}

// A PNG whose header is fine but whose image data is damaged is refused by
// both decoders with a message, never decoded into made-up pixels.
TEST(PngCodec, DamagedImageDataIsRefusedWhole) {
  const auto good = *encode_png_rgba(100, 100, pattern(100, 100));
  ASSERT_TRUE(decode_png_to_rgba(good));
  for (const DamagedPng& c : damaged_copies(good)) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(png_dimensions(c.bytes), (std::pair<std::uint32_t, std::uint32_t>{100, 100}));
    auto decoded = decode_png_to_rgba(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with(c.error)) << decoded.error();
    CollectedRows rows;
    auto streamed = decode_png_rows(c.bytes, rows);
    ASSERT_FALSE(streamed);
    EXPECT_TRUE(streamed.error().starts_with(c.error)) << streamed.error();
  }
}

}  // namespace
}  // namespace vemra
