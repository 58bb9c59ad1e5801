#include "core/commands/item_resources.h"

#include <gtest/gtest.h>

#include "base/png_codec.h"
#include "command_fixture.h"

namespace vemra {
namespace {

class ItemResources : public testing::CommandTest {
 protected:
  // An image entry as an older version stored it: its PNG, no thumbnail.
  std::int64_t add_image(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 200);
    auto png = encode_png_rgba(width, height, pixels);
    EXPECT_TRUE(png);
    ClipboardItem item;
    item.content_type = ContentType::image;
    item.content_text = std::to_string(width) + "x" + std::to_string(height);
    item.content_blob = *png;
    item.hash = std::to_string(width) + "x" + std::to_string(height);
    item.created_at = 1;
    item.byte_size = static_cast<std::int64_t>(png->size());
    return add_item(item);
  }
};

TEST_F(ItemResources, ImageAndThumbnailAreServedAsPng) {
  const auto id = add_image(1920, 1080);
  const std::string base = "/items/" + std::to_string(id);

  auto image = load_item_resource(store_.db(), base + "/image");
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->mime, "image/png");
  EXPECT_EQ(decode_png_to_rgba((*image)->bytes)->width, 1920u);

  // No thumbnail was stored: the first request makes and keeps it.
  ASSERT_FALSE(*store_.db().get_thumbnail(id));
  auto thumbnail = load_item_resource(store_.db(), base + "/thumbnail");
  ASSERT_TRUE(thumbnail && *thumbnail);
  EXPECT_EQ(decode_png_to_rgba((*thumbnail)->bytes)->width, 640u);
  auto kept = store_.db().get_thumbnail(id);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->png, (*thumbnail)->bytes);
}

TEST_F(ItemResources, AnythingElseIsNotFound) {
  const auto image = add_image(4, 4);
  const auto text = add_text("words", 2);
  const std::string image_id = std::to_string(image);
  for (const std::string& path :
       {"/items/" + std::to_string(text) + "/image", "/items/" + std::to_string(text) + "/thumbnail",
        std::string("/items/404/image"), "/items/" + image_id, "/items/" + image_id + "/",
        "/items/" + image_id + "/raw", "/items/0" + image_id + "/image", "/items/-" + image_id + "/image",
        "/items/+" + image_id + "/image", std::string("/items//image"),
        std::string("/items/99999999999999999999/image"), "/item/" + image_id + "/image",
        "/items/" + image_id + "/image/more"}) {
    auto resource = load_item_resource(store_.db(), path);
    ASSERT_TRUE(resource) << path;
    EXPECT_FALSE(*resource) << path;
  }
}

}  // namespace
}  // namespace vemra
