#pragma once

// A small HTTP/1.1 server for the fetcher's tests. It listens on 127.0.0.1 on
// a port of the system's choosing, serves each connection on its own thread
// through a scripted handler, counts connections and records requests. Every
// connection is closed after one response. The server stops when it is
// destroyed, or by itself after its lifetime has passed.
//
// Thread rules: the constructing thread calls every public method; the
// handler runs on the server's connection threads. mutex_ guards requests_
// and connections_.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vemra::linkmeta::test {

struct HttpRequest {
  std::string method;
  std::string target;  // e.g. "/page?x=1"
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header with that name (ASCII case-insensitive), or "".
  std::string header(std::string_view name) const;
};

class HttpTestServer;

// One accepted connection, as the handler sees it.
class HttpConnection {
 public:
  // Writes all of `bytes`; false when the peer has gone or the server stops.
  bool send(std::string_view bytes);
  // Waits for `duration`; false when the server stops meanwhile.
  bool pause(std::chrono::milliseconds duration);
  std::uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  friend class HttpTestServer;
  HttpConnection(HttpTestServer& server, int fd) : server_(server), fd_(fd) {}
  HttpTestServer& server_;
  int fd_;
  std::uint64_t bytes_sent_ = 0;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit HttpTestServer(Handler handler, std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int connection_count() const { return connections_accepted_.load(); }
  std::vector<HttpRequest> requests() const;
  // Stops accepting, ends open connections and joins every thread.
  void stop();

  // A complete response with Content-Length and "Connection: close".
  static std::string response(int status, std::string_view body,
                              std::vector<std::pair<std::string, std::string>> headers = {});
  // One chunk of a chunked body ("" gives the last chunk).
  static std::string chunk(std::string_view data);

 private:
  friend class HttpConnection;
  void accept_loop();
  void serve(int fd);
  bool stopping() const { return stopping_.load(); }
  bool wait_until_stopping(std::chrono::milliseconds duration);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_accepted_{0};
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;                   // with mutex_
  std::vector<HttpRequest> requests_;                     // guarded by mutex_
  std::vector<std::pair<std::thread, int>> connections_;  // guarded by mutex_
};

// Host names that resolve to loopback through the system, without any test
// option: this machine's own name when the hosts file maps it there.
std::vector<std::string> loopback_names();

}  // namespace vemra::linkmeta::test
