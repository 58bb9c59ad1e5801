// The preview's connection guard, driven as a web engine drives a proxy:
// refused targets are answered without any connection being made, allowed
// ones are relayed to a loopback server. Names are resolved by a table, so
// no test looks anything up in DNS or sends traffic beyond 127.0.0.1. The
// preview's requests carry the run's credential; other local clients, which
// do not know it, are turned away and cannot crowd the preview out.

#include "core/net/guarded_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// Resolves from a table; every other name is unknown. Counts its lookups
// in `lookups` when given.
Resolver table_resolver(std::map<std::string, std::vector<SocketAddress>> names,
                        std::shared_ptr<std::atomic<int>> lookups = nullptr) {
  return [names = std::move(names), lookups](const std::string& host,
                                             std::uint16_t) -> std::expected<std::vector<SocketAddress>, std::string> {
    if (lookups) ++*lookups;
    auto found = names.find(host);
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

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char byte : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(byte);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kDigits[(bits >> count) & 0x3f];
    }
  }
  if (count > 0) out += kDigits[(bits << (6 - count)) & 0x3f];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The header line a client sends with `user` and `password`, as Basic
// authentication encodes them.
std::string basic(std::string_view user, std::string_view password) {
  return "Proxy-Authorization: Basic " + base64(std::string(user) + ":" + std::string(password)) + "\r\n";
}

// The credential the preview's web session answers the proxy with.
std::string preview_credential(const GuardedProxy& proxy) { return basic(kProxyUser, proxy.secret()); }

// `request` with `header_line` after its request line.
std::string with_header(std::string_view request, std::string_view header_line) {
  const std::size_t line_end = request.find("\r\n");
  if (line_end == std::string_view::npos) return std::string(request);
  return std::string(request.substr(0, line_end + 2)) + std::string(header_line) +
         std::string(request.substr(line_end + 2));
}

int connect_to(const GuardedProxy& proxy) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxy.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// What ask_proxy_as_is answers for a connection the proxy turned away at
// its connection cap before reading the request: the kernel then resets
// the connection (the request's bytes were never read), which may reach
// the client before the 503 does.
constexpr std::string_view kResetAtTheCap = "(reset)";

// Sends `request` to the proxy as it is and reads until the proxy closes
// the connection.
std::string ask_proxy_as_is(const GuardedProxy& proxy, std::string_view request, std::string_view then_send = {},
                            bool may_be_turned_away = false) {
  const int fd = connect_to(proxy);
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string received;
  char buffer[4096];
  bool sent_more = then_send.empty();
  while (true) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == ECONNRESET && may_be_turned_away) {
      close(fd);
      return std::string(kResetAtTheCap);
    }
    EXPECT_GE(got, 0) << "the proxy did not close the connection";
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
    if (!sent_more && received.find("\r\n\r\n") != std::string::npos) {
      // The tunnel is open: speak through it.
      send(fd, then_send.data(), then_send.size(), MSG_NOSIGNAL);
      sent_more = true;
    }
  }
  close(fd);
  return received;
}

// The same, as the preview sends it: with the run's credential.
std::string ask_proxy(const GuardedProxy& proxy, std::string_view request, std::string_view then_send = {}) {
  return ask_proxy_as_is(proxy, with_header(request, preview_credential(proxy)), then_send);
}

// What a client sends inside the tunnel a request opens, if it is CONNECT.
std::string through_tunnel(std::string_view request) {
  return request.starts_with("CONNECT ") ? "GET / HTTP/1.1\r\nHost: public.test\r\n\r\n" : "";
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

TEST(GuardedProxy, TurnsAwayRequestsWithoutTheRunsCredentialBeforeLookingAnythingUp) {
  HttpTestServer server(answer_with("served"));
  const std::string port = std::to_string(server.port());
  auto lookups = std::make_shared<std::atomic<int>>(0);
  ProxyOptions options;
  options.resolve = table_resolver({{"public.test", {ipv4("127.0.0.1", server.port())}}}, lookups);
  options.allow = rule_allowing_port(server.port());
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();
  // A second run's guard: its secret is its own.
  auto other = GuardedProxy::start(options);
  ASSERT_TRUE(other) << other.error();
  const std::string& secret = (*proxy)->secret();
  ASSERT_NE(secret, (*other)->secret());

  std::string almost = secret;
  almost.back() = almost.back() == '0' ? '1' : '0';
  const std::vector<std::string> credentials = {
      "",
      basic(kProxyUser, ""),
      basic(kProxyUser, almost),
      basic(kProxyUser, secret.substr(0, secret.size() - 1)),
      basic(kProxyUser, secret + "0"),
      basic("someone", secret),
      basic(kProxyUser, (*other)->secret()),
      "Proxy-Authorization: Bearer " + base64(std::string(kProxyUser) + ":" + secret) + "\r\n",
      "Proxy-Authorization: Basic\r\n",
      // Sent to the site, not to the proxy.
      "Authorization: Basic " + base64(std::string(kProxyUser) + ":" + secret) + "\r\n",
  };
  const std::vector<std::string> requests = {
      "CONNECT public.test:" + port + " HTTP/1.1\r\nHost: public.test:" + port + "\r\n\r\n",
      "GET http://public.test:" + port + "/ HTTP/1.1\r\nHost: public.test\r\n\r\n",
      "garbage\r\n\r\n",
  };
  for (const std::string& request : requests) {
    for (const std::string& credential : credentials) {
      SCOPED_TRACE(request + credential);
      const std::string response = ask_proxy_as_is(**proxy, with_header(request, credential));
      EXPECT_TRUE(response.starts_with("HTTP/1.1 407 ")) << response;
      EXPECT_NE(response.find("\r\nProxy-Authenticate: Basic realm=\""), std::string::npos) << response;
      EXPECT_EQ(response.find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(lookups->load(), 0);
  EXPECT_EQ(server.connection_count(), 0);

  // The same requests with the credential are served, both forms.
  for (const std::string& request : {requests[0], requests[1]}) {
    SCOPED_TRACE(request);
    const std::string response = ask_proxy(**proxy, request, through_tunnel(request));
    EXPECT_NE(response.find("HTTP/1.1 200 "), std::string::npos) << response;
    EXPECT_TRUE(response.ends_with("served")) << response;
  }
  EXPECT_EQ(server.connection_count(), 2);
}

TEST(GuardedProxy, IdleClientsWithoutTheCredentialDoNotCrowdOutThePreview) {
  HttpTestServer server(answer_with("still served"));
  const std::string port = std::to_string(server.port());
  ProxyOptions options;  // the limits as the program runs them
  options.resolve = table_resolver({{"public.test", {ipv4("127.0.0.1", server.port())}}});
  options.allow = rule_allowing_port(server.port());
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();

  // More idle sockets than the proxy serves connections, some with half a
  // request, held open by a client that does not know the secret.
  std::vector<int> idle;
  for (std::size_t i = 0; i < options.max_connections + 8; ++i) {
    idle.push_back(connect_to(**proxy));
    if (i % 2 == 0) send(idle.back(), "CONNECT public.test:", 20, MSG_NOSIGNAL);
  }
  const std::vector<std::string> requests = {
      "CONNECT public.test:" + port + " HTTP/1.1\r\n\r\n",
      "GET http://public.test:" + port + "/ HTTP/1.1\r\nHost: public.test\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    const std::string response = ask_proxy(**proxy, request, through_tunnel(request));
    EXPECT_NE(response.find("HTTP/1.1 200 "), std::string::npos) << response;
    EXPECT_TRUE(response.ends_with("still served")) << response;
  }
  for (int fd : idle) close(fd);
}

TEST(GuardedProxy, ClosesAConnectionThatSendsNoRequestHeadInTime) {
  HttpTestServer server(answer_with("in time"));
  ProxyOptions options;
  options.resolve = table_resolver({{"public.test", {ipv4("127.0.0.1", server.port())}}});
  options.allow = rule_allowing_port(server.port());
  options.head_timeout = std::chrono::milliseconds(200);
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();

  for (std::string_view sent : {std::string_view(), std::string_view("CONNECT public.test:80 HTTP/1.1\r\n")}) {
    SCOPED_TRACE(sent);
    const int fd = connect_to(**proxy);
    send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    // Closed by the proxy, with no answer; the receive timeout is only a
    // backstop far beyond the head timeout.
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
  }
  EXPECT_EQ(server.connection_count(), 0);
  const std::string response =
      ask_proxy(**proxy, "GET http://public.test:" + std::to_string(server.port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(response.ends_with("in time")) << response;
}

TEST(GuardedProxy, KeepsConnectionsWithAndWithoutTheCredentialWithinLimitsOfTheirOwn) {
  HttpTestServer server(answer_with("within the limit"));
  const std::string port = std::to_string(server.port());
  ProxyOptions options;
  options.resolve = table_resolver({{"public.test", {ipv4("127.0.0.1", server.port())}}});
  options.allow = rule_allowing_port(server.port());
  options.max_connections = 1;
  options.max_unauthenticated = 2;
  auto proxy = GuardedProxy::start(options);
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string get = "GET http://public.test:" + port + "/ HTTP/1.1\r\nHost: public.test\r\n\r\n";

  // The one served connection: a tunnel the preview keeps open.
  const int tunnel = connect_to(**proxy);
  const std::string connect =
      with_header("CONNECT public.test:" + port + " HTTP/1.1\r\n\r\n", preview_credential(**proxy));
  send(tunnel, connect.data(), connect.size(), MSG_NOSIGNAL);
  std::string established;
  char buffer[256];
  while (established.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = recv(tunnel, buffer, sizeof(buffer), 0);
    ASSERT_GT(got, 0);
    established.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_TRUE(established.starts_with("HTTP/1.1 200 ")) << established;

  // One more with the credential is too many; without it, it is turned
  // away as before, and does not count against the preview's connections.
  EXPECT_TRUE(ask_proxy(**proxy, get).starts_with("HTTP/1.1 503 "));
  EXPECT_TRUE(ask_proxy_as_is(**proxy, get).starts_with("HTTP/1.1 407 "));

  // Connections still to send a head: a third makes the oldest give way,
  // long before its head timeout.
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(connect_to(**proxy));
  char byte;
  EXPECT_EQ(recv(waiting[0], &byte, 1, 0), 0);

  // The tunnel closed, its place is free again (once the threads of the
  // connections given up have ended; until then a new one may be turned
  // away at the cap).
  close(tunnel);
  const std::string with_credential = with_header(get, preview_credential(**proxy));
  auto ask = [&] { return ask_proxy_as_is(**proxy, with_credential, {}, /*may_be_turned_away=*/true); };
  std::string response = ask();
  while (response.starts_with("HTTP/1.1 503 ") || response == kResetAtTheCap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    response = ask();
  }
  EXPECT_TRUE(response.ends_with("within the limit")) << response;
  for (int fd : waiting) close(fd);
}

}  // namespace
}  // namespace vemra::net
