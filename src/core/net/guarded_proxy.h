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
// proxy connection never carries requests for two hosts). A refused request
// is answered 403 with the rule's message as its body; an unresolvable or
// unreachable host 502; a malformed request 400; too many connections 503.
//
// Thread rules: start() and the destructor on the owning thread; port() and
// url() on any thread. Each accepted connection is served on a thread of its
// own; the destructor ends every connection and joins every thread.
// mutex_ guards the connection list and the open descriptors.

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
  std::chrono::milliseconds request_timeout{30'000};  // to read a request's head
  std::chrono::milliseconds idle_timeout{300'000};    // a relay with no traffic either way
  std::size_t max_connections = 64;
};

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

 private:
  explicit GuardedProxy(ProxyOptions options);
  void accept_loop();
  void serve(int client);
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
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  bool stopping_ = false;  // guarded by mutex_
  struct Connection {
    std::thread thread;
    bool finished = false;
  };
  std::list<Connection> connections_;  // guarded by mutex_; a list keeps each element in place
  std::set<int> open_fds_;             // guarded by mutex_
};

}  // namespace vemra::net
