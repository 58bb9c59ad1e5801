// The fetcher against real HTTP servers on 127.0.0.1. The servers are reached
// through the test-only options of fetcher_testing.h, which map the host name
// "site.test" to 127.0.0.1 and let exactly the named server's port through
// the address check.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/linkmeta/fetcher.h"
#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/http_test_server.h"
#include "core/version.h"

namespace vemra::linkmeta {
namespace {

using std::nullopt;
using test::HttpConnection;
using test::HttpRequest;
using test::HttpTestServer;
using test::loopback_names;

// Stands in the expected origins below too, so changing it means changing those literals as well.
constexpr std::string_view kHost = "site.test";
// U+FFFD in UTF-8. It takes three bytes, which the length arithmetic of the cut-sequence test
// relies on.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string url_for(const HttpTestServer& server, std::string_view path, std::string_view host = kHost) {
  return "http://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
}

// Maps `host` to the server and lets the server's port through.
seam::FetchOptions reach(const HttpTestServer& server, std::string_view host = kHost) {
  seam::FetchOptions options;
  options.resolve_override.push_back(std::string(host) + ":" + std::to_string(server.port()) + ":127.0.0.1");
  // The mapping alone is not enough: the name then resolves to loopback, which is refused unless
  // the port is listed here.
  options.allow_loopback_ports_for_tests.push_back(server.port());
  return options;
}

// A server that answers every request with `raw`.
HttpTestServer::Handler answer(std::string raw) {
  // The lambda owns its copy of the bytes, so they last as long as the server's handler and can be
  // sent from several connection threads.
  return [raw = std::move(raw)](const HttpRequest&, HttpConnection& connection) { connection.send(raw); };
}

// `location` goes out as given, so callers can pass absolute, path-only or "//host/path" forms.
// The empty body still gets "Content-Length: 0", which ends the response cleanly.
std::string redirect_to(std::string_view location, int status = 302) {
  return HttpTestServer::response(status, "", {{"Location", std::string(location)}});
}

// A page of `size` bytes that starts with `head` and ends with `tail`.
std::string padded_page(std::string_view head, std::size_t size, std::string_view tail = "") {
  std::string page(head);
  // `size` must be at least head plus tail, because the subtraction is unsigned and would wrap. A
  // size of 100 with a head of 20 and a tail of 10 gets 70 spaces.
  page.append(size - head.size() - tail.size(), ' ');
  page.append(tail);
  return page;
}

TEST(Fetcher, ScansAnErrorPageAndSendsTheClientHeaders) {
  // The 404 status and the non-HTML content type are deliberate inputs: the expected result shows
  // that neither keeps the body from being scanned. The og:title wins over the title element, and
  // "&amp;" comes back undecoded.
  HttpTestServer server(answer(HttpTestServer::response(404, R"(<html><head>
      <title>Not found</title>
      <meta property="og:title" content="Missing page">
      <meta name="description" content="Gone &amp; forgotten">
      <meta property="og:image" content="/img/card.png">
      <meta property="og:site_name" content="Site">
      </head></html>)",
                                                        {{"Content-Type", "application/octet-stream"}})));

  auto meta = seam::fetch_url_meta(url_for(server, "/missing?q=1"), reach(server));

  // This has to be an ASSERT: dereferencing an expected that holds an error is undefined, so the
  // test must end here, printing the fetcher's message.
  ASSERT_TRUE(meta.has_value()) << meta.error();
  // The origin drops the port, so the image and icon lose it too.
  EXPECT_EQ(*meta, (UrlMeta{"Missing page", "Gone &amp; forgotten", "http://site.test/img/card.png", "Site",
                            "http://site.test/favicon.ico"}));
  auto image = seam::fetch_og_image(url_for(server, "/missing?q=1"), reach(server));
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(*image, "http://site.test/img/card.png");
  const auto requests = server.requests();
  // One request per fetch call. The server records a request before it runs the handler, so both
  // are in the list once the fetches have returned.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/missing?q=1");
  // The program's name and the version it was built as.
  EXPECT_EQ(requests[0].header("User-Agent"), std::string("Vemra/") + kAppVersion);
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST(Fetcher, PageWithoutMetadataGivesOnlyTheFavicon) {
  // The response carries no Content-Type. The favicon is still filled in, since it is derived from
  // the origin and not from the page.
  HttpTestServer server(answer(HttpTestServer::response(200, "<p>plain</p>")));
  auto meta = seam::fetch_url_meta(url_for(server, "/"), reach(server));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(*meta, (UrlMeta{nullopt, nullopt, nullopt, nullopt, "http://site.test/favicon.ico"}));
}

TEST(Fetcher, DeclaredLengthAboveTheLimitGivesFiveNullsWithoutReadingTheBody) {
  // The server declares 2,000,000 bytes and then holds the connection open
  // (with no body, or with a first piece of it): a client that waited for
  // the body would run into its time limit and fail.
  HttpTestServer server([](const HttpRequest& request, HttpConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\nContent-Type: text/html\r\n\r\n");
    // A complete title reaches the client here, so the nulls expected below prove that arrived
    // bytes are ignored too, not just that nothing came.
    if (request.target == "/huge-started") connection.send("<title>Never scanned</title>");
    // Longer than the fetcher's default limit of 8 s. The pause ends early when the server stops,
    // so destroying the server does not wait out the 20 s.
    connection.pause(std::chrono::seconds(20));
  });

  for (const char* path : {"/huge", "/huge-started"}) {
    auto meta = seam::fetch_url_meta(url_for(server, path), reach(server));
    ASSERT_TRUE(meta.has_value()) << meta.error();
    // Too large is a successful result, not an error. Even the favicon is null, unlike for a page
    // that was read and had no metadata.
    EXPECT_EQ(*meta, UrlMeta{});
    // Pins the JSON form: absent values appear as explicit nulls, and the keys keep this order.
    EXPECT_EQ(to_json(*meta).dump(),
              R"({"title":null,"description":null,"image":null,"site_name":null,"favicon":null})");
  }

  auto image = seam::fetch_og_image(url_for(server, "/huge"), reach(server));
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(*image, nullopt);
}

TEST(Fetcher, DeclaredLengthAtTheLimitIsRead) {
  // The declared length equals kMaxPageBytes exactly, so the test fails if the limit check refuses
  // "equal" as well as "above".
  const std::string body = padded_page("<title>Exactly one MiB</title>", kMaxPageBytes);
  HttpTestServer server(answer(HttpTestServer::response(200, body)));
  auto meta = seam::fetch_url_meta(url_for(server, "/"), reach(server));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "Exactly one MiB");
}

TEST(Fetcher, LargeRedirectBodyDoesNotCountAsThePage) {
  // Only the final answer's declared length matters.
  HttpTestServer server([](const HttpRequest& request, HttpConnection& connection) {
    if (request.target == "/start") {
      // Five million bytes are declared but none are sent before the connection closes, so the
      // redirect has to be followed without the body.
      connection.send(
          "HTTP/1.1 301 Moved\r\nLocation: /page\r\nContent-Length: 5000000\r\n"
          "Connection: close\r\n\r\n");
    } else {
      connection.send(HttpTestServer::response(200, "<title>Arrived</title>"));
    }
  });
  auto meta = seam::fetch_url_meta(url_for(server, "/start"), reach(server));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "Arrived");
}

TEST(Fetcher, ChunkedBodyIsScannedOnlyInItsFirstMebibyte) {
  // Twice the limit, so the second half of the body lies wholly beyond what may be scanned.
  constexpr std::size_t kTotal = 2 * kMaxPageBytes;
  const std::string early = R"(<meta property="og:title" content="Early">)";
  const std::string at_end_of_limit = R"(<meta name="description" content="Last kept">)";
  const std::string late = R"(<meta property="og:site_name" content="Too late">)";
  // The description tag ends on the last byte inside the limit, and the site_name tag below starts
  // on the first byte outside it. A limit one byte short would cut the first tag.
  std::string body = padded_page(early, kMaxPageBytes, at_end_of_limit);
  body += padded_page(late, kTotal - kMaxPageBytes);

  // Capturing `body` by reference works because it is declared before the server: the server is
  // destroyed first and joins its threads while the string still exists.
  HttpTestServer server([&body](const HttpRequest&, HttpConnection& connection) {
    if (!connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    for (std::size_t offset = 0; offset < body.size(); offset += 65536) {
      // The client may hang up once it has enough, so a failed send is an ordinary end here and
      // not a test failure.
      if (!connection.send(HttpTestServer::chunk(std::string_view(body).substr(offset, 65536)))) {
        return;
      }
    }
    connection.send(HttpTestServer::chunk(""));
  });

  auto meta = seam::fetch_url_meta(url_for(server, "/big"), reach(server));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "Early");
  EXPECT_EQ(meta->description, "Last kept");
  EXPECT_EQ(meta->site_name, nullopt);
}

TEST(Fetcher, StopsDownloadingOnceTheLimitIsReached) {
  // An endless chunked body: the fetch must end by itself, and the server
  // must not get rid of much more than the limit plus the socket buffers.
  constexpr std::uint64_t kOffered = 256ull * 1024 * 1024;
  // Written by the connection thread and read by the test thread. It is declared before the server
  // so that it outlives that thread.
  std::atomic<std::uint64_t> sent{0};
  HttpTestServer server([&sent](const HttpRequest&, HttpConnection& connection) {
    const std::string piece = HttpTestServer::chunk(std::string(65536, 'x'));
    connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    HttpTestServer::chunk("<title>Endless</title>"));
    // Ends when the client hangs up or the server stops. The 256 MiB bound keeps a client that
    // never stops reading from looping forever.
    while (connection.bytes_sent() < kOffered && connection.send(piece)) {
    }
    sent = connection.bytes_sent();
  });

  auto page = seam::fetch_page(url_for(server, "/endless"), reach(server));
  ASSERT_TRUE(page.has_value()) << page.error();
  // The kept text is plain ASCII, so no byte is replaced by a longer sequence and the size equals
  // the limit exactly.
  EXPECT_EQ(page->text.size(), kMaxPageBytes);
  // Joins the connection thread, which stores `sent` as its last step. Without this the load below
  // could still see 0 and pass for nothing.
  server.stop();
  // Bytes the kernel accepted count as sent even if the client never read them, hence a bound well
  // above the page limit but a quarter of what was offered.
  EXPECT_LT(sent.load(), 64ull * 1024 * 1024);
}

TEST(Fetcher, SequenceCutAtTheLimitBecomesOneReplacementCharacter) {
  // A three-byte character whose first byte is the last byte kept, in a
  // chunked body (a declared length above the limit would not be read).
  std::string body(kMaxPageBytes - 1, 'a');
  // The 'a's fill indexes 0 to kMaxPageBytes - 2, so 0xE2 lands on the last kept index and its two
  // continuation bytes are cut off.
  body += "\xE2\x82\xAC and more";
  HttpTestServer server(answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + HttpTestServer::chunk(body) +
                               HttpTestServer::chunk("")));

  auto page = seam::fetch_page(url_for(server, "/"), reach(server));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_FALSE(page->too_large);
  // The single stray byte grows to three, so the text is two bytes longer than kMaxPageBytes. The
  // limit applies to received bytes, not to the repaired text.
  ASSERT_EQ(page->text.size(), kMaxPageBytes - 1 + kReplacement.size());
  EXPECT_EQ(page->text.substr(kMaxPageBytes - 1), kReplacement);
}

TEST(Fetcher, InvalidBytesAreReplacedAndTheRestScanned) {
  // 0xE9 followed by a space is not valid UTF-8 and becomes one replacement character, while both
  // 0xC3 0xA9 pairs are kept. The declared latin1 charset does not change this: the bytes are
  // judged as UTF-8.
  HttpTestServer server(answer(HttpTestServer::response(200, "<title>caf\xE9 \xC3\xA9t\xC3\xA9</title>",
                                                        {{"Content-Type", "text/html; charset=latin1"}})));
  auto meta = seam::fetch_url_meta(url_for(server, "/"), reach(server));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "caf\xEF\xBF\xBD \xC3\xA9t\xC3\xA9");
}

TEST(Fetcher, FollowsUpToTenRedirects) {
  HttpTestServer server([](const HttpRequest& request, HttpConnection& connection) {
    // "/hop/N" redirects to "/hop/N-1"; "/hop/0" is the page.
    const int hop = std::stoi(request.target.substr(5));
    if (hop == 0) {
      connection.send(HttpTestServer::response(200, "<title>Landed</title>"));
    } else {
      // Even hops answer 307 and odd ones 301, so one chain covers both kinds.
      connection.send(redirect_to("/hop/" + std::to_string(hop - 1), hop % 2 ? 301 : 307));
    }
  });
  // "/hop/10" takes ten redirects to reach "/hop/0", the highest number allowed; "/hop/11" below
  // needs one more and must fail.
  auto ten = seam::fetch_url_meta(url_for(server, "/hop/10"), reach(server));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->title, "Landed");

  auto eleven = seam::fetch_url_meta(url_for(server, "/hop/11"), reach(server));
  ASSERT_FALSE(eleven.has_value());
  // Leaves out the first letter so that the match does not depend on its case in the message.
  EXPECT_NE(eleven.error().find("edirect"), std::string::npos) << eleven.error();
}

TEST(Fetcher, RedirectToABlockedAddressIsRefusedBeforeConnecting) {
  // The server behind the blocked address is a real one on loopback that the
  // options do not let through; it must never see a connection.
  HttpTestServer hidden(answer(HttpTestServer::response(200, "<title>Internal</title>")));
  const std::string hidden_port = std::to_string(hidden.port());
  const std::vector<std::string> targets = {
      "http://127.0.0.1:" + hidden_port + "/admin",
      "http://[::ffff:127.0.0.1]:" + hidden_port + "/",
      "http://[::1]:" + hidden_port + "/",
      "http://0x7f.1:" + hidden_port + "/",
      "http://hidden.test:" + hidden_port + "/",  // a name that resolves to loopback
      "http://192.168.1.1/",
      "http://10.0.0.1:8080/",
      "http://169.254.169.254/latest/meta-data/",
      "http://[fd00::1]/",
      // Loopback and private networks in disguise.
      "http://[64:ff9b::7f00:1]:" + hidden_port + "/",
      "http://[2002:7f00:1::1]:" + hidden_port + "/",
      "http://[2001:0:4136:e378:8000:63bf:80ff:fffe]:" + hidden_port + "/",
      "http://[::ffff:0:7f00:1]:" + hidden_port + "/",
      "http://[::127.0.0.1]:" + hidden_port + "/",
      "http://100.64.0.1/",
      "http://198.18.0.1/",
      "http://0.1.2.3:" + hidden_port + "/",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    // A new front server for each target keeps its count meaningful: exactly one connection, the
    // one that fetched the redirect.
    HttpTestServer front(answer(redirect_to(target)));
    seam::FetchOptions options = reach(front);
    // Makes the name resolve to loopback, but the hidden port stays off the allowed list, so the
    // address check must still refuse it.
    options.resolve_override.push_back("hidden.test:" + hidden_port + ":127.0.0.1");
    auto meta = seam::fetch_url_meta(url_for(front, "/"), options);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), "Blocked: private IP range");
    EXPECT_EQ(front.connection_count(), 1);
  }
  // Read after all targets, so a single connection from any of them would show.
  EXPECT_EQ(hidden.connection_count(), 0);
}

TEST(Fetcher, RedirectToALocalNameIsRefusedBeforeFollowingIt) {
  HttpTestServer hidden(answer(HttpTestServer::response(200, "<title>Internal</title>")));
  const std::string hidden_port = std::to_string(hidden.port());
  // Also covers a subdomain, a redirect without a scheme, which takes that of the current URL, and
  // a name with a trailing root dot.
  const std::vector<std::string> targets = {"http://localhost:" + hidden_port + "/",
                                            "http://admin.localhost:" + hidden_port + "/", "//printer.local/setup",
                                            "http://app.localhost./"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    HttpTestServer front(answer(redirect_to(target)));
    seam::FetchOptions options = reach(front);
    // Even a name the options map to the hidden server is judged as written.
    options.resolve_override.push_back("admin.localhost:" + hidden_port + ":127.0.0.1");
    // With the hidden port let through, the address check would accept the connection, so only the
    // check on the name can produce the refusal.
    options.allow_loopback_ports_for_tests.push_back(hidden.port());
    auto meta = seam::fetch_url_meta(url_for(front, "/"), options);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), "Blocked: local hostname");
    EXPECT_EQ(front.connection_count(), 1);
  }
  EXPECT_EQ(hidden.connection_count(), 0);
}

TEST(Fetcher, RedirectsOnlyToHttpAndHttps) {
  for (const std::string target :
       {"ftp://site.test/file.txt", "file:///etc/passwd", "gopher://site.test/", "dict://site.test/"}) {
    SCOPED_TRACE(target);
    HttpTestServer server(answer(redirect_to(target)));
    auto meta = seam::fetch_url_meta(url_for(server, "/"), reach(server));
    ASSERT_FALSE(meta.has_value());
    // Only asks for some message and leaves its wording open. The count below shows that nothing
    // followed the first request.
    EXPECT_FALSE(meta.error().empty());
    EXPECT_EQ(server.connection_count(), 1);
  }
}

TEST(Fetcher, NameResolvingToLoopbackIsRefused) {
  HttpTestServer server(answer(HttpTestServer::response(200, "<title>Local</title>")));
  // A name under localhost is refused as written, before any lookup.
  for (const std::string name : {"vemra-check.localhost", "a.b.localhost"}) {
    SCOPED_TRACE(name);
    // Calls the public function, without the test options, so the refusal comes from the rules
    // that apply by default.
    auto meta = fetch_url_meta(url_for(server, "/", name));
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), "Blocked: local hostname");
  }
  // The list may be empty, depending on how this machine's own name resolves; the loop then checks
  // nothing.
  for (const std::string& name : loopback_names()) {
    SCOPED_TRACE(name);
    auto meta = fetch_url_meta(url_for(server, "/", name));
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), "Blocked: private IP range");
    auto image = fetch_og_image(url_for(server, "/", name));
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), "Blocked: private IP range");
  }
  // A name mapped to the server is still refused unless its port is let through.
  seam::FetchOptions mapped_only;
  mapped_only.resolve_override.push_back("site.test:" + std::to_string(server.port()) + ":127.0.0.1");
  auto mapped = seam::fetch_url_meta(url_for(server, "/"), mapped_only);
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error(), "Blocked: private IP range");
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(Fetcher, IgnoresProxySettingsInTheEnvironment) {
  HttpTestServer proxy(answer(HttpTestServer::response(200, "<title>Proxy</title>")));
  HttpTestServer server(answer(HttpTestServer::response(200, "<title>Direct</title>")));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::setenv("ALL_PROXY", proxy_url.c_str(), 1);
  seam::FetchOptions options = reach(server);
  // Lets the proxy's port through as well, so that the address check cannot be what keeps the
  // client away from the proxy.
  options.allow_loopback_ports_for_tests.push_back(proxy.port());
  // The variables are cleared right after this call, before an ASSERT can leave the test, so that
  // later tests do not inherit them.
  auto meta = seam::fetch_url_meta(url_for(server, "/"), options);
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->title, "Direct");
  EXPECT_EQ(proxy.connection_count(), 0);
}

TEST(Fetcher, ConnectionFailureGivesTheClientsDescription) {
  std::uint16_t port = 0;
  {
    // Lives just long enough to learn a port. At the end of the block its listening socket is
    // closed, so nothing of this test answers there any more.
    HttpTestServer gone(answer(""));
    port = gone.port();
  }
  seam::FetchOptions options;
  options.resolve_override.push_back("site.test:" + std::to_string(port) + ":127.0.0.1");
  options.allow_loopback_ports_for_tests.push_back(port);
  auto meta = seam::fetch_url_meta("http://site.test:" + std::to_string(port) + "/", options);
  ASSERT_FALSE(meta.has_value());
  EXPECT_FALSE(meta.error().empty());
  // The port was let through, so the error has to come from the failed connection and not from the
  // address check.
  EXPECT_NE(meta.error(), "Blocked: private IP range");
}

TEST(Fetcher, AddressCheckErrorsComeFirst) {
  struct Case {
    const char* url;
    const char* error;
  };
  // These need no server, as each URL is refused for its form, scheme, host name or literal
  // address. Both public functions must report the same text.
  for (const Case& c :
       {Case{"not a url", "Invalid URL"}, Case{"ftp://example.com/file", "Blocked scheme: ftp"},
        Case{"file:///etc/passwd", "Blocked scheme: file"}, Case{"http://localhost:1/", "Blocked: local hostname"},
        Case{"https://printer.local/", "Blocked: local hostname"},
        Case{"http://10.1.2.3/", "Blocked: private IP range"}, Case{"http://[::1]/", "Blocked: private IP range"}}) {
    SCOPED_TRACE(c.url);
    auto meta = fetch_url_meta(c.url);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), c.error);
    auto image = fetch_og_image(c.url);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), c.error);
  }
}

TEST(Fetcher, SlowServerFailsAtTheTimeLimit) {
  // Headers and part of the body arrive at once, the rest never: the limit
  // covers the whole request, reading the body included.
  HttpTestServer server([](const HttpRequest&, HttpConnection& connection) {
    // Sends 11 of the 1000 declared body bytes, so the client has to keep waiting for the rest.
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<title>Slow");
    connection.pause(std::chrono::seconds(30));
  });
  // The program's requests have 8 s; this one a shorter limit of its own.
  EXPECT_EQ(seam::FetchOptions{}.time_limit, std::chrono::seconds(8));
  seam::FetchOptions options = reach(server);
  // Must stay well below the handler's 30 s pause, so that the client's limit is what ends the
  // request.
  options.time_limit = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  auto meta = seam::fetch_url_meta(url_for(server, "/slow"), options);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(meta.has_value());
  EXPECT_NE(meta.error().find("imed out"), std::string::npos) << meta.error();
  // It waited for the limit, and not for the server.
  EXPECT_GE(elapsed, std::chrono::milliseconds(490));
  // Generous for a slow machine, yet shorter than the 30 s pause, so passing means that the client
  // gave up by itself.
  EXPECT_LT(elapsed, std::chrono::seconds(25));
}

TEST(Fetcher, SeveralFetchesRunAtOnce) {
  HttpTestServer server([](const HttpRequest& request, HttpConnection& connection) {
    const std::string id = request.target.substr(6);  // "/page/N"
    // Holds each request open for a while so that the eight fetches overlap instead of finishing
    // one by one.
    connection.pause(std::chrono::milliseconds(200));
    connection.send(HttpTestServer::response(
        200, "<title>Page " + id + "</title><meta property=\"og:image\" content=\"/i/" + id + ".png\">"));
  });
  constexpr int kThreads = 8;
  // A default-constructed expected would count as success, so each slot starts as an error. The
  // vector has its full size before any thread starts, so each thread writes its own element
  // without a lock.
  std::vector<std::expected<UrlMeta, std::string>> results(kThreads, std::unexpected(std::string("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it; the rest may be references,
    // since the threads are joined before those objects go away.
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          seam::fetch_url_meta(url_for(server, "/page/" + std::to_string(i)), reach(server));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    const auto& result = results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(result.has_value()) << result.error();
    // The number in the title ties each result to its own request, so answers mixed up between
    // threads would show.
    EXPECT_EQ(result->title, "Page " + std::to_string(i));
    EXPECT_EQ(result->image, "http://site.test/i/" + std::to_string(i) + ".png");
  }
  EXPECT_EQ(server.connection_count(), kThreads);
}

}  // namespace
}  // namespace vemra::linkmeta
