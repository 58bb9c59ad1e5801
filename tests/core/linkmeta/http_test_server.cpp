/*
 * Runs a scripted HTTP server on loopback, using one accept thread and one thread per connection.
 * An accepted connection is read up to the end of its headers, parsed, recorded and then handed to
 * the handler, which writes raw bytes through HttpConnection. The threads share stopping_, which
 * is polled between short waits and also signalled through a condition variable, so that stop()
 * can end them quickly. Descriptors are closed only in stop(), after the threads that use them
 * have been joined.
 */
#include "core/linkmeta/http_test_server.h"

#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netdb.h>

#include <cerrno>
#include <stdexcept>

namespace vemra::linkmeta::test {

namespace {

// Upper bound on one wait in poll, and so roughly on how late a polling thread notices that the
// server is stopping.
constexpr int kPollMs = 50;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// `head` may run on past the blank line; parsing stops there. For "GET /a HTTP/1.1" the spaces are
// at 3 and 6, so the target is the two characters from index 4.
HttpRequest parse_request(std::string_view head) {
  HttpRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  request.method = std::string(request_line.substr(0, first_space));
  if (first_space != std::string_view::npos) {
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  }
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ci(key, name)) return value;
  }
  return {};
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stopping()) return false;
    pollfd pfd{fd_, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll goes back to the top, where stopping() is checked again.
    if (ready <= 0) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the whole test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // Counts bytes the kernel took, which may be more than the peer has read. A send can be
    // partial, hence the loop.
    bytes_sent_ += static_cast<std::uint64_t>(sent);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool HttpConnection::pause(std::chrono::milliseconds duration) { return server_.wait_until_stopping(duration); }

HttpTestServer::HttpTestServer(Handler handler, std::chrono::seconds lifetime)
    : handler_(std::move(handler)), deadline_(std::chrono::steady_clock::now() + lifetime) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, and getsockname below reads it back for port().
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses the listening socket and the deadline at once.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop() {
  {
    // The flag changes under the mutex so that a thread in wait_until_stopping cannot miss the
    // notification between testing the flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  // Joined before the list is taken, so no connection can be added afterwards and left unjoined.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::pair<std::thread, int>> connections;
  {
    std::lock_guard lock(mutex_);
    // The joins below run without the mutex, because a connection thread may still need it to
    // record its request; holding it would deadlock.
    connections.swap(connections_);
  }
  // The shutdown comes before the join because it wakes a thread blocked in a send or recv, which
  // cannot look at the flag.
  for (auto& [thread, fd] : connections) {
    ::shutdown(fd, SHUT_RDWR);
    thread.join();
    ::close(fd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Together with the joinable() test and the emptied list, this makes a second stop() do
    // nothing, as when the destructor follows an explicit call.
    listen_fd_ = -1;
  }
}

std::vector<HttpRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpTestServer::wait_until_stopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stop_signal_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void HttpTestServer::accept_loop() {
  while (!stopping()) {
    if (std::chrono::steady_clock::now() > deadline_) {
      // Lifetime over: stop by ourselves, even if the test never does.
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      stop_signal_.notify_all();
      return;
    }
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, kPollMs) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted on accept, before any byte is read, so even a client that connects and sends nothing
    // shows up.
    ++connections_accepted_;
    std::lock_guard lock(mutex_);
    connections_.emplace_back(std::thread([this, fd] { serve(fd); }), fd);
  }
}

void HttpTestServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line after the headers, or until 64 KiB have come without one; what has
  // arrived is then parsed anyway.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    if (stopping()) return;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kPollMs);
    if (ready <= 0) continue;
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received <= 0) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(received));
  }
  HttpRequest request = parse_request(head);
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a client that has its response can rely on the request
    // being listed.
    requests_.push_back(request);
  }
  HttpConnection connection(*this, fd);
  handler_(request, connection);
  // The descriptor is closed by stop(), after this thread has been joined.
  ::shutdown(fd, SHUT_RDWR);
}

std::string HttpTestServer::response(int status, std::string_view body,
                                     std::vector<std::pair<std::string, std::string>> headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  // A caller that passes either header sets the framing itself, and no second length is added.
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    if (equal_ci(name, "content-length") || equal_ci(name, "transfer-encoding")) has_length = true;
    text += name + ": " + value + "\r\n";
  }
  if (!has_length) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  return text;
}

std::string HttpTestServer::chunk(std::string_view data) {
  char size[32];
  // The size is hexadecimal: 65536 bytes give "10000", and empty data gives "0\r\n\r\n", which
  // ends the body.
  const int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string text(size, static_cast<std::size_t>(length));
  text += data;
  text += "\r\n";
  return text;
}

std::vector<std::string> loopback_names() {
  std::vector<std::string> names;
  char hostname[256] = {};
  // One byte less than the buffer, which starts zeroed, so the name is terminated even if it was
  // cut.
  if (::gethostname(hostname, sizeof hostname - 1) == 0 && hostname[0] != '\0') {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostname, nullptr, &hints, &found) == 0) {
      bool loopback = found != nullptr;
      for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) loopback = false;
      }
      ::freeaddrinfo(found);
      if (loopback) names.emplace_back(hostname);
    }
  }
  return names;
}

}  // namespace vemra::linkmeta::test
