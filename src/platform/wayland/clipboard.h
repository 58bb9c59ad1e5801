#pragma once

// The Wayland clipboard as other programs set it, read through a
// data-control protocol (data_control.h) over a connection of the reader's
// own: no window, no focus. The compositor tells of every new selection, so
// the reader wakes only for those (and for wake()); the primary selection
// is not read. The program's own content is set by WaylandClipboardWriter
// (clipboard_writer.h).
//
// Thread rules: every method but wake() is called by one thread (the
// watcher's), the one that opened it; the reading state is guarded by
// `mutex_`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"

namespace vemra::platform::wayland {

struct ClipboardLimits {
  // How long the source may take for each piece of a transfer, and for a
  // whole transfer. A source that does not keep up makes the read fail, and
  // no other type of the same selection is asked for.
  std::chrono::milliseconds step_timeout{1000};
  std::chrono::milliseconds total_timeout{10000};
  // The largest transfer accepted, and the largest decoded image (RGBA bytes).
  std::size_t max_bytes = std::size_t{256} << 20;
  std::size_t max_image_bytes = std::size_t{256} << 20;
};

class WaylandClipboard final : public ClipboardReader {
 public:
  // Connects to the compositor of WAYLAND_DISPLAY; fails when there is none
  // or it offers no data-control protocol.
  static Result<std::unique_ptr<WaylandClipboard>> open(ClipboardLimits limits = {});
  ~WaylandClipboard() override;

  // Text as UTF-8: text/plain;charset=utf-8, then UTF8_STRING, then
  // text/plain (taken as UTF-8), then STRING (Latin-1, converted). Invalid
  // UTF-8 is repaired with U+FFFD. Fails with "secret content" when the
  // source marks the content as a password (x-kde-passwordManagerHint =
  // secret).
  std::expected<std::string, std::string> read_text() override;
  // An image as RGBA: image/png preferred, else another image type the
  // source offers and GdkPixbuf decodes. Until the selection changes, the
  // reads answer from the previous read without asking the source again.
  std::expected<RgbaImage, std::string> read_image() override;
  // The source's image/png, one transfer, kept like the reads above.
  std::expected<PngImage, std::string> read_png() override;

  // Returns when a new selection was set since the previous call, when
  // wake() is called, or when `timeout` passes. Only the connection and
  // the wake-up descriptor are watched: no timer runs meanwhile.
  void wait_for_change(std::chrono::milliseconds timeout) override;
  bool reports_changes() const override { return true; }
  // Any thread; does not take `mutex_` (the wait holds it).
  void wake() override;
  // Changes with every selection the compositor announces.
  std::optional<std::uint64_t> change_count() override;

  // Drops the kept text, image and PNG.
  void release_content() override;
  std::size_t kept_content_bytes() const;

  // For tests and measurements: the transfers asked of sources, and how
  // often the waits of wait_for_change returned (an event of the
  // connection, a wake-up, or the end of the wait's time: a wait that ends
  // at its time with nothing to tell counts one).
  std::uint64_t transfers() const;
  std::uint64_t wakeups() const;
  // The data-control protocol in use.
  std::string protocol_name() const;

 private:
  struct Reader;
  explicit WaylandClipboard(std::unique_ptr<Reader> reader);

  mutable std::mutex mutex_;
  std::unique_ptr<Reader> reader_;  // guarded by mutex_
  int wake_fd_ = -1;                // an eventfd, written by wake(); constant
};

}  // namespace vemra::platform::wayland
