#include "platform/wayland/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/free_memory.h"
#include "base/png_codec.h"
#include "base/utf8.h"
#include "platform/clipboard_content.h"
#include "platform/linux/gtk/image_decode.h"
#include "platform/wayland/data_control.h"

namespace vemra::platform::wayland {

namespace {

using Clock = std::chrono::steady_clock;
using namespace clipboard_content;

using linux_x11::decode_image;
using linux_x11::decode_png;
using linux_x11::gdk_pixbuf_reads;
using linux_x11::too_large;

constexpr const char* kConnectionLost = "the connection to the Wayland compositor was lost";

constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
constexpr const char* kPng = "image/png";

std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// An offer the compositor introduced, with the MIME types it announced.
struct Offer {
  wl_proxy* proxy = nullptr;
  std::vector<std::string> types;

  bool offers(std::string_view type) const { return std::find(types.begin(), types.end(), type) != types.end(); }
};

// A descriptor closed when it goes out of scope.
// Prepares to read the display's events, handling those already queued;
// false when the connection has failed (its queue then stays as it is).
bool prepare_read(wl_display* display) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

// The reading side: the connection with its device, the offers, and the
// answers kept for the current selection. Used under the WaylandClipboard's
// mutex.
struct WaylandClipboard::Reader {
  std::unique_ptr<DataControl> control;
  ClipboardLimits limits;

  // Introduced by data_offer, not yet named by a selection event.
  std::vector<std::unique_ptr<Offer>> introduced;
  std::unique_ptr<Offer> current;  // the clipboard's offer, or none
  bool finished = false;           // the device is gone (its seat was removed)
  bool lost = false;               // the connection failed (noted once)

  std::uint64_t generation = 1;  // bumped by every selection event
  bool woken = false;            // a selection arrived since the last wait
  std::uint64_t transfers = 0;
  std::uint64_t wakeups = 0;
  std::uint64_t stuck_generation = 0;  // a transfer of that generation timed out

  std::uint64_t secret_generation = 0;
  bool secret = false;
  Cached<std::string> text;
  Cached<RgbaImage> image;
  Cached<PngImage> png_image;

  ~Reader() {
    if (control == nullptr) return;
    for (auto& offer : introduced) control->destroy_offer(offer->proxy);
    if (current) control->destroy_offer(current->proxy);
  }

  wl_display* display() const { return control->display(); }
  bool connected() const { return wl_display_get_error(display()) == 0; }

  // The listeners of the device and of its offers.
  static void on_data_offer(void* data, wl_proxy* /*device*/, wl_proxy* proxy) {
    auto* reader = static_cast<Reader*>(data);
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    reader->control->listen_to_offer(proxy, &kOfferEvents, offer.get());
    reader->introduced.push_back(std::move(offer));
  }

  static void on_offer_type(void* data, wl_proxy* /*proxy*/, const char* mime_type) {
    auto* offer = static_cast<Offer*>(data);
    // A hostile source could announce types without end; a few hundred is
    // far more than any real one offers.
    if (offer->types.size() < 512) offer->types.emplace_back(mime_type);
  }

  // The introduced offer with that proxy, taken out of the list.
  std::unique_ptr<Offer> take_introduced(wl_proxy* proxy) {
    for (auto it = introduced.begin(); it != introduced.end(); ++it) {
      if ((*it)->proxy == proxy) {
        std::unique_ptr<Offer> offer = std::move(*it);
        introduced.erase(it);
        return offer;
      }
    }
    return nullptr;
  }

  static void on_selection(void* data, wl_proxy* /*device*/, wl_proxy* proxy) {
    auto* reader = static_cast<Reader*>(data);
    if (reader->current) reader->control->destroy_offer(reader->current->proxy);
    reader->current = proxy != nullptr ? reader->take_introduced(proxy) : nullptr;
    ++reader->generation;
    reader->woken = true;
  }

  static void on_primary_selection(void* data, wl_proxy* /*device*/, wl_proxy* proxy) {
    // Not recorded: its offer is let go at once.
    auto* reader = static_cast<Reader*>(data);
    if (proxy == nullptr) return;
    if (auto offer = reader->take_introduced(proxy)) reader->control->destroy_offer(offer->proxy);
  }

  static void on_finished(void* data, wl_proxy* /*device*/) {
    auto* reader = static_cast<Reader*>(data);
    reader->finished = true;
    reader->woken = true;
  }

  static constexpr DeviceEvents kDeviceEvents{on_data_offer, on_selection, on_finished, on_primary_selection};
  static constexpr OfferEvents kOfferEvents{on_offer_type};

  // A failed connection is a change of the clipboard, once: what it held
  // is gone with the compositor, and the reads say so from then on.
  void note_if_lost() {
    if (lost || connected()) return;
    lost = true;
    for (auto& offer : introduced) control->destroy_offer(offer->proxy);
    introduced.clear();
    if (current) control->destroy_offer(current->proxy);
    current.reset();
    ++generation;
    woken = true;
  }

  // Handles every event already received, without waiting for more.
  void drain() {
    wl_display* d = display();
    if (!connected() || !prepare_read(d)) {
      note_if_lost();
      return;
    }
    wl_display_flush(d);
    pollfd fd{wl_display_get_fd(d), POLLIN, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) {
      wl_display_read_events(d);
    } else {
      wl_display_cancel_read(d);
    }
    wl_display_dispatch_pending(d);
    note_if_lost();
  }

  // Called at the start of every read: the answers of an earlier selection
  // go now, not when the same kind is read again.
  void begin_read() {
    drain();
    if (text.generation != generation) text.reset();
    if (image.generation != generation) image.reset();
    if (png_image.generation != generation) png_image.reset();
  }

  void release_content() {
    text.reset();
    image.reset();
    png_image.reset();
  }

  std::size_t kept_content_bytes() const {
    std::size_t bytes = 0;
    if (text.value) bytes += text.value->size();
    if (image.value) bytes += image.value->pixels.size() + image.value->png.size();
    if (png_image.value) bytes += png_image.value->bytes.size();
    return bytes;
  }

  std::optional<std::string> unavailable() const {
    if (!connected()) return std::string(kConnectionLost);
    if (finished) return std::string("the clipboard's seat is gone");
    if (!current) return std::string(kNoOwner);
    return std::nullopt;
  }

  // The current selection as `mime_type`: one transfer through a pipe,
  // read without blocking, within the limits.
  std::expected<std::vector<std::uint8_t>, std::string> receive(const std::string& mime_type) {
    if (auto why = unavailable()) return std::unexpected(*why);
    const std::uint64_t at = generation;
    if (stuck_generation == at) return std::unexpected(std::string(kOwnerTimedOut));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    Fd read_end(ends[0]);
    control->receive(current->proxy, mime_type.c_str(), ends[1]);
    ::close(ends[1]);  // the request carries its own copy
    if (wl_display_flush(display()) < 0 && errno != EAGAIN) return std::unexpected(std::string(kConnectionLost));
    ++transfers;

    const auto total_deadline = Clock::now() + limits.total_timeout;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
      const ssize_t got = ::read(read_end.fd, chunk.data(), chunk.size());
      if (got > 0) {
        const auto count = static_cast<std::size_t>(got);
        if (bytes.size() + count > limits.max_bytes) {
          return std::unexpected("the clipboard content is larger than " + size_text(limits.max_bytes));
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        continue;
      }
      if (got == 0) return bytes;  // the source closed its end: all sent
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return std::unexpected(std::string("reading the clipboard: ") + std::strerror(errno));
      const auto now = Clock::now();
      const auto deadline = std::min(now + limits.step_timeout, total_deadline);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd fd{read_end.fd, POLLIN, 0};
      const int ready = left > 0 ? ::poll(&fd, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        stuck_generation = at;
        return std::unexpected(std::string(kOwnerTimedOut));
      }
    }
  }

  // Content its source marks as a password: x-kde-passwordManagerHint with
  // the value "secret". A mark that cannot be read counts as secret.
  bool is_secret() {
    if (secret_generation == generation) return secret;
    const std::uint64_t at = generation;
    bool marked = false;
    if (current && current->offers(kSecretHint)) {
      auto value = receive(kSecretHint);
      if (!value) {
        marked = true;
      } else {
        std::string text_value(value->begin(), value->end());
        while (!text_value.empty() &&
               (text_value.back() == '\0' || text_value.back() == '\n' || text_value.back() == ' ')) {
          text_value.pop_back();
        }
        marked = text_value == "secret";
      }
    }
    secret_generation = at;
    secret = marked;
    return marked;
  }

  std::expected<std::string, std::string> fetch_text() {
    if (auto why = unavailable()) return std::unexpected(*why);
    if (is_secret()) return std::unexpected(std::string(kSecretContent));
    struct Choice {
      const char* type;
      bool latin1;
    };
    constexpr std::array kChoices = {
        Choice{"text/plain;charset=utf-8", false},
        Choice{"UTF8_STRING", false},
        Choice{"text/plain", false},
        Choice{"STRING", true},
    };
    for (const Choice& choice : kChoices) {
      if (!current || !current->offers(choice.type)) continue;
      auto bytes = receive(choice.type);
      if (!bytes) return std::unexpected(bytes.error());
      return choice.latin1 ? latin1_to_utf8(*bytes) : utf8_text(*bytes);
    }
    return std::unexpected(std::string(kNoText));
  }

  std::expected<PngImage, std::string> fetch_png() {
    if (auto why = unavailable()) return std::unexpected(*why);
    if (is_secret()) return std::unexpected(std::string(kSecretContent));
    if (!current || !current->offers(kPng)) return std::unexpected(std::string(kNoPng));
    auto bytes = receive(kPng);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return std::unexpected(std::string(kNoPng));
    const auto size = png_dimensions(*bytes);
    if (!size) return std::unexpected(std::string("the clipboard's image/png is not a PNG"));
    const auto [width, height] = *size;
    if (std::uint64_t{width} * height * 4 > limits.max_image_bytes) return std::unexpected(too_large(width, height));
    return PngImage{width, height, std::move(*bytes)};
  }

  std::expected<RgbaImage, std::string> fetch_image() {
    if (auto why = unavailable()) return std::unexpected(*why);
    if (is_secret()) return std::unexpected(std::string(kSecretContent));
    std::vector<std::string> candidates;
    auto add = [&](const std::string& type) {
      if (std::find(candidates.begin(), candidates.end(), type) == candidates.end()) candidates.push_back(type);
    };
    if (current->offers(kPng)) add(kPng);
    for (const char* type : kImagePreference) {
      if (current->offers(type)) add(type);
    }
    for (const std::string& type : current->types) {
      if (type.rfind("image/", 0) == 0 && gdk_pixbuf_reads(type)) add(type);
    }
    if (candidates.empty()) return std::unexpected(std::string(kNoImage));

    std::string last_error = kNoImage;
    for (const std::string& type : candidates) {
      const bool is_png = type == kPng;
      // The PNG already fetched for this selection is not asked for again.
      if (is_png && png_image.generation == generation && png_image.value) {
        auto decoded = decode_png(png_image.value->bytes, limits.max_image_bytes);
        if (decoded) {
          decoded->png = png_image.value->bytes;
          return decoded;
        }
        last_error = decoded.error();
        continue;
      }
      auto bytes = receive(type);
      if (!bytes) return std::unexpected(bytes.error());
      if (bytes->empty()) continue;
      auto decoded =
          is_png ? decode_png(*bytes, limits.max_image_bytes) : decode_image(*bytes, type, limits.max_image_bytes);
      if (decoded) {
        // Kept only when they are the PNG that was decoded.
        if (is_png && png_dimensions(*bytes)) decoded->png = std::move(*bytes);
        return decoded;
      }
      last_error = decoded.error();
    }
    return std::unexpected(last_error);
  }
};

Result<std::unique_ptr<WaylandClipboard>> WaylandClipboard::open(ClipboardLimits limits) {
  auto reader = std::make_unique<Reader>();
  reader->limits = limits;
  auto control = DataControl::open(&Reader::kDeviceEvents, reader.get());
  if (!control) return std::unexpected(control.error());
  reader->control = std::move(*control);
  // The first selection event comes with the device.
  if (wl_display_roundtrip(reader->display()) < 0) {
    return std::unexpected(std::string(kConnectionLost));
  }
  reader->woken = false;
  auto clipboard = std::unique_ptr<WaylandClipboard>(new WaylandClipboard(std::move(reader)));
  clipboard->wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (clipboard->wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  return clipboard;
}

WaylandClipboard::WaylandClipboard(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}

WaylandClipboard::~WaylandClipboard() {
  reader_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void WaylandClipboard::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

std::expected<std::string, std::string> WaylandClipboard::read_text() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.begin_read();
  return r.text.get(r.generation, [&r] { return r.fetch_text(); });
}

std::expected<RgbaImage, std::string> WaylandClipboard::read_image() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.begin_read();
  return copy_of(r.image.get(r.generation, [&r] { return r.fetch_image(); }));
}

std::expected<PngImage, std::string> WaylandClipboard::read_png() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.begin_read();
  return r.png_image.get(r.generation, [&r] { return r.fetch_png(); });
}

void WaylandClipboard::wait_for_change(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  const auto deadline = Clock::now() + timeout;
  r.drain();
  wl_display* d = r.display();
  while (!r.woken) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
    // A lost connection has nothing more to tell: only wake() ends the wait
    // early then, so that a caller waiting in a loop does not spin.
    bool connected = r.connected() && !r.finished;
    bool reading = false;
    if (connected) {
      reading = prepare_read(d);
      connected = reading;
      r.note_if_lost();
      if (reading) wl_display_flush(d);
      if (r.woken) {
        if (reading) wl_display_cancel_read(d);
        break;
      }
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {connected ? wl_display_get_fd(d) : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait_ms);
    ++r.wakeups;
    if (ready > 0 && reading && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      // Reads what came; a closed connection is recorded as the display's
      // error, and the next pass waits on the wake-up alone.
      reading = false;
      if (wl_display_read_events(d) == 0) wl_display_dispatch_pending(d);
      r.note_if_lost();
    }
    if (reading) wl_display_cancel_read(d);
    if (ready < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      break;
    }
  }
  r.woken = false;
}

std::optional<std::uint64_t> WaylandClipboard::change_count() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.drain();
  return r.generation;
}

void WaylandClipboard::release_content() {
  std::lock_guard lock(mutex_);
  reader_->release_content();
}

std::size_t WaylandClipboard::kept_content_bytes() const {
  std::lock_guard lock(mutex_);
  return reader_->kept_content_bytes();
}

std::uint64_t WaylandClipboard::transfers() const {
  std::lock_guard lock(mutex_);
  return reader_->transfers;
}

std::uint64_t WaylandClipboard::wakeups() const {
  std::lock_guard lock(mutex_);
  return reader_->wakeups;
}

std::string WaylandClipboard::protocol_name() const {
  std::lock_guard lock(mutex_);
  return std::string(reader_->control->protocol_name());
}

}  // namespace vemra::platform::wayland
