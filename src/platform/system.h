#pragma once

// The clipboard and running-application services the core relies on.
//
// Thread rules, the only ones for these services:
// - open_clipboard_reader() and get_frontmost_bundle_id(): any thread. A
//   reader is used by the thread that opened it only (the watcher's).
// - clipboard_writer() and everything of the writer, and
//   activate_app_by_bundle_id_safe(): the main thread only. Whatever the
//   program puts on the clipboard is served from the main thread's loop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image.h"

namespace vemra::platform {

// The images of base/image.h, under the names the backends use.
using RgbaImage = vemra::RgbaImage;
using PngImage = vemra::PngImage;

// Reads what other programs put on the clipboard.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;

  // The clipboard's plain text (may be empty); an error when there is none.
  virtual std::expected<std::string, std::string> read_text() = 0;
  // The clipboard's image; an error when there is none or it does not decode.
  virtual std::expected<RgbaImage, std::string> read_image() = 0;
  // The clipboard's image as the PNG its owner offers, bytes as sent. Only
  // the header is checked (a PNG within the size limit for images): the
  // caller decodes it, or calls read_image() when it does not decode. An
  // error when no PNG is offered; a backend that cannot tell always answers
  // one, and read_image() is the way.
  virtual std::expected<PngImage, std::string> read_png() {
    return std::unexpected(std::string("the clipboard offers no PNG"));
  }

  // Blocks until the clipboard may have changed, wake() was called, or
  // `timeout` has passed, whichever comes first. A backend that cannot tell
  // simply waits.
  virtual void wait_for_change(std::chrono::milliseconds timeout) = 0;

  // True when wait_for_change returns for every change of the clipboard,
  // so that a reader needs no timeout to notice one.
  virtual bool reports_changes() const { return false; }

  // Makes the wait_for_change in progress, or else the next one, return at
  // once. Any thread.
  virtual void wake() {}

  // A number that stays the same while the clipboard's content is known to
  // be unchanged and becomes another one when it may have changed, so that
  // a reader can skip reading an unchanged clipboard altogether. Nothing
  // when the backend cannot tell (then every read must be made). While the
  // number stays the same, reads give the same answers, failures included.
  virtual std::optional<std::uint64_t> change_count() { return std::nullopt; }

  // Lets go of the content the reads since the last change kept (a
  // backend may keep its answers until the clipboard changes): the next
  // read asks the owner again. The watcher calls it once a pass is done
  // with what it read, so that an image it stored is not held a second
  // time, decoded, for as long as it stays on the clipboard.
  virtual void release_content() {}
};

// Puts the program's own content on the clipboard.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // Replace the clipboard's content with one text / one image. An image
  // with `png` set is offered as image/png with exactly those bytes (they
  // must encode `pixels`); its other types are made from the pixels.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  virtual std::expected<void, std::string> write_image(const RgbaImage& image) = 0;
};

class SystemServices {
 public:
  virtual ~SystemServices() = default;

  // A new reader of the clipboard (on a backend with connections, its own).
  virtual std::expected<std::unique_ptr<ClipboardReader>, std::string> open_clipboard_reader() = 0;

  // The one writer, owned by the services. Main thread.
  virtual ClipboardWriter& clipboard_writer() = 0;

  // The identifier of the application in front, or nothing.
  virtual std::optional<std::string> get_frontmost_bundle_id() = 0;

  // Brings the running application with exactly that identifier to the
  // front. Never fails; no match does nothing.
  virtual void activate_app_by_bundle_id_safe(std::string_view bundle_id) = 0;
};

}  // namespace vemra::platform
