#pragma once

// A forward HTTP proxy on a loopback port that the preview window's web
// session connects through, so that every connection a previewed page makes
// (the page itself, its images and scripts, its sockets) passes the
// public-address rule of core/url/public_url.h:
//   1. the host as the page wrote it is judged (local names such as
//      "localhost", "*.localhost" and "*.local", blocked address literals);
//   2. a name is resolved here and every answer is judged;
//   3. only an allowed answer is connected to.
// The proxy connects to the very address it judged, so a name that answers
// differently on a second lookup cannot slip past the rule.
//
// Two request forms are served: CONNECT host:port (https and secure
// sockets, relayed as an opaque tunnel) and an absolute-form request for an
// http:// URL (forwarded in origin form with "Connection: close", so one
// proxy connection never carries requests for two hosts). A request
// without the run's credential is answered 407; a refused one 403 with the
// rule's message as its body; an unresolvable or unreachable host 502; a
// malformed request 400; too many connections 503.
//
// Only the preview's own web session may use the proxy: every run makes a
// secret of its own (32 bytes from the kernel's random source), the
// password of the credential kProxyUser:secret(). A request whose head
// lacks "Proxy-Authorization: Basic" with that credential is answered 407
// with a Basic challenge and closed, before anything is resolved or
// connected to; the preview's web view answers the challenge with the
// credential, and its session sends it with every request from then on.
// Nothing else on the machine knows the secret, so other local accounts
// cannot send traffic out under this user's network identity. The secret
// is compared in constant time and never appears in an answer or an error
// text. It is not put in url() either: an engine that takes a proxy
// address's userinfo as the credential may also take the address for the
// page's own.
//
// Limits, kept apart for connections that have not yet proved the secret
// and for those that have, so that sockets anyone on the machine can open
// never use up what the preview needs:
//   - a connection has head_timeout to send its first request's head, and
//     at most max_unauthenticated connections wait for a head at once: a
//     new one makes room by closing the one that has waited longest (the
//     engine sends its head at once, so its connections do not wait);
//   - at most max_connections authenticated connections are served at once;
//     one more is answered 503;
//   - a relay with no traffic either way for idle_timeout is closed.
//
// Thread rules: start() and the destructor on the owning thread; port(),
// url() and secret() on any thread. Each accepted connection is served on
// a thread of its own; the destructor ends every connection and joins
// every thread.
// mutex_ guards the connection list (with each connection's stage and
// socket) and the open descriptors.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vemra::net {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Resolves a host name (never an address literal: the proxy parses those
// itself) to the addresses it may connect to, in order of preference.
using Resolver =
    std::function<std::expected<std::vector<SocketAddress>, std::string>(const std::string& host, std::uint16_t port)>;
// Whether an address may be connected to.
using AddressRule = std::function<bool(const sockaddr*, socklen_t)>;

// The system's resolver (getaddrinfo, any family).
std::expected<std::vector<SocketAddress>, std::string> system_resolve(const std::string& host, std::uint16_t port);

struct ProxyOptions {
  Resolver resolve;   // empty: the system's resolver (getaddrinfo)
  AddressRule allow;  // empty: every address the public-address rule does not block
  std::chrono::milliseconds connect_timeout{10'000};
  // For a new connection to send its request's head. The engine sends it
  // right after connecting; only a stalled or foreign client waits.
  std::chrono::milliseconds head_timeout{5'000};
  // A relay with no traffic either way. A minute is what the web engine's
  // HTTP stack keeps an idle connection open for (libsoup's default), so a
  // tunnel the engine may still reuse is not cut under it, while a stalled
  // one gives its place back within a minute rather than five.
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_connections = 64;     // authenticated connections served at once
  std::size_t max_unauthenticated = 8;  // connections waiting to send their head
};

// The user name of the proxy's credential; the password is the run's secret.
inline constexpr std::string_view kProxyUser = "vemra";

// The body of a 403 answer for a host that the rule refuses after
// resolving it (all its answers are blocked).
inline constexpr std::string_view kBlockedAnswers = "Blocked: the name resolves only to private addresses";

class GuardedProxy {
 public:
  // Listens on 127.0.0.1 on a port of the system's choosing.
  static std::expected<std::unique_ptr<GuardedProxy>, std::string> start(ProxyOptions options = {});
  ~GuardedProxy();
  GuardedProxy(const GuardedProxy&) = delete;
  GuardedProxy& operator=(const GuardedProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", the form web engines' proxy settings take.
  std::string url() const;
  // The password of the proxy's credential, for the preview's web session
  // only: never log it or put it in a message.
  const std::string& secret() const { return secret_; }

 private:
  explicit GuardedProxy(ProxyOptions options);
  void accept_loop();
  struct Connection;
  void serve(Connection& connection, int client);
  // Moves a connection whose head proved the secret to the served stage;
  // false when max_connections are already served.
  bool admit(Connection& connection);
  // Whether a request head carries the run's credential.
  bool authorized(std::string_view header_block) const;
  void reap_finished();
  // Registers a descriptor so the destructor can shut it down; false once
  // stopping (the caller then closes it).
  bool track(int fd);
  void untrack_and_close(int fd);
  bool stopping() const;

  ProxyOptions options_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd, readable once the proxy stops
  std::uint16_t port_ = 0;
  std::string secret_;         // hex; set by start(), then only read
  std::string authorization_;  // base64 of "vemra:<secret>", as Basic sends it
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  bool stopping_ = false;  // guarded by mutex_
  enum class Stage { kHead, kServed, kDropped };
  struct Connection {
    std::thread thread;
    int fd = -1;  // the client's socket while it is open
    Stage stage = Stage::kHead;
    bool finished = false;
  };
  std::list<Connection> connections_;  // guarded by mutex_; a list keeps each element in place
  std::set<int> open_fds_;             // guarded by mutex_
};

}  // namespace vemra::net
