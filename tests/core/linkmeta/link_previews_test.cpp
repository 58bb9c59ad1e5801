// The link previews against real HTTP servers on 127.0.0.1: a page server
// reached as "site.test" and image servers reached as "img.test", through
// the test-only options of fetcher_testing.h. An image server the options
// do not let through stands for a service on the user's machine or network
// that a page could name as its image.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/linkmeta/fetcher.h"
#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/http_test_server.h"
#include "core/linkmeta/link_previews.h"

namespace vemra::linkmeta {
namespace {

using test::HttpConnection;
using test::HttpRequest;
using test::HttpTestServer;
using test::loopback_names;

// The signature and a few more bytes: the type is judged by the signature.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest of the picture";

std::string port_of(const HttpTestServer& server) { return std::to_string(server.port()); }

std::string page_naming(std::string_view image) {
  return "<title>Card</title><meta property=\"og:image\" content=\"" + std::string(image) + "\">";
}

// A server that answers every request with `raw`.
HttpTestServer::Handler answer(std::string raw) {
  return [raw = std::move(raw)](const HttpRequest&, HttpConnection& connection) { connection.send(raw); };
}

// "site.test" is `page`, let through; the page's icon at
// http://site.test/favicon.ico is mapped to loopback's port 80, which is not
// let through (so no name is looked up); "img.test" is `images`, let through
// only when `images_allowed`.
seam::FetchOptions reach(const HttpTestServer& page, const HttpTestServer* images = nullptr,
                         bool images_allowed = true) {
  seam::FetchOptions options;
  options.resolve_override.push_back("site.test:" + port_of(page) + ":127.0.0.1");
  options.resolve_override.push_back("site.test:80:127.0.0.1");
  options.allow_loopback_ports_for_tests.push_back(page.port());
  if (images != nullptr) {
    options.resolve_override.push_back("img.test:" + port_of(*images) + ":127.0.0.1");
    if (images_allowed) options.allow_loopback_ports_for_tests.push_back(images->port());
  }
  return options;
}

std::string link_to(const HttpTestServer& page, std::string_view path = "/article") {
  return "http://site.test:" + port_of(page) + std::string(path);
}

bool is_link_image_path(const std::optional<std::string>& path) {
  constexpr std::string_view kPrefix = "/link-images/";
  if (!path || !path->starts_with(kPrefix) || path->size() != kPrefix.size() + 32) return false;
  return std::all_of(path->begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), path->end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(LinkImages, TheTypeIsTheBytesSignatureOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  };
  const Case cases[] = {
      {kPng, "image/png"},
      {std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "image/jpeg"},
      {"GIF89a\x01\0\x01\0"s, "image/gif"},
      {"GIF87a\x01\0\x01\0"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0", 26), "image/bmp"},
      {std::string("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0\x68\x04\0\0\x16\0\0\0", 22), "image/x-icon"},
      // Never SVG, HTML or text, whatever a server declares.
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", std::nullopt},
      {"<?xml version=\"1.0\"?><svg/>", std::nullopt},
      {"<!doctype html><img src=x>", std::nullopt},
      {"RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
      {"BM", std::nullopt},
      {"\x89PNG", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(image_type(bytes), c.type) << c.bytes;
  }
}

TEST(LinkImages, APublicImageIsServedFromTheCacheUnderItsTokenWithItsOwnType) {
  HttpTestServer images(answer(HttpTestServer::response(200, kPng, {{"Content-Type", "text/html"}})));
  HttpTestServer page(
      answer(HttpTestServer::response(200, page_naming("http://img.test:" + port_of(images) + "/card.png"))));
  auto previews = seam::make_link_previews(reach(page, &images));

  auto meta = previews->meta(link_to(page));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->title, "Card");
  ASSERT_TRUE(is_link_image_path(meta->image)) << meta->image.value_or("none");
  // The site's icon could not be reached: none, not its remote address.
  EXPECT_EQ(meta->favicon, std::nullopt);
  EXPECT_EQ(to_json(*meta)["image"], *meta->image);

  auto served = previews->resource(*meta->image);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->mime, "image/png");  // by its bytes, not the server's word
  EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), kPng);
  ASSERT_EQ(images.requests().size(), 1u);
  EXPECT_EQ(images.requests()[0].target, "/card.png");

  for (const std::string& other :
       std::vector<std::string>{"/link-images/0123456789abcdef0123456789abcdef", "/link-images/", "/items/1/image",
                                *meta->image + "/x", "/link-images/../items/1/image"}) {
    EXPECT_FALSE(previews->resource(other)) << other;
  }
}

TEST(LinkImages, AnImageOnTheLocalMachineOrNetworkIsNeverRequested) {
  // The service a page must not reach through its preview, on loopback.
  HttpTestServer hidden(answer(HttpTestServer::response(200, kPng)));
  const std::string port = port_of(hidden);
  // A public image server that redirects to it.
  HttpTestServer redirecting(
      answer(HttpTestServer::response(302, "", {{"Location", "http://127.0.0.1:" + port + "/secret.png"}})));
  std::vector<std::string> images = {
      "https://127.0.0.1:" + port + "/x",
      "http://127.0.0.1:" + port + "/x.png",
      "//127.0.0.1:" + port + "/x.png",
      "http://[::1]:" + port + "/x.png",
      "http://[::ffff:127.0.0.1]:" + port + "/x.png",
      "http://0x7f.1:" + port + "/x.png",
      "http://localhost:" + port + "/x.png",
      "http://img.localhost:" + port + "/x.png",
      "http://192.168.1.10/x.png",
      "http://10.0.0.1/x.png",
      "http://169.254.169.254/latest/meta-data/",
      // A name that resolves to loopback: mapped there by the options
      // without its port being let through.
      "http://img.test:" + port + "/x.png",
      // A public address whose answer redirects to loopback.
      "http://redirect.test:" + port_of(redirecting) + "/moved.png",
  };
  for (const std::string& name : loopback_names()) images.push_back("http://" + name + ":" + port + "/x.png");

  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    HttpTestServer page(answer(HttpTestServer::response(200, page_naming(image))));
    seam::FetchOptions options = reach(page, &hidden, /*images_allowed=*/false);
    options.resolve_override.push_back("redirect.test:" + port_of(redirecting) + ":127.0.0.1");
    options.allow_loopback_ports_for_tests.push_back(redirecting.port());
    auto previews = seam::make_link_previews(options);

    auto meta = previews->meta(link_to(page));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->title, "Card");
    EXPECT_EQ(meta->image, std::nullopt);
    EXPECT_EQ(meta->favicon, std::nullopt);
    EXPECT_EQ(page.connection_count(), 1);
  }
  EXPECT_EQ(hidden.connection_count(), 0);
  EXPECT_EQ(redirecting.connection_count(), 1);
}

TEST(LinkImages, OversizedAndNonImageAnswersAreRefused) {
  const std::string big(kMaxImageBytes + 1, 'x');
  HttpTestServer images([&big](const HttpRequest& request, HttpConnection& connection) {
    const std::string& path = request.target;
    if (path == "/declared-huge.png") {
      // Declared too large, then held open: a client that read on would
      // run into its time limit instead.
      connection.send("HTTP/1.1 200 OK\r\nContent-Length: 6000000\r\n\r\n" + kPng);
      connection.pause(std::chrono::seconds(20));
    } else if (path == "/chunked-huge.png") {
      connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      connection.send(HttpTestServer::chunk(kPng));
      for (std::size_t sent = 0; sent < big.size() && connection.send(HttpTestServer::chunk(std::string(65536, 'x')));
           sent += 65536) {
      }
      connection.send(HttpTestServer::chunk(""));
    } else if (path == "/limit.png") {
      connection.send(HttpTestServer::response(200, kPng + std::string(kMaxImageBytes - kPng.size(), 'x')));
    } else if (path == "/picture.svg") {
      connection.send(HttpTestServer::response(200, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
                                               {{"Content-Type", "image/svg+xml"}}));
    } else if (path == "/page.png") {
      connection.send(
          HttpTestServer::response(200, "<!doctype html><title>x</title>", {{"Content-Type", "image/png"}}));
    } else if (path == "/missing.png") {
      connection.send(HttpTestServer::response(404, kPng));
    } else {
      connection.send(HttpTestServer::response(200, kPng));
    }
  });
  HttpTestServer page(answer(""));
  const seam::FetchOptions options = reach(page, &images);
  const std::string base = "http://img.test:" + port_of(images);
  struct Case {
    const char* path;
    std::optional<std::string> error;  // none: kept
  };
  const Case cases[] = {
      {"/declared-huge.png", std::string(kImageTooLarge)},
      {"/chunked-huge.png", std::string(kImageTooLarge)},
      {"/limit.png", std::nullopt},
      {"/picture.svg", std::string(kNotAnImage)},
      {"/page.png", std::string(kNotAnImage)},
      {"/missing.png", "The image's server answered 404"},
      {"/fine.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto image = seam::fetch_image(base + c.path, options);
    if (c.error) {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(), *c.error);
    } else {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image->mime, "image/png");
    }
  }
  // The same address rules as a page's.
  auto local = fetch_image("http://127.0.0.1:" + port_of(images) + "/fine.png");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "Blocked: private IP range");
  EXPECT_EQ(fetch_image("file:///etc/passwd").error(), "Blocked scheme: file");

  // A page naming a refused image gets none.
  HttpTestServer naming(answer(HttpTestServer::response(200, page_naming(base + "/picture.svg"))));
  auto meta = seam::make_link_previews(reach(naming, &images))->meta(link_to(naming));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->image, std::nullopt);
}

TEST(LinkImages, TheCacheKeepsTheMostRecentlyUsedWithinItsCountAndSize) {
  LinkImageCache cache(3, 100);
  auto image = [](std::size_t size) { return FetchedImage{"image/png", std::vector<std::uint8_t>(size, 7)}; };
  const auto a = cache.put("https://a.example/1.png", image(30));
  const auto b = cache.put("https://a.example/2.png", image(30));
  const auto c = cache.put("https://a.example/3.png", image(30));
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);
  // The same address keeps its one copy.
  EXPECT_EQ(cache.put("https://a.example/1.png", image(30)), a);
  EXPECT_EQ(cache.token_for("https://a.example/2.png"), b);
  ASSERT_TRUE(cache.get(*c));
  // Least recently used: a, then b, then c. A fourth image pushes a out.
  const auto d = cache.put("https://a.example/4.png", image(30));
  ASSERT_TRUE(d);
  EXPECT_FALSE(cache.get(*a));
  EXPECT_FALSE(cache.token_for("https://a.example/1.png"));
  EXPECT_EQ(cache.count(), 3u);
  // A large one pushes out as many as its size needs: b, then c.
  const auto e = cache.put("https://a.example/5.png", image(60));
  ASSERT_TRUE(e);
  EXPECT_FALSE(cache.get(*b));
  EXPECT_FALSE(cache.get(*c));
  EXPECT_TRUE(cache.get(*d));
  EXPECT_TRUE(cache.get(*e));
  EXPECT_EQ(cache.bytes(), 90u);
  // One larger than the whole cache is not kept and evicts nothing.
  EXPECT_FALSE(cache.put("https://a.example/6.png", image(101)));
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_FALSE(cache.get("not-a-token"));
}

TEST(LinkPreviews, ALinksPageIsFetchedOnceWhoeverAsksAndAFailureIsRemembered) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HttpTestServer images(answer(HttpTestServer::response(200, kPng)));
  HttpTestServer page([&](const HttpRequest& request, HttpConnection& connection) {
    if (request.target == "/broken") return;  // closes without an answer
    // Held until every caller is in: they all wait for this one fetch.
    released.wait_for(std::chrono::seconds(30));
    connection.send(HttpTestServer::response(200, page_naming("http://img.test:" + port_of(images) + "/c.png")));
  });
  auto previews = seam::make_link_previews(reach(page, &images));

  const std::string link = link_to(page);
  std::vector<std::future<std::expected<UrlMeta, std::string>>> calls;
  for (const std::string& asked : {link, " " + link, link + "\n", "\t" + link + " "}) {
    calls.push_back(std::async(std::launch::async, [&previews, asked] { return previews->meta(asked); }));
  }
  release.set_value();
  std::optional<UrlMeta> first;
  for (auto& call : calls) {
    auto meta = call.get();
    ASSERT_TRUE(meta) << meta.error();
    ASSERT_TRUE(is_link_image_path(meta->image));
    if (!first) first = *meta;
    EXPECT_EQ(*meta, *first);
  }
  EXPECT_EQ(page.requests().size(), 1u);
  EXPECT_EQ(images.requests().size(), 1u);
  EXPECT_EQ(previews->links(), 1u);

  const std::string broken = link_to(page, "/broken");
  auto failed = previews->meta(broken);
  ASSERT_FALSE(failed);
  auto again = previews->meta(broken);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), failed.error());
  EXPECT_EQ(page.connection_count(), 2);
}

TEST(LinkPreviews, TheOldestLinksAreForgottenBeyondTheLimitOfTheirTexts) {
  // Pages with long descriptions, each near the page limit.
  const std::string description(900 * 1024, 'd');
  HttpTestServer page(answer(
      HttpTestServer::response(200, "<meta name=\"description\" content=\"" + description + "\"><title>Long</title>")));
  auto previews = seam::make_link_previews(reach(page));
  constexpr std::size_t kLinks = LinkPreviews::kMaxLinkBytes / (900 * 1024) + 3;
  for (std::size_t i = 0; i < kLinks; ++i) {
    auto meta = previews->meta(link_to(page, "/long/" + std::to_string(i)));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->description->size(), description.size());
  }
  EXPECT_LE(previews->links() * description.size(), LinkPreviews::kMaxLinkBytes);
  EXPECT_EQ(page.requests().size(), kLinks);
  // The newest is still known; the first is fetched again.
  ASSERT_TRUE(previews->meta(link_to(page, "/long/" + std::to_string(kLinks - 1))));
  EXPECT_EQ(page.requests().size(), kLinks);
  ASSERT_TRUE(previews->meta(link_to(page, "/long/0")));
  EXPECT_EQ(page.requests().size(), kLinks + 1);
}

TEST(LinkPreviews, ThePolicyHoldsBackWhatTheSettingSays) {
  struct Case {
    std::optional<std::string_view> setting;
    const char* link;
    bool load;
    std::optional<std::string_view> deferred;
  };
  const char* reset = "https://example.com/reset?token=abc123";
  const char* article = "https://example.com/news/world-68123456";
  const Case cases[] = {
      {std::nullopt, reset, false, "single_use"},
      {std::nullopt, article, false, std::nullopt},
      {"except_single_use", reset, false, "single_use"},
      {"except_single_use", reset, true, std::nullopt},
      {"something else", reset, false, "single_use"},
      {"always", reset, false, std::nullopt},
      {"never", article, false, "off"},
      {"never", reset, false, "off"},
      {"never", article, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deferral(link_policy_from_text(c.setting), c.link, c.load), c.deferred)
        << c.setting.value_or("(unset)") << " " << c.link << (c.load ? " load" : "");
  }
}

}  // namespace
}  // namespace vemra::linkmeta
