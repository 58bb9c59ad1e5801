#include "platform/linux/x11/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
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
#include "platform/linux/x11/x11_support.h"

namespace vemra::platform::linux_x11 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace clipboard_content;

// Internal: the owner answered that it cannot give this type.
constexpr const char* kRefused = "refused";

// Properties of our window that receive transfers. Each request uses the
// next one, so that a late answer to an earlier (timed-out) request cannot
// be taken for the answer to the current one.
constexpr int kTransferProperties = 8;

}  // namespace

// The reading side: a private connection, an invisible window that receives
// the transfers, and the cache of the last reads. Used under the
// X11Clipboard's mutex.
struct X11Clipboard::Reader {
  std::unique_ptr<detail::PrivateDisplay> connection;
  Display* display = nullptr;
  ::Window window = 0;
  ClipboardLimits limits;
  bool has_xfixes = false;
  int xfixes_event_base = 0;

  Atom clipboard = 0, targets_atom = 0, incr = 0, utf8_string = 0, text_plain_utf8 = 0, secret_hint = 0;
  std::array<Atom, kTransferProperties> properties{};
  int next_property = 0;

  // Bumped by every change the server reports; reads cache per generation.
  // Without XFixes nothing is reported and every read asks the owner.
  std::uint64_t generation = 1;
  bool woken = false;  // a change arrived since the last wait_for_change
  std::uint64_t transfers = 0;

  // Per generation: the offered targets, the secret mark, and a timeout
  // (after which no further request of that generation is made).
  Cached<std::vector<Atom>> targets;
  std::uint64_t secret_generation = 0;
  bool secret = false;
  std::uint64_t stuck_generation = 0;
  Cached<std::string> text;
  Cached<RgbaImage> image;
  Cached<PngImage> png_image;

  ~Reader() {
    if (display != nullptr && window != 0) XDestroyWindow(display, window);
  }

  void note_change() {
    ++generation;
    woken = true;
  }

  // Called at the start of every read. Without XFixes no change is ever
  // reported, so every read starts a new generation and asks the owner;
  // within one read the targets and the secret mark are still asked once.
  // Answers of an earlier generation are of no more use: they go now, not
  // when the same kind is read again (after a screenshot, the next copy is
  // usually a text, and its pixels and PNGs would stay until the next
  // image).
  void begin_read() {
    drain();
    if (!has_xfixes) ++generation;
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

  void dispatch(const XEvent& event) {
    if (has_xfixes && event.type == xfixes_event_base + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection == clipboard) note_change();
    }
    // Everything else (late answers, property notifications) is of no use
    // outside a transfer.
  }

  void drain() {
    XEvent event;
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      dispatch(event);
    }
  }

  struct Transfer {
    Atom type = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<unsigned long> items;
  };

  // Waits for the next event satisfying `accept`, dispatching all others.
  template <typename Accept>
  bool next_event(XEvent& event, Clock::time_point deadline, Accept accept) {
    for (;;) {
      while (XPending(display) > 0) {
        XNextEvent(display, &event);
        if (accept(event)) return true;
        dispatch(event);
      }
      if (!detail::wait_for_input(display, deadline)) return false;
    }
  }

  // One conversion of CLIPBOARD to `target`, with INCR and the limits.
  std::expected<Transfer, std::string> convert(Atom target) {
    const std::uint64_t at = generation;
    if (stuck_generation == at) return std::unexpected(std::string(kOwnerTimedOut));
    const Atom property = properties[static_cast<std::size_t>(next_property)];
    next_property = (next_property + 1) % kTransferProperties;
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
    ++transfers;

    const auto start = Clock::now();
    const auto total_deadline = start + limits.total_timeout;
    auto step_deadline = [&] { return std::min(Clock::now() + limits.step_timeout, total_deadline); };
    auto timed_out = [&]() -> std::unexpected<std::string> {
      stuck_generation = at;
      return std::unexpected(std::string(kOwnerTimedOut));
    };

    XEvent event;
    const bool answered =
        next_event(event, std::min(start + limits.step_timeout, total_deadline), [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == clipboard &&
                 e.xselection.target == target && (e.xselection.property == property || e.xselection.property == 0);
        });
    if (!answered) return timed_out();
    if (event.xselection.property == 0) return std::unexpected(std::string(kRefused));

    auto read = detail::read_property(display, window, property, true, limits.max_bytes);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected(std::string(kRefused));
    detail::Property first = std::move(**read);
    if (first.type != incr) {
      Transfer transfer{first.type, std::move(first.bytes), std::move(first.items)};
      return transfer;
    }

    // INCR: the owner sends the content in pieces, each time we delete the
    // property; a piece of length zero ends it. Reading with delete above
    // has already asked for the first piece.
    if (!first.items.empty() && first.items.front() > limits.max_bytes) {
      return std::unexpected("the clipboard content is larger than " + detail::size_text(limits.max_bytes));
    }
    Transfer transfer;
    // The announced size is only a lower bound, and not to be trusted with
    // much memory before the data arrives.
    if (!first.items.empty()) {
      transfer.bytes.reserve(std::min<std::size_t>(first.items.front(), std::size_t{64} << 20));
    }
    for (;;) {
      const bool piece = next_event(event, step_deadline(), [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!piece) return timed_out();
      auto chunk = detail::read_property(display, window, property, true, limits.max_bytes);
      if (!chunk) return std::unexpected(chunk.error());
      if (!*chunk) continue;
      detail::Property& data = **chunk;
      if (transfer.type == 0) transfer.type = data.type;
      if (data.bytes.empty() && data.items.empty()) break;
      if (data.format != 8) return std::unexpected(std::string("unexpected data format in a large transfer"));
      if (transfer.bytes.size() + data.bytes.size() > limits.max_bytes) {
        return std::unexpected("the clipboard content is larger than " + detail::size_text(limits.max_bytes));
      }
      transfer.bytes.insert(transfer.bytes.end(), data.bytes.begin(), data.bytes.end());
    }
    return transfer;
  }

  bool has_owner() { return XGetSelectionOwner(display, clipboard) != 0; }

  const std::expected<std::vector<Atom>, std::string>& offered_targets() {
    if (targets.generation == generation) return targets.value;
    const std::uint64_t at = generation;
    std::expected<std::vector<Atom>, std::string> value = std::unexpected(std::string(kNoOwner));
    if (has_owner()) {
      auto transfer = convert(targets_atom);
      if (!transfer) {
        value = std::unexpected(transfer.error());
      } else {
        std::vector<Atom> atoms(transfer->items.begin(), transfer->items.end());
        value = std::move(atoms);
      }
    }
    targets = {at, std::move(value)};
    return targets.value;
  }

  bool offers(Atom target) {
    const auto& offered = offered_targets();
    return offered && std::find(offered->begin(), offered->end(), target) != offered->end();
  }

  // Content its owner marks as a password: x-kde-passwordManagerHint with
  // the value "secret". A mark that cannot be read counts as secret.
  bool is_secret() {
    if (secret_generation == generation) return secret;
    const std::uint64_t at = generation;
    bool marked = false;
    if (offers(secret_hint)) {
      auto transfer = convert(secret_hint);
      if (!transfer) {
        marked = true;
      } else {
        std::string value(transfer->bytes.begin(), transfer->bytes.end());
        while (!value.empty() && (value.back() == '\0' || value.back() == '\n' || value.back() == ' '))
          value.pop_back();
        marked = value == "secret";
      }
    }
    secret_generation = at;
    secret = marked;
    return marked;
  }

  std::expected<std::string, std::string> fetch_text() {
    if (!has_owner()) return std::unexpected(std::string(kNoOwner));
    const auto& offered = offered_targets();
    if (!offered && offered.error() == kOwnerTimedOut) return std::unexpected(offered.error());
    if (is_secret()) return std::unexpected(std::string(kSecretContent));

    struct Choice {
      Atom target;
      bool latin1;
    };
    std::vector<Choice> choices;
    if (offered) {
      if (offers(utf8_string)) choices.push_back({utf8_string, false});
      if (offers(text_plain_utf8)) choices.push_back({text_plain_utf8, false});
      if (offers(XA_STRING)) choices.push_back({XA_STRING, true});
    } else {
      // An owner that does not answer TARGETS: ask for the common types.
      choices = {{utf8_string, false}, {XA_STRING, true}};
    }
    if (choices.empty()) return std::unexpected(std::string(kNoText));
    for (const Choice& choice : choices) {
      auto transfer = convert(choice.target);
      if (!transfer) {
        if (transfer.error() == kRefused) continue;
        return std::unexpected(transfer.error());
      }
      if (!transfer->items.empty()) continue;  // not 8-bit data
      // The owner says which type it sent; STRING is Latin-1.
      const bool latin1 = transfer->type == XA_STRING || (choice.latin1 && transfer->type != utf8_string);
      return latin1 ? latin1_to_utf8(transfer->bytes) : utf8_text(transfer->bytes);
    }
    return std::unexpected(std::string(kNoText));
  }

  // The owner's image/png as sent, its header checked.
  std::expected<PngImage, std::string> fetch_png() {
    if (!has_owner()) return std::unexpected(std::string(kNoOwner));
    const auto& offered = offered_targets();
    if (!offered) return std::unexpected(offered.error() == kOwnerTimedOut ? offered.error() : std::string(kNoPng));
    if (is_secret()) return std::unexpected(std::string(kSecretContent));
    const Atom png = XInternAtom(display, "image/png", False);
    if (!offers(png)) return std::unexpected(std::string(kNoPng));
    auto transfer = convert(png);
    if (!transfer) return std::unexpected(transfer.error() == kRefused ? std::string(kNoPng) : transfer.error());
    if (!transfer->items.empty() || transfer->bytes.empty()) return std::unexpected(std::string(kNoPng));
    const auto size = png_dimensions(transfer->bytes);
    if (!size) return std::unexpected(std::string("the clipboard's image/png is not a PNG"));
    const auto [width, height] = *size;
    if (std::uint64_t{width} * height * 4 > limits.max_image_bytes) return std::unexpected(too_large(width, height));
    return PngImage{width, height, std::move(transfer->bytes)};
  }

  std::expected<RgbaImage, std::string> fetch_image() {
    if (!has_owner()) return std::unexpected(std::string(kNoOwner));
    const auto& offered = offered_targets();
    if (!offered) return std::unexpected(offered.error() == kOwnerTimedOut ? offered.error() : std::string(kNoImage));
    if (is_secret()) return std::unexpected(std::string(kSecretContent));

    std::vector<std::pair<Atom, std::string>> candidates;
    auto add = [&](Atom atom, std::string name) {
      for (const auto& candidate : candidates) {
        if (candidate.first == atom) return;
      }
      candidates.emplace_back(atom, std::move(name));
    };
    const Atom png = XInternAtom(display, "image/png", False);
    if (offers(png)) add(png, "image/png");
    for (const char* name : kImagePreference) {
      const Atom atom = XInternAtom(display, name, False);
      if (offers(atom)) add(atom, name);
    }
    for (Atom atom : *offered) {
      char* name = XGetAtomName(display, atom);
      if (name == nullptr) continue;
      std::string offered_name(name);
      XFree(name);
      if (offered_name.rfind("image/", 0) == 0 && gdk_pixbuf_reads(offered_name)) add(atom, offered_name);
    }
    if (candidates.empty()) return std::unexpected(std::string(kNoImage));

    std::string last_error = kNoImage;
    for (const auto& [atom, mime] : candidates) {
      // The PNG already fetched in this generation is not asked for again.
      if (atom == png && png_image.generation == generation && png_image.value) {
        auto decoded = decode_png(png_image.value->bytes, limits.max_image_bytes);
        if (decoded) {
          decoded->png = png_image.value->bytes;
          return decoded;
        }
        last_error = decoded.error();
        continue;
      }
      auto transfer = convert(atom);
      if (!transfer) {
        if (transfer.error() == kRefused) continue;
        return std::unexpected(transfer.error());
      }
      if (!transfer->items.empty() || transfer->bytes.empty()) continue;
      auto decoded = atom == png ? decode_png(transfer->bytes, limits.max_image_bytes)
                                 : decode_image(transfer->bytes, mime, limits.max_image_bytes);
      if (decoded) {
        // Kept only when they are the PNG that was decoded.
        if (atom == png && png_dimensions(transfer->bytes)) decoded->png = std::move(transfer->bytes);
        return decoded;
      }
      last_error = decoded.error();
    }
    return std::unexpected(last_error);
  }
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(ClipboardLimits limits) {
  auto connection = detail::PrivateDisplay::open();
  if (!connection) return std::unexpected(connection.error());
  auto reader = std::make_unique<Reader>();
  reader->display = (*connection)->get();
  reader->connection = std::move(*connection);
  reader->limits = limits;
  Display* display = reader->display;

  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  reader->window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
  reader->clipboard = XInternAtom(display, "CLIPBOARD", False);
  reader->targets_atom = XInternAtom(display, "TARGETS", False);
  reader->incr = XInternAtom(display, "INCR", False);
  reader->utf8_string = XInternAtom(display, "UTF8_STRING", False);
  reader->text_plain_utf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
  reader->secret_hint = XInternAtom(display, "x-kde-passwordManagerHint", False);
  for (int i = 0; i < kTransferProperties; ++i) {
    const std::string name = "_VEMRA_CLIPBOARD_" + std::to_string(i);
    reader->properties[static_cast<std::size_t>(i)] = XInternAtom(display, name.c_str(), False);
  }

  int error_base = 0;
  if (XFixesQueryExtension(display, &reader->xfixes_event_base, &error_base)) {
    int major = 0;
    int minor = 0;
    XFixesQueryVersion(display, &major, &minor);
    if (major >= 1) {
      reader->has_xfixes = true;
      XFixesSelectSelectionInput(display, reader->window, reader->clipboard,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
  }
  XSync(display, False);
  const bool reports = reader->has_xfixes;
  auto clipboard = std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(reader)));
  clipboard->reports_changes_ = reports;
  clipboard->wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (clipboard->wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  return clipboard;
}

X11Clipboard::X11Clipboard(std::unique_ptr<Reader> reader) : reader_(std::move(reader)) {}

bool X11Clipboard::reports_changes() const { return reports_changes_; }

void X11Clipboard::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

X11Clipboard::~X11Clipboard() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::expected<std::string, std::string> X11Clipboard::read_text() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.begin_read();
  return r.text.get(r.generation, [&r] { return r.fetch_text(); });
}

std::expected<RgbaImage, std::string> X11Clipboard::read_image() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.begin_read();
  return copy_of(r.image.get(r.generation, [&r] { return r.fetch_image(); }));
}

std::expected<PngImage, std::string> X11Clipboard::read_png() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  r.begin_read();
  return r.png_image.get(r.generation, [&r] { return r.fetch_png(); });
}

void X11Clipboard::wait_for_change(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  const auto deadline = Clock::now() + timeout;
  r.drain();
  while (!r.woken) {
    if (XPending(r.display) > 0) {
      r.drain();
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // The X connection and the wake-up descriptor, nothing else: no timer
    // runs while the clipboard stays as it is, for the whole wait.
    pollfd fds[2] = {{ConnectionNumber(r.display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready =
        ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
    if (ready < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      break;
    }
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) break;
    r.drain();
  }
  r.woken = false;
}

std::optional<std::uint64_t> X11Clipboard::change_count() {
  std::lock_guard lock(mutex_);
  Reader& r = *reader_;
  if (!r.has_xfixes) return std::nullopt;
  r.drain();
  return r.generation;
}

void X11Clipboard::release_content() {
  std::lock_guard lock(mutex_);
  reader_->release_content();
}

std::size_t X11Clipboard::kept_content_bytes() const {
  std::lock_guard lock(mutex_);
  return reader_->kept_content_bytes();
}

std::uint64_t X11Clipboard::transfers() const {
  std::lock_guard lock(mutex_);
  return reader_->transfers;
}

}  // namespace vemra::platform::linux_x11
