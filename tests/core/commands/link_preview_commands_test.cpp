// The link preview commands, fetch_og_image (the card's) and fetch_url_meta
// (the panel's), over a real store and real HTTP servers on 127.0.0.1
// reached through the fetcher's test options.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "command_fixture.h"
#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/http_test_server.h"
#include "core/linkmeta/link_previews.h"

namespace vemra {
namespace {

using linkmeta::test::HttpConnection;
using linkmeta::test::HttpRequest;
using linkmeta::test::HttpTestServer;
using testing::CommandTest;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

class LinkPreviewCommandsTest : public CommandTest {
 protected:
  LinkPreviewCommandsTest()
      : go_(release_.get_future().share()),
        images_([](const HttpRequest&, HttpConnection& connection) {
          connection.send(HttpTestServer::response(200, kPng));
        }),
        pages_([this](const HttpRequest&, HttpConnection& connection) {
          // Held until the test lets the pages go, so that calls overlap.
          go_.wait_for(std::chrono::seconds(30));
          connection.send(HttpTestServer::response(
              200, "<title>Page</title><meta property=\"og:image\" content=\"http://img.test:" +
                       std::to_string(images_.port()) + "/card.png\">"));
        }) {
    use_new_cache();
  }

  ~LinkPreviewCommandsTest() override {
    release_pages();
    pages_.stop();
  }

  // A fresh shared cache, as at a start of the program.
  void use_new_cache() {
    linkmeta::seam::FetchOptions options;
    options.resolve_override = {"site.test:" + std::to_string(pages_.port()) + ":127.0.0.1",
                                "img.test:" + std::to_string(images_.port()) + ":127.0.0.1", "site.test:80:127.0.0.1"};
    options.allow_loopback_ports_for_tests = {pages_.port(), images_.port()};
    state_.link_previews = linkmeta::seam::make_link_previews(options);
  }

  void release_pages() {
    if (!released_) release_.set_value();
    released_ = true;
  }

  std::string link(std::string_view path) const {
    return "http://site.test:" + std::to_string(pages_.port()) + std::string(path);
  }

  // Dispatches a call whose answer comes later.
  std::future<CommandResult> start(std::string_view name, const Json& args) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    EXPECT_EQ(registry_->dispatch(name, args, [promise](CommandResult result) { promise->set_value(result); }),
              platform::Dispatch::handled);
    return future;
  }

  std::promise<void> release_;
  std::shared_future<void> go_;
  bool released_ = false;
  HttpTestServer images_;
  HttpTestServer pages_;
};

TEST_F(LinkPreviewCommandsTest, TheCardAndThePanelFetchALinksPageOnce) {
  const std::string url = link("/article");
  auto card = start("fetch_og_image", {{"url", url}});
  auto panel = start("fetch_url_meta", {{"url", url + " "}});
  release_pages();

  auto image = card.get();
  auto meta = panel.get();
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(meta) << meta.error();
  ASSERT_TRUE(image->is_string()) << image->dump();
  EXPECT_TRUE(image->get<std::string>().starts_with("/link-images/")) << image->dump();
  EXPECT_EQ((*meta)["image"], *image);
  EXPECT_EQ((*meta)["title"], "Page");
  EXPECT_EQ((*meta)["favicon"], nullptr);
  // Asked again later, either one answers from the cache.
  EXPECT_EQ(call("fetch_url_meta", {{"url", url}}), meta);
  EXPECT_EQ(call("fetch_og_image", {{"url", url}, {"load", true}}), image);
  EXPECT_EQ(pages_.requests().size(), 1u);
  EXPECT_EQ(images_.requests().size(), 1u);
}

TEST_F(LinkPreviewCommandsTest, ASingleUseLinkWaitsForTheUserAsTheSettingSays) {
  release_pages();
  const std::string reset = link("/reset?token=abc123");
  const std::string article = link("/news/world-68123456");
  const OrderedJson single_use = {{"deferred", "single_use"}};
  const OrderedJson off = {{"deferred", "off"}};
  struct Case {
    std::optional<std::string> setting;  // none: no row
    std::string url;
    OrderedJson deferred;  // null: fetched at once
  };
  const Case cases[] = {
      // A new store has no row: the default holds.
      {std::nullopt, reset, single_use},
      {std::nullopt, article, nullptr},
      {"except_single_use", reset, single_use},
      {"an unknown value", reset, single_use},
      {"always", reset, nullptr},
      {"never", article, off},
      {"never", reset, off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(no setting)") + " " + c.url);
    if (c.setting) {
      ASSERT_TRUE(store_.db().set_setting("link_previews", *c.setting));
    } else {
      ASSERT_EQ(store_.db().get_setting("link_previews").value(), std::nullopt);
    }
    use_new_cache();
    const std::size_t before = pages_.requests().size();
    for (const char* name : {"fetch_og_image", "fetch_url_meta"}) {
      for (const Json& load : {Json(nullptr), Json(false)}) {
        Json args = {{"url", c.url}};
        if (!load.is_null()) args["load"] = load;
        auto answer = call(name, args);
        ASSERT_TRUE(answer) << answer.error();
        if (c.deferred.is_null()) {
          EXPECT_FALSE(answer->contains("deferred")) << answer->dump();
        } else {
          EXPECT_EQ(*answer, c.deferred) << name;
        }
      }
    }
    if (!c.deferred.is_null()) {
      EXPECT_EQ(pages_.requests().size(), before) << "nothing fetched";
      // "Load preview": fetched whatever the setting, once for both.
      auto meta = call("fetch_url_meta", {{"url", c.url}, {"load", true}});
      ASSERT_TRUE(meta) << meta.error();
      EXPECT_EQ((*meta)["title"], "Page");
      auto image = call("fetch_og_image", {{"url", c.url}, {"load", true}});
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(*image, (*meta)["image"]);
    }
    EXPECT_EQ(pages_.requests().size(), before + 1);
  }
}

}  // namespace
}  // namespace vemra
