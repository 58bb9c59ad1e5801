#pragma once

// The X11 CLIPBOARD selection.
//
// The X11 CLIPBOARD selection as other programs set it, read over a
// connection of the reader's own (the program's own content is written by
// GtkClipboardWriter, clipboard_writer.h).
//
// Thread rules: every method is called by one thread (the watcher's); the
// reading state is guarded by `mutex_`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/system.h"

namespace vemra::platform::linux_x11 {

struct ClipboardLimits {
  // How long the owner may take for each step of a transfer (the answer to
  // a request, each piece of a large transfer), and for a whole read. An
  // owner that does not keep up makes the read fail ("no content").
  std::chrono::milliseconds step_timeout{1000};
  std::chrono::milliseconds total_timeout{10000};
  // The largest transfer accepted, and the largest decoded image (RGBA bytes).
  std::size_t max_bytes = std::size_t{256} << 20;
  std::size_t max_image_bytes = std::size_t{256} << 20;
};

class X11Clipboard final : public ClipboardReader {
 public:
  // Connects to the X server; fails when there is no X display.
  static Result<std::unique_ptr<X11Clipboard>> open(ClipboardLimits limits = {});
  ~X11Clipboard() override;

  // Text as UTF-8: UTF8_STRING, then text/plain;charset=utf-8, then STRING
  // (Latin-1, converted). Invalid UTF-8 is repaired with U+FFFD. Fails with
  // "secret content" when the owner marks the content as a password
  // (x-kde-passwordManagerHint = secret).
  std::expected<std::string, std::string> read_text() override;
  // An image as RGBA: image/png preferred, else another image type the
  // owner offers and GdkPixbuf decodes (BMP, JPEG, GIF, TIFF, ...).
  // Until the clipboard changes (its owner sets it again), both reads answer
  // from the result of the previous read without asking the owner.
  std::expected<RgbaImage, std::string> read_image() override;
  // The owner's image/png, one transfer, cached like the reads above; a
  // following read_image() decodes the same bytes without asking again.
  std::expected<PngImage, std::string> read_png() override;

  // Returns when the clipboard's owner changed (or set it again) since the
  // previous call, when wake() is called, or when `timeout` passes.
  void wait_for_change(std::chrono::milliseconds timeout) override;
  // With XFixes, every change of owner is an event the wait sees.
  bool reports_changes() const override;
  // Any thread; does not take `mutex_` (the wait holds it).
  void wake() override;

  // Changes with every change of owner or content the server reports
  // (XFixes); nothing when the server has no XFixes. Called by the reading
  // thread.
  std::optional<std::uint64_t> change_count() override;

  // Drops the kept text, image and PNG (the targets and the secret mark,
  // a few bytes, stay until the clipboard changes).
  void release_content() override;
  // The bytes of content kept from earlier reads (text, pixels, PNGs), for
  // tests of what the reader holds.
  std::size_t kept_content_bytes() const;

  // How many conversion requests the reading side has sent to owners, for
  // tests and measurements of the cache.
  std::uint64_t transfers() const;

 private:
  struct Reader;
  explicit X11Clipboard(std::unique_ptr<Reader> reader);

  mutable std::mutex mutex_;
  std::unique_ptr<Reader> reader_;  // guarded by mutex_
  bool reports_changes_ = false;    // set at open, then constant
  int wake_fd_ = -1;                // an eventfd, written by wake(); constant
};

}  // namespace vemra::platform::linux_x11
