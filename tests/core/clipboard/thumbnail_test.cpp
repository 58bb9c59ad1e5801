#include "core/clipboard/thumbnail.h"

#include <gtest/gtest.h>

#include "base/png_codec.h"

namespace vemra {
namespace {

TEST(Thumbnail, SizeFitsTheBoxKeepsTheAspectAndNeverGrows) {
  struct Case {
    std::uint32_t width, height, out_width, out_height;
  };
  const Case cases[] = {
      {3840, 2160, 640, 360},                                             // a 4K screenshot
      {2160, 3840, 203, 360},                                             // upright
      {800, 600, 480, 360},   {1280, 200, 640, 100}, {100, 50, 100, 50},  // small: as it is
      {100000, 1, 640, 1},                                                // a thin strip keeps one row
      {1, 100000, 1, 360},    {0, 10, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnail_size(c.width, c.height), std::make_pair(c.out_width, c.out_height))
        << c.width << "x" << c.height;
  }
}

// A one-pixel checkerboard averages to grey instead of aliasing into
// stripes; a transparent half does not darken the opaque one.
TEST(Thumbnail, AveragesEachTargetPixelsWholeArea) {
  const std::uint32_t width = 1280;
  const std::uint32_t height = 720;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
      if (x < width / 2) {
        const std::uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      } else {
        // Right half: red where opaque, every other pixel fully transparent black.
        p[0] = (x + y) % 2 == 0 ? 255 : 0;
        p[3] = (x + y) % 2 == 0 ? 255 : 0;
      }
    }
  }
  auto thumbnail = make_thumbnail(width, height, pixels);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail->width, 640u);
  EXPECT_EQ(thumbnail->height, 360u);
  auto decoded = decode_png_to_rgba(thumbnail->png);
  ASSERT_TRUE(decoded);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &decoded->pixels[(std::size_t{y} * 640 + x) * 4]; };
  for (std::uint32_t y : {0u, 100u, 359u}) {
    EXPECT_NEAR(at(10, y)[0], 128, 1);
    EXPECT_EQ(at(10, y)[3], 255);
    EXPECT_EQ(at(600, y)[0], 255);  // red stays red
    EXPECT_NEAR(at(600, y)[3], 128, 1);
  }
}

TEST(Thumbnail, BrokenInputIsAClearError) {
  EXPECT_FALSE(make_thumbnail(0, 5, {}));
  std::vector<std::uint8_t> short_pixels(10 * 10 * 4 - 1);
  EXPECT_EQ(make_thumbnail(10, 10, short_pixels).error(), "the image has too few pixel bytes");
  const std::uint8_t not_png[] = {1, 2, 3};
  EXPECT_FALSE(make_thumbnail_from_png(not_png));
}

}  // namespace
}  // namespace vemra
