#include "platform/wayland/clipboard_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/png_codec.h"
#include "base/utf8.h"
#include "platform/wayland/data_control.h"

namespace vemra::platform::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// How long write_text()/write_image() wait for the compositor to take the
// selection.
constexpr std::chrono::milliseconds kAnswerTimeout{5000};

constexpr std::array kTextTypes = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

// What a selection offers: each type with its bytes (shared between the
// types and the transfers in progress).
struct Content {
  std::vector<std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>> types;
};

// One reader being sent the content.
struct Transfer {
  int fd = -1;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::size_t sent = 0;
  Clock::time_point stalled_at;  // given up at this time without progress
};

}  // namespace

// The serving thread and everything it uses. The connection is used by that
// thread only; the main thread hands over new content under `mutex`.
struct WaylandClipboardWriter::Server {
  std::unique_ptr<DataControl> control;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable answered;
  bool stopping = false;                    // guarded by mutex
  std::optional<Content> requested;         // guarded by mutex: content to select
  std::uint64_t request_number = 0;         // guarded by mutex
  std::uint64_t answer_number = 0;          // guarded by mutex
  std::expected<void, std::string> answer;  // guarded by mutex

  // The serving thread's own.
  wl_proxy* source = nullptr;
  Content content;
  std::list<Transfer> transfers;
  std::atomic<std::uint64_t> served{0};
  std::atomic<bool> owns{false};

  ~Server() {
    for (Transfer& transfer : transfers) ::close(transfer.fd);
    if (control && source != nullptr) control->destroy_source(source);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // The device's events: other programs' offers are of no use here.
  static void on_data_offer(void* /*data*/, wl_proxy* /*device*/, wl_proxy* /*offer*/) {}
  static void on_selection(void* data, wl_proxy* /*device*/, wl_proxy* offer) {
    if (offer != nullptr) static_cast<Server*>(data)->control->destroy_offer(offer);
  }
  static void on_finished(void* data, wl_proxy* /*device*/) { static_cast<Server*>(data)->owns = false; }
  static constexpr DeviceEvents kDeviceEvents{on_data_offer, on_selection, on_finished, on_selection};

  static void on_send(void* data, wl_proxy* from, const char* mime_type, std::int32_t fd) {
    auto* server = static_cast<Server*>(data);
    if (from != server->source) {
      ::close(fd);
      return;
    }
    for (const auto& [type, bytes] : server->content.types) {
      if (type == mime_type) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        server->transfers.push_back(Transfer{fd, bytes, 0, Clock::now() + kStalledTransfer});
        return;
      }
    }
    ::close(fd);  // a type that was not offered: nothing to send
  }

  static void on_cancelled(void* data, wl_proxy* from) {
    auto* server = static_cast<Server*>(data);
    const bool ours = from == server->source;
    server->control->destroy_source(from);
    if (ours) {
      // Replaced by another program's selection: the content goes (the
      // transfers in progress keep what they send).
      server->source = nullptr;
      server->content = Content{};
      server->owns = false;
    }
  }

  static constexpr SourceEvents kSourceEvents{on_send, on_cancelled};

  // Selects `next` in place of the writer's current content.
  std::expected<void, std::string> select(Content next) {
    wl_proxy* created = control->create_source(&kSourceEvents, this);
    if (created == nullptr) return std::unexpected(std::string("could not make a clipboard source"));
    for (const auto& entry : next.types) control->offer(created, entry.first.c_str());
    control->set_selection(created);
    if (source != nullptr) control->destroy_source(source);
    source = created;
    content = std::move(next);
    owns = true;
    // The compositor has taken it once it answers a round trip (which
    // also dispatches what came meanwhile).
    if (wl_display_roundtrip(control->display()) < 0) {
      return std::unexpected(std::string("the connection to the Wayland compositor was lost"));
    }
    if (!owns) return std::unexpected(std::string("the clipboard was taken over at once"));
    return {};
  }

  // Writes what each reader takes without waiting; finished, failed and
  // stalled transfers are closed.
  void pump(const std::vector<pollfd>& polled) {
    const auto now = Clock::now();
    auto it = transfers.begin();
    std::size_t index = 0;
    while (it != transfers.end()) {
      Transfer& transfer = *it;
      const short revents = index < polled.size() ? polled[index].revents : POLLOUT;
      ++index;
      bool done = false;
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        done = true;
      } else if ((revents & POLLOUT) != 0) {
        while (transfer.sent < transfer.bytes->size()) {
          const std::size_t left = transfer.bytes->size() - transfer.sent;
          const ssize_t wrote =
              ::write(transfer.fd, transfer.bytes->data() + transfer.sent, std::min<std::size_t>(left, 1 << 20));
          if (wrote > 0) {
            transfer.sent += static_cast<std::size_t>(wrote);
            transfer.stalled_at = now + kStalledTransfer;
            continue;
          }
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote < 0 && errno == EAGAIN) break;
          done = true;  // the reader went away (EPIPE) or another error
          break;
        }
        if (transfer.sent >= transfer.bytes->size()) {
          done = true;
          ++served;
        }
      }
      if (!done && now >= transfer.stalled_at) done = true;
      if (done) {
        ::close(transfer.fd);
        it = transfers.erase(it);
      } else {
        ++it;
      }
    }
    // A write to a reader that left raises SIGPIPE, blocked on this thread:
    // take it, so that it does not stay pending.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
  }

  void run() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    wl_display* d = control->display();
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (stopping) return;
        if (requested) {
          Content next = std::move(*requested);
          requested.reset();
          const std::uint64_t number = request_number;
          lock.unlock();
          auto result = select(std::move(next));
          lock.lock();
          answer = std::move(result);
          answer_number = number;
          answered.notify_all();
        }
      }
      bool connected = wl_display_get_error(d) == 0;
      bool reading = false;
      if (connected) {
        // A failed connection leaves its queue as it is: nothing more to read.
        reading = true;
        while (wl_display_prepare_read(d) != 0) {
          if (wl_display_dispatch_pending(d) < 0) {
            reading = false;
            break;
          }
        }
        connected = reading;
        if (reading) wl_display_flush(d);
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_fd, POLLIN, 0});
      fds.push_back({connected ? wl_display_get_fd(d) : -1, POLLIN, 0});
      int timeout = -1;  // nothing to send: no timer at all
      const auto now = Clock::now();
      for (const Transfer& transfer : transfers) {
        fds.push_back({transfer.fd, POLLOUT, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.stalled_at - now).count();
        const int ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (reading) {
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
          if (wl_display_read_events(d) == 0) wl_display_dispatch_pending(d);
        } else {
          wl_display_cancel_read(d);
        }
      }
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
      // Transfers added by this dispatch were not polled: they are tried at once.
      pump(std::vector<pollfd>(fds.begin() + 2, fds.end()));
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  std::expected<void, std::string> request(Content next) {
    std::unique_lock lock(mutex);
    requested = std::move(next);
    const std::uint64_t number = ++request_number;
    wake();
    if (!answered.wait_for(lock, kAnswerTimeout, [&] { return answer_number >= number; })) {
      return std::unexpected(std::string("the Wayland compositor did not take the clipboard in time"));
    }
    return answer;
  }
};

Result<std::unique_ptr<WaylandClipboardWriter>> WaylandClipboardWriter::open() {
  auto server = std::make_unique<Server>();
  auto control = DataControl::open(&Server::kDeviceEvents, server.get());
  if (!control) return std::unexpected(control.error());
  server->control = std::move(*control);
  server->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (server->wake_fd < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  if (wl_display_roundtrip(server->control->display()) < 0) {
    return std::unexpected(std::string("the connection to the Wayland compositor was lost"));
  }
  Server* raw = server.get();
  server->thread = std::thread([raw] {
    try {
      raw->run();
    } catch (...) {
      // Nothing is thrown by the loop but allocation failures; the writer
      // then stops serving rather than ending the program.
    }
  });
  return std::unique_ptr<WaylandClipboardWriter>(new WaylandClipboardWriter(std::move(server)));
}

WaylandClipboardWriter::WaylandClipboardWriter(std::unique_ptr<Server> server) : server_(std::move(server)) {}

WaylandClipboardWriter::~WaylandClipboardWriter() {
  {
    std::lock_guard lock(server_->mutex);
    server_->stopping = true;
  }
  server_->wake();
  if (server_->thread.joinable()) server_->thread.join();
}

std::expected<void, std::string> WaylandClipboardWriter::write_text(std::string_view text) {
  // As on X11: a text that the text types would cut short or garble is
  // refused rather than pasted as something else.
  if (std::memchr(text.data(), 0, text.size()) != nullptr) {
    return std::unexpected(std::string("the text contains a NUL character, which the clipboard cannot carry"));
  }
  if (!vemra::is_valid_utf8(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  Content content;
  for (const char* type : kTextTypes) content.types.emplace_back(type, bytes);
  return server_->request(std::move(content));
}

std::expected<void, std::string> WaylandClipboardWriter::write_image(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("the image is empty"));
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  if (size > image.pixels.size()) {
    return std::unexpected("the image data does not match its size " + std::to_string(image.width) + "x" +
                           std::to_string(image.height));
  }
  std::shared_ptr<const std::vector<std::uint8_t>> png;
  if (!image.png.empty()) {
    png = std::make_shared<const std::vector<std::uint8_t>>(image.png);
  } else {
    auto encoded = vemra::encode_png_rgba(image.width, image.height, image.pixels);
    if (!encoded) return std::unexpected("the image could not be prepared for the clipboard: " + encoded.error());
    png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*encoded));
  }
  Content content;
  content.types.emplace_back("image/png", std::move(png));
  return server_->request(std::move(content));
}

std::uint64_t WaylandClipboardWriter::transfers_served() const { return server_->served; }

bool WaylandClipboardWriter::owns_selection() const { return server_->owns; }

}  // namespace vemra::platform::wayland
