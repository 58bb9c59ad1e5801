#include <gtest/gtest.h>

#include "base/png_codec.h"
#include "command_fixture.h"

namespace vemra {
namespace {

using testing::CommandTest;
using testing::kNull;

class PasteCommands : public CommandTest {
 protected:
  std::int64_t add_image(std::optional<std::vector<std::uint8_t>> blob) {
    ClipboardItem item;
    item.content_type = ContentType::image;
    item.content_text = "2x2";
    item.content_blob = std::move(blob);
    item.hash = sha256_hex(std::to_string(next_hash_++));
    item.created_at = 1;
    return add_item(item);
  }
  int next_hash_ = 0;
};

TEST_F(PasteCommands, TextLikeEntriesArePastedAsTheirPlainText) {
  for (ContentType type : {ContentType::text, ContentType::html, ContentType::rtf}) {
    const std::string text = std::string("<b>entry</b> of kind ") + std::string(to_string(type));
    const auto id = add_text(text, 1, type);
    system_.set_image(platform::RgbaImage{1, 1, {1, 2, 3, 4}});
    ASSERT_EQ(call("paste_item", {{"id", id}}), kNull);
    EXPECT_EQ(system_.text(), text);
    EXPECT_FALSE(system_.image());  // the board was replaced, not added to
  }
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(system_.activation_requests().empty());  // pasting does not switch applications
}

TEST_F(PasteCommands, ImageEntryIsPastedAsItsPixels) {
  platform::RgbaImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128}};
  auto png = encode_png_rgba(2, 2, image.pixels);
  ASSERT_TRUE(png);
  const auto id = add_image(*png);
  system_.set_text("before");
  ASSERT_EQ(call("paste_item", {{"id", id}}), kNull);
  ASSERT_TRUE(system_.image());
  EXPECT_EQ(system_.image()->width, 2u);
  EXPECT_EQ(system_.image()->height, 2u);
  EXPECT_EQ(system_.image()->pixels, image.pixels);
  EXPECT_FALSE(system_.text());
}

TEST_F(PasteCommands, EntriesWithoutContentSucceedAndLeaveTheBoard) {
  ClipboardItem no_text;
  no_text.content_type = ContentType::text;
  no_text.hash = std::string(64, 'c');
  const std::vector<std::int64_t> ids = {add_image(std::nullopt), add_item(no_text)};
  system_.set_text("untouched");
  for (auto id : ids) {
    EXPECT_EQ(call("paste_item", {{"id", id}}), kNull);
    EXPECT_EQ(system_.text(), "untouched");
  }
  EXPECT_EQ(system_.counts().text_writes + system_.counts().image_writes, 0u);
}

TEST_F(PasteCommands, UndecodableImageFailsWithTheCodecsMessageAndTouchesNothing) {
  const auto id = add_image(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'});
  system_.set_text("untouched");
  auto result = call("paste_item", {{"id", id}});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(system_.text(), "untouched");
  EXPECT_EQ(system_.counts().image_writes, 0u);
}

TEST_F(PasteCommands, FailuresAnswerTheirMessages) {
  auto missing = call("paste_item", {{"id", 404}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Item not found");

  const auto id = add_text("x", 1);
  system_.fail_writes("selection refused");
  auto write = call("paste_item", {{"id", id}});
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "selection refused");
}

TEST_F(PasteCommands, RestoreActivatesTheRememberedAppOnce) {
  {
    std::lock_guard lock(state_.previous_app_mutex);
    state_.previous_app = "org.mozilla.firefox";
  }
  EXPECT_EQ(call("restore_previous_app"), kNull);
  EXPECT_EQ(call("restore_previous_app"), kNull);
  EXPECT_EQ(system_.activations(), (std::vector<std::string>{"org.mozilla.firefox"}));
  std::lock_guard lock(state_.previous_app_mutex);
  EXPECT_FALSE(state_.previous_app);
}

}  // namespace
}  // namespace vemra
