#include "core/net/guarded_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/thread_name.h"
#include "core/net/proxy_http.h"
#include "core/url/public_url.h"

namespace vemra::net {

using proxy_http::forwarded_request;
using proxy_http::parse_authority;
using proxy_http::Target;

namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kRelayBufferBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void answer(int fd, int status, std::string_view reason, std::string_view body, std::string_view extra_headers = {}) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
                         std::string(extra_headers) +
                         "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + std::string(body);
  (void)write_all(fd, response);
}

// Judges the host as written by the public-address rule. Answers the host
// in its canonical form (an IPv4 address written as one number or in hex
// becomes dotted decimal, a name is lower-cased and IDNA-encoded), or the
// rule's message when it refuses.
std::expected<std::string, std::string> judge_as_written(const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  const std::string probe = "http://" + (v6 ? "[" + host + "]" : host) + "/";
  auto judged = url::validate_public_url(probe, /*https_only=*/false);
  if (!judged) return std::unexpected(judged.error());
  std::string canonical = judged->hostname();
  if (canonical.size() >= 2 && canonical.front() == '[' && canonical.back() == ']') {
    canonical = canonical.substr(1, canonical.size() - 2);
  }
  return canonical;
}

std::optional<SocketAddress> address_literal(const std::string& host, std::uint16_t port) {
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<SocketAddress>, std::string> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) return std::unexpected(std::string("Cannot resolve ") + host + ": " + gai_strerror(status));
  std::vector<SocketAddress> addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

std::expected<std::unique_ptr<GuardedProxy>, std::string> GuardedProxy::start(ProxyOptions options) {
  if (!options.resolve) options.resolve = system_resolve;
  if (!options.allow) {
    options.allow = [](const sockaddr* address, socklen_t length) {
      return !url::is_blocked_sockaddr(address, length);
    };
  }
  std::unique_ptr<GuardedProxy> proxy(new GuardedProxy(std::move(options)));
  auto secret = proxy_http::random_secret();
  if (!secret) return std::unexpected("Cannot start the preview's connection guard: " + secret.error());
  proxy->secret_ = std::move(*secret);
  proxy->authorization_ = proxy_http::base64(std::string(kProxyUser) + ":" + proxy->secret_);
  proxy->wake_fd_ = eventfd(0, EFD_CLOEXEC);
  proxy->listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (proxy->wake_fd_ < 0 || proxy->listen_fd_ < 0) {
    return std::unexpected(std::string("Cannot start the preview's connection guard: ") + std::strerror(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(proxy->listen_fd_, 64) != 0 ||
      getsockname(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(std::string("Cannot start the preview's connection guard: ") + std::strerror(errno));
  }
  proxy->port_ = ntohs(address.sin_port);
  proxy->accept_thread_ = std::thread([raw = proxy.get()] {
    set_current_thread_name("vemra-guard");
    raw->accept_loop();
  });
  return proxy;
}

GuardedProxy::GuardedProxy(ProxyOptions options) : options_(std::move(options)) {}

GuardedProxy::~GuardedProxy() {
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Blocked reads and writes return once their socket is shut down.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    connections.splice(connections.end(), connections_);
  }
  for (Connection& connection : connections) {
    if (connection.thread.joinable()) connection.thread.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::string GuardedProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool GuardedProxy::authorized(std::string_view header_block) const {
  return proxy_http::carries_credential(header_block, authorization_);
}

bool GuardedProxy::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool GuardedProxy::track(int fd) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  open_fds_.insert(fd);
  return true;
}

void GuardedProxy::untrack_and_close(int fd) {
  if (fd < 0) return;
  {
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
  }
  ::close(fd);
}

void GuardedProxy::reap_finished() {
  std::list<Connection> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& connection : done) connection.thread.join();
}

void GuardedProxy::accept_loop() {
  std::array<pollfd, 2> fds{pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    reap_finished();
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(client);
      return;
    }
    // Threads of dropped connections end as soon as they see their socket
    // shut down; this bounds them while a flood outpaces that.
    if (connections_.size() >= options_.max_connections + 2 * options_.max_unauthenticated) {
      answer(client, 503, "Service Unavailable", "Too many connections");
      ::close(client);
      continue;
    }
    // Connections still to send their head are listed oldest first; the
    // one that has waited longest makes room.
    std::size_t waiting = 0;
    Connection* oldest = nullptr;
    for (Connection& connection : connections_) {
      if (connection.stage != Stage::kHead || connection.fd < 0) continue;
      ++waiting;
      if (oldest == nullptr) oldest = &connection;
    }
    if (waiting >= options_.max_unauthenticated && oldest != nullptr) {
      ::shutdown(oldest->fd, SHUT_RDWR);
      oldest->stage = Stage::kDropped;
    }
    open_fds_.insert(client);
    Connection& connection = connections_.emplace_back();
    connection.fd = client;
    connection.thread = std::thread([this, client, &connection] {
      serve(connection, client);
      {
        std::lock_guard done(mutex_);
        open_fds_.erase(client);
        connection.fd = -1;
      }
      ::close(client);
      std::lock_guard done(mutex_);
      connection.finished = true;
    });
  }
}

bool GuardedProxy::admit(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.stage != Stage::kHead) return false;
  const auto served = std::count_if(connections_.begin(), connections_.end(),
                                    [](const Connection& c) { return c.stage == Stage::kServed; });
  if (static_cast<std::size_t>(served) >= options_.max_connections) return false;
  connection.stage = Stage::kServed;
  return true;
}

namespace {

// Reads up to the blank line that ends a request's head; what was read
// past it stays in `head` after the returned length.
std::optional<std::size_t> read_head(int fd, int wake_fd, std::string& head, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::array<char, 4096> buffer{};
  while (head.size() < kMaxHeadBytes) {
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    const std::size_t searched_from = head.size() >= 3 ? head.size() - 3 : 0;
    head.append(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t end = head.find("\r\n\r\n", searched_from);
    if (end != std::string::npos) return end + 4;
  }
  return std::nullopt;
}

int connect_with_timeout(const SocketAddress& address, int wake_fd, std::chrono::milliseconds timeout) {
  const int fd = ::socket(address.get()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address.get(), address.length) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    const auto deadline = Clock::now() + timeout;
    while (true) {
      std::array<pollfd, 2> fds{pollfd{fd, POLLOUT, 0}, pollfd{wake_fd, POLLIN, 0}};
      const int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
      if (ready < 0 && errno == EINTR) continue;
      int error = 0;
      socklen_t length = sizeof(error);
      if (ready <= 0 || (fds[1].revents & POLLIN) != 0 ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return -1;
      }
      break;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Copies bytes both ways until both sides have finished sending, either
// side fails, nothing moves for `idle`, or the proxy stops.
void relay(int a, int b, int wake_fd, std::chrono::milliseconds idle) {
  std::vector<char> buffer(kRelayBufferBytes);
  bool a_open = true;
  bool b_open = true;
  while (a_open || b_open) {
    std::array<pollfd, 3> fds{pollfd{a_open ? a : -1, POLLIN, 0}, pollfd{b_open ? b : -1, POLLIN, 0},
                              pollfd{wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(idle.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[2].revents & POLLIN) != 0) return;
    for (std::size_t side = 0; side < 2; ++side) {
      if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int from = side == 0 ? a : b;
      const int to = side == 0 ? b : a;
      const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;
      if (got == 0) {
        // That side has finished sending; pass the end on and keep
        // relaying the other way.
        ::shutdown(to, SHUT_WR);
        (side == 0 ? a_open : b_open) = false;
        continue;
      }
      if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
    }
  }
}

}  // namespace

void GuardedProxy::serve(Connection& connection, int client) {
  std::string head;
  auto head_end = read_head(client, wake_fd_, head, options_.head_timeout);
  if (!head_end) {
    if (!head.empty() && head.size() >= kMaxHeadBytes) answer(client, 431, "Request Header Fields Too Large", "");
    return;
  }
  const std::string_view head_view(head);
  const std::size_t line_end = head_view.find("\r\n");
  // Nothing of a request without the run's credential is looked at further:
  // no name is resolved and nothing is connected to.
  if (!authorized(head_view.substr(line_end + 2, *head_end - (line_end + 2)))) {
    answer(client, 407, "Proxy Authentication Required", "Proxy authentication required",
           "Proxy-Authenticate: Basic realm=\"vemra preview\"\r\n");
    return;
  }
  if (!admit(connection)) {
    answer(client, 503, "Service Unavailable", "Too many connections");
    return;
  }
  const std::string_view request_line = head_view.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space == std::string_view::npos ? 0 : first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    answer(client, 400, "Bad Request", "Malformed request");
    return;
  }
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view target_text = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = request_line.substr(second_space + 1);
  if (!version.starts_with("HTTP/1.")) {
    answer(client, 400, "Bad Request", "Malformed request");
    return;
  }

  std::optional<Target> target;
  if (method == "CONNECT") {
    target = parse_authority(target_text);
    // Bytes a client sent before the tunnel was answered belong to it.
    if (target) target->first_bytes = head.substr(*head_end);
  } else {
    const std::string_view headers = head_view.substr(line_end + 2, *head_end - (line_end + 2));
    target = forwarded_request(method, target_text, version, headers);
    if (target) target->first_bytes += head.substr(*head_end);
  }
  if (!target) {
    answer(client, 400, "Bad Request", "Only CONNECT and absolute http:// requests are served");
    return;
  }
  auto host = judge_as_written(target->host);
  if (!host) {
    answer(client, 403, "Forbidden", host.error());
    return;
  }
  target->host = std::move(*host);

  std::vector<SocketAddress> candidates;
  if (auto literal = address_literal(target->host, target->port)) {
    candidates.push_back(*literal);
  } else {
    auto resolved = options_.resolve(target->host, target->port);
    if (!resolved) {
      answer(client, 502, "Bad Gateway", resolved.error());
      return;
    }
    candidates = std::move(*resolved);
  }
  std::erase_if(candidates, [&](const SocketAddress& a) { return !options_.allow(a.get(), a.length); });
  if (candidates.empty()) {
    answer(client, 403, "Forbidden", kBlockedAnswers);
    return;
  }

  int server = -1;
  for (const SocketAddress& candidate : candidates) {
    server = connect_with_timeout(candidate, wake_fd_, options_.connect_timeout);
    if (server >= 0) break;
    if (stopping()) return;
  }
  if (server < 0) {
    answer(client, 502, "Bad Gateway", "Cannot connect to " + target->host);
    return;
  }
  if (!track(server)) {
    ::close(server);
    return;
  }
  bool started = true;
  if (target->tunnel) started = write_all(client, "HTTP/1.1 200 Connection Established\r\n\r\n");
  if (started && !target->first_bytes.empty()) started = write_all(server, target->first_bytes);
  if (started) relay(client, server, wake_fd_, options_.idle_timeout);
  untrack_and_close(server);
}

}  // namespace vemra::net
