// The preview's connection guard, driven as a web engine drives a proxy:
// refused targets are answered without any connection being made, allowed
// ones are relayed to a loopback server. Names are resolved by a table, so
// no test looks anything up in DNS or sends traffic beyond 127.0.0.1.

#include "core/net/guarded_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "core/linkmeta/http_test_server.h"
#include "core/url/public_url.h"

namespace vemra::net {
namespace {

using linkmeta::test::HttpConnection;
using linkmeta::test::HttpRequest;
using linkmeta::test::HttpTestServer;

// Builds a resolver answer from a dotted IPv4 address. The port is stored in network byte order,
// and the length must be set along with the storage because the address rule receives both.
SocketAddress ipv4(const char* text, std::uint16_t port) {
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  inet_pton(AF_INET, text, &v4->sin_addr);
  address.length = sizeof(sockaddr_in);
  return address;
}

// Resolves from a table; every other name is unknown.
Resolver table_resolver(std::map<std::string, std::vector<SocketAddress>> names) {
  // The table is moved into the closure, so the resolver owns it and may outlive the call that
  // built it. The port asked for is ignored: each address carries its own, which is why the tests
  // put the server's port into their entries.
  return [names = std::move(names)](const std::string& host,
                                    std::uint16_t) -> std::expected<std::vector<SocketAddress>, std::string> {
    auto found = names.find(host);
    // The proxy's 502 answer must contain the first part of this text, as the refusal test checks.
    if (found == names.end()) return std::unexpected("Cannot resolve " + host + ": Name or service not known");
    return found->second;
  };
}

// The public-address rule, but with one loopback port standing in for a
// public server (the test's own server).
AddressRule rule_allowing_port(std::uint16_t port) {
  // True means that the proxy may connect, the opposite sense of is_blocked_sockaddr, hence the
  // negation below.
  return [port](const sockaddr* address, socklen_t length) {
    // sin_port is in network byte order, so the captured port is converted before the two are
    // compared.
    if (address->sa_family == AF_INET && reinterpret_cast<const sockaddr_in*>(address)->sin_port == htons(port)) {
      return true;
    }
    return !url::is_blocked_sockaddr(address, length);
  };
}

// Sends `request` to the proxy and reads until it closes the connection.
std::string ask_proxy(const GuardedProxy& proxy, std::string_view request, std::string_view then_send = {}) {
  // Plays the client's side of one connection. With then_send the call has two phases: the request
  // goes out first, and the second text follows once the proxy has answered with a complete
  // header.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{10, 0};
  // Bounds each wait to ten seconds, so a proxy that neither answers nor closes makes the test
  // fail instead of hang.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxy.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An EXPECT, since the ASSERT macros return without a value and do not compile in a function
  // that returns a string.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[4096];
  // With nothing to follow, this counts as already sent and the branch in the loop is skipped.
  bool sent_more = then_send.empty();
  while (true) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    // Zero means that the proxy closed the connection, a negative value a timeout or an error. In
    // both cases the caller gets what has arrived so far and judges that.
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
    // Searches everything received so far, because the blank line that ends the header may be
    // split between two reads.
    if (!sent_more && received.find("\r\n\r\n") != std::string::npos) {
      // The tunnel is open: speak through it.
      send(fd, then_send.data(), then_send.size(), MSG_NOSIGNAL);
      sent_more = true;
    }
  }
  close(fd);
  return received;
}

// The handler runs on the server's threads, possibly long after this function has returned, so it
// holds the body itself instead of a reference.
HttpTestServer::Handler answer_with(std::string body) {
  return [body = std::move(body)](const HttpRequest&, HttpConnection& connection) {
    connection.send(HttpTestServer::response(200, body));
  };
}

TEST(GuardedProxy, RefusesLocalAndPrivateTargetsWithoutConnecting) {
  // Nothing should ever reach this server. It is there to count connections, and most targets
  // below use its port so that a wrongly opened one would be seen.
  HttpTestServer server(answer_with("secret"));
  const std::string port = std::to_string(server.port());
  ProxyOptions options;
  options.resolve = table_resolver({
      {"router.test", {ipv4("192.168.1.1", 80)}},
      {"loopback.test", {ipv4("127.0.0.1", server.port())}},
      {"mesh.test", {ipv4("100.100.100.100", server.port())}},
  });
  // options.allow is left at its default here, so loopback is refused even where a name resolves
  // to the running server.
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();

  struct Case {
    std::string request;
    std::string status;
    std::string body;
  };
  const std::string blocked_ip(url::kBlockedPrivateIp);
  const std::string local_name(url::kBlockedLocalHostname);
  const std::string private_answers(kBlockedAnswers);
  const std::vector<Case> cases = {
      {"CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n\r\n", "403", blocked_ip},
      {"CONNECT [::1]:" + port + " HTTP/1.1\r\n\r\n", "403", blocked_ip},
      {"CONNECT [::ffff:127.0.0.1]:" + port + " HTTP/1.1\r\n\r\n", "403", blocked_ip},
      {"CONNECT [64:ff9b::7f00:1]:" + port + " HTTP/1.1\r\n\r\n", "403", blocked_ip},
      {"CONNECT 2130706433:" + port + " HTTP/1.1\r\n\r\n", "403", blocked_ip},
      {"CONNECT localhost:" + port + " HTTP/1.1\r\n\r\n", "403", local_name},
      {"CONNECT foo.localhost:" + port + " HTTP/1.1\r\n\r\n", "403", local_name},
      {"CONNECT printer.local:" + port + " HTTP/1.1\r\n\r\n", "403", local_name},
      {"GET http://127.0.0.1:" + port + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "403", blocked_ip},
      {"GET http://localhost:" + port + "/ HTTP/1.1\r\n\r\n", "403", local_name},
      // Names whose every answer is private: a hosts-file entry, a router,
      // a mesh-VPN service.
      {"CONNECT loopback.test:" + port + " HTTP/1.1\r\n\r\n", "403", private_answers},
      {"GET http://router.test/admin HTTP/1.1\r\nHost: router.test\r\n\r\n", "403", private_answers},
      {"CONNECT mesh.test:" + port + " HTTP/1.1\r\n\r\n", "403", private_answers},
      {"CONNECT nowhere.test:443 HTTP/1.1\r\n\r\n", "502", "Cannot resolve nowhere.test"},
      {"GET https://loopback.test/ HTTP/1.1\r\n\r\n", "400", "Only CONNECT"},
      {"GET /relative HTTP/1.1\r\n\r\n", "400", "Only CONNECT"},
      {"CONNECT loopback.test HTTP/1.1\r\n\r\n", "400", "Only CONNECT"},
      {"CONNECT loopback.test:99999 HTTP/1.1\r\n\r\n", "400", "Only CONNECT"},
      {"garbage\r\n\r\n", "400", "Malformed request"},
      {"GET http://loopback.test/ SPDY/3\r\n\r\n", "400", "Malformed request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string response = ask_proxy(**proxy, c.request);
    // The space after the status makes the match cover the whole code.
    EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status + " ")) << response;
    // A search and not an equality, since some expected texts are just the beginning of the
    // message.
    EXPECT_NE(response.find(c.body), std::string::npos) << response;
  }
  // Checked after the loop so that it covers the whole table: a proxy that connected first and
  // refused afterwards would pass the checks above and fail here.
  EXPECT_EQ(server.connection_count(), 0);
}

TEST(GuardedProxy, ForwardsAbsoluteRequestsInOriginFormToAnAllowedAnswer) {
  HttpTestServer server(answer_with("hello from the server"));
  ProxyOptions options;
  // The private answer is skipped, the allowed one connected to.
  options.resolve =
      table_resolver({{"public.test", {ipv4("10.0.0.1", server.port()), ipv4("127.0.0.1", server.port())}}});
  // Without this rule the test's own server, being on loopback, would be refused like the targets
  // in the test before.
  options.allow = rule_allowing_port(server.port());
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();

  // The request line holds a full URL, as a client sends it to a proxy. Content-Length is 4 to
  // match "body".
  const std::string response =
      ask_proxy(**proxy, "POST http://public.test:" + std::to_string(server.port()) +
                             "/form?x=1 HTTP/1.1\r\nHost: public.test\r\n"
                             "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\n"
                             "Proxy-Authorization: Basic eA==\r\nContent-Length: 4\r\n\r\nbody");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response;
  EXPECT_TRUE(response.ends_with("hello from the server")) << response;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Host and port are gone from the request line, and the query has been kept.
  EXPECT_EQ(requests[0].target, "/form?x=1");
  EXPECT_EQ(requests[0].header("Host"), "public.test");
  // The client asked for keep-alive, yet the server must see close.
  EXPECT_EQ(requests[0].header("Connection"), "close");
  EXPECT_EQ(requests[0].header("Proxy-Connection"), "");
  // Credentials meant for the proxy must not travel on to the site. header() gives "" for a header
  // that is absent.
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), "");
}

TEST(GuardedProxy, TunnelsConnectToAnAllowedAnswerAndStopsWithOpenTunnels) {
  HttpTestServer server(answer_with("through the tunnel"));
  const std::string port = std::to_string(server.port());
  ProxyOptions options;
  options.resolve = table_resolver({{"public.test", {ipv4("127.0.0.1", server.port())}}});
  options.allow = rule_allowing_port(server.port());
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();

  // The inner GET is sent through the tunnel after the proxy's 200, so one returned string holds
  // both answers, one behind the other.
  const std::string response =
      ask_proxy(**proxy, "CONNECT public.test:" + port + " HTTP/1.1\r\nHost: public.test:" + port + "\r\n\r\n",
                "GET /inside HTTP/1.1\r\nHost: public.test\r\n\r\n");
  // The match runs across the seam: the proxy's header must end at once and the server's first
  // bytes follow with nothing in between.
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.1 200")) << response;
  EXPECT_TRUE(response.ends_with("through the tunnel")) << response;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/inside");

  // A client that opened a tunnel and went quiet does not keep the proxy
  // from stopping.
  const int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons((*proxy)->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Breaks off before the HTTP version and the blank line, so the proxy is left waiting for the
  // rest of a request that will not come.
  const std::string half = "CONNECT public.test:" + port;
  send(idle, half.data(), half.size(), MSG_NOSIGNAL);
  // Destroys the proxy while that client is still connected. The test gets past this line only if
  // the destructor ends the connection instead of waiting for the client.
  proxy->reset();
  // Ended, with a close or a reset depending on how far the proxy had read.
  char byte;
  EXPECT_LE(recv(idle, &byte, 1, 0), 0);
  close(idle);
}

}  // namespace
}  // namespace vemra::net
