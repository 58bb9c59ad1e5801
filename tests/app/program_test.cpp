#include "app/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/png_codec.h"
#include "core/clipboard/temp_store.h"
#include "core/commands/core_commands.h"
#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/http_test_server.h"
#include "core/linkmeta/link_previews.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"

namespace vemra {
namespace {

// The program as main() wires it, over the fake backend: every core command
// reachable through the one registry, the page's entry images served
// through the host, the close button only hiding the popup.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    state_.db = store_.shared();
    state_.is_paused = std::make_shared<std::atomic<bool>>(false);
    host_.set_run_inline(true);
    EXPECT_TRUE(app::wire_program(state_, host_, system_, registry_));
  }

  testing::TempStore store_;
  platform::fake::FakeHost host_;
  platform::fake::FakeSystem system_;
  AppState state_;
  CommandRegistry registry_{1};
};

TEST_F(ProgramTest, EveryCoreCommandIsInTheRegistry) {
  // The core's commands, as a registry of their own holds them.
  CommandRegistry core{1};
  ASSERT_TRUE(register_core_commands(core, state_, host_, system_));
  ASSERT_FALSE(core.names().empty());
  for (const std::string& name : core.names()) EXPECT_TRUE(registry_.contains(name)) << name;
  EXPECT_TRUE(host_.has_close_request_handler());
}

TEST_F(ProgramTest, EntryImagesReachThePageThroughTheHost) {
  std::vector<std::uint8_t> pixels(64 * 32 * 4, 90);
  auto png = encode_png_rgba(64, 32, pixels);
  ASSERT_TRUE(png);
  ClipboardItem item;
  item.content_type = ContentType::image;
  item.content_text = "64x32";
  item.content_blob = *png;
  item.hash = "h";
  item.created_at = 1;
  item.byte_size = static_cast<std::int64_t>(png->size());
  const auto id = store_.db().insert_or_update(item).value();

  auto image = host_.request_item_resource("/items/" + std::to_string(id) + "/image");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_EQ(image->bytes, *png);
  auto thumbnail = host_.request_item_resource("/items/" + std::to_string(id) + "/thumbnail");
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(decode_png_to_rgba(thumbnail->bytes)->width, 64u);  // small images keep their size
  EXPECT_FALSE(host_.request_item_resource("/items/" + std::to_string(id + 1) + "/image"));
}

TEST_F(ProgramTest, LinkPreviewImagesReachThePageThroughTheHost) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";
  linkmeta::test::HttpTestServer images(
      [&png](const linkmeta::test::HttpRequest&, linkmeta::test::HttpConnection& connection) {
        connection.send(linkmeta::test::HttpTestServer::response(200, png));
      });
  const std::string image_port = std::to_string(images.port());
  linkmeta::test::HttpTestServer page(
      [&image_port](const linkmeta::test::HttpRequest&, linkmeta::test::HttpConnection& connection) {
        connection.send(linkmeta::test::HttpTestServer::response(
            200, "<meta property=\"og:image\" content=\"http://img.test:" + image_port + "/a.png\">"));
      });
  linkmeta::seam::FetchOptions options;
  options.resolve_override = {"site.test:" + std::to_string(page.port()) + ":127.0.0.1",
                              "img.test:" + image_port + ":127.0.0.1", "site.test:80:127.0.0.1"};
  options.allow_loopback_ports_for_tests = {page.port(), images.port()};
  state_.link_previews = linkmeta::seam::make_link_previews(options);

  std::promise<platform::CommandResult> answered;
  registry_.dispatch("fetch_og_image", {{"url", "http://site.test:" + std::to_string(page.port()) + "/"}},
                     [&](platform::CommandResult result) { answered.set_value(std::move(result)); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto path = future.get();
  ASSERT_TRUE(path && path->is_string());

  auto image = host_.request_item_resource(path->get<std::string>());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), png);
  EXPECT_FALSE(host_.request_item_resource("/link-images/0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(host_.request_item_resource("/link-images/"));
}

}  // namespace
}  // namespace vemra
