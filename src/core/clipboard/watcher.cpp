#include "core/clipboard/watcher.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "base/free_memory.h"
#include "base/png_codec.h"
#include "base/sha256.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "core/clipboard/ignore_filter.h"
#include "core/clipboard/thumbnail.h"
#include "core/db/list_entry.h"

namespace vemra {
namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ClipboardWatcher::ClipboardWatcher(PageEvents& page, platform::SystemServices& system, std::shared_ptr<Database> db,
                                   std::shared_ptr<std::atomic<bool>> is_paused,
                                   std::unique_ptr<platform::ClipboardReader> clipboard, Clock clock,
                                   std::shared_ptr<const HistoryEvents> events)
    : page_(page),
      system_(system),
      db_(std::move(db)),
      is_paused_(std::move(is_paused)),
      clipboard_(std::move(clipboard)),
      clock_(clock ? std::move(clock) : Clock(now_seconds)),
      events_(events ? std::move(events) : std::make_shared<const HistoryEvents>()) {}

void ClipboardWatcher::wait_for_change(std::chrono::milliseconds timeout) { clipboard_->wait_for_change(timeout); }

std::chrono::milliseconds ClipboardWatcher::idle_wait() const {
  return clipboard_->reports_changes() ? kWaitForChangeOnly : kWatchInterval;
}

std::chrono::milliseconds ClipboardWatcher::next_wait(std::chrono::milliseconds interval) const {
  if (!retry_at_) return interval;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*retry_at_ - steady_clock_());
  return std::clamp(left, std::chrono::milliseconds(0), interval);
}

void ClipboardWatcher::note_store_failure(const std::string& cause) {
  if (!retry_at_) {
    std::fprintf(stderr,
                 "Vemra: could not record a clipboard entry: %s (history store %s); trying again every second\n",
                 cause.c_str(), db_->path().c_str());
  }
  retry_at_ = steady_clock_() + kStoreRetryInterval;
  // Whatever is on the clipboard is looked at again on the next try.
  settled_count_.reset();
}

void ClipboardWatcher::note_store_success() {
  if (!retry_at_) return;
  retry_at_.reset();
  std::fprintf(stderr, "Vemra: recording works again; the clipboard's content is in the history\n");
}

void ClipboardWatcher::run_pass() {
  look();
  // What was read is stored (or of no use) now: the reader need not keep
  // it for as long as it stays on the clipboard.
  clipboard_->release_content();
}

void ClipboardWatcher::look() {
  if (is_paused_->load(std::memory_order_relaxed)) {
    was_paused_ = true;
    return;
  }
  // After a refused write, at most one try a second.
  if (retry_at_ && steady_clock_() < *retry_at_) return;
  if (was_paused_) {
    // Whatever is on the clipboard at resume is taken up as new.
    last_text_hash_.clear();
    last_image_hash_.clear();
    settled_count_.reset();
    was_paused_ = false;
  }

  // A backend that can tell whether the clipboard changed lets the pass end
  // here when nothing changed since a pass that looked at both kinds: that
  // pass would find the same digests again and do nothing. This keeps an
  // unchanged large image from being read and hashed twice a second.
  const std::optional<std::uint64_t> count = clipboard_->change_count();
  if (count && settled_count_ && *count == *settled_count_) return;
  settled_count_.reset();

  auto text = clipboard_->read_text();
  // What is stored must be valid UTF-8 (the page receives it as JSON);
  // the digest is taken of the text as stored.
  if (text && !is_valid_utf8(*text)) *text = to_valid_utf8(*text);
  if (text && text->size() >= kReleaseAfterBytes) moved_big_data_ = true;
  if (text && !text->empty()) {
    std::string digest = sha256_hex(*text);
    if (digest != last_text_hash_) {
      // The image step is skipped in this pass, so what image the clipboard
      // holds now is unknown: the next pass takes one up as new.
      last_image_hash_.clear();
      const auto size = static_cast<std::int64_t>(text->size());
      std::string seen = digest;
      if (record(ContentType::text, std::move(*text), std::nullopt, std::move(digest), size)) {
        last_text_hash_ = std::move(seen);
      } else {
        last_text_hash_.clear();
      }
      return;
    }
  } else {
    last_text_hash_.clear();
  }
  image_step();
  // A refused image is not settled: the next try must read it again.
  if (!retry_at_) settled_count_ = count;
}

namespace {

Thumbnail to_stored(ThumbnailImage made) { return Thumbnail{made.width, made.height, std::move(made.png)}; }

}  // namespace

bool ClipboardWatcher::png_step() {
  // The owner's PNG is stored byte for byte and its digest taken of those
  // bytes; only the thumbnail needs the pixels, and it is made while the
  // PNG is decoded row by row, which also proves the PNG whole. So a 4K
  // screenshot is never held decoded (33 MB).
  auto png = clipboard_->read_png();
  if (!png) return false;
  const std::uint64_t needed = std::uint64_t{png->width} * png->height * 4;
  if (png->bytes.empty() || needed == 0 || png->bytes.size() > needed / kOwnerPngMaxFraction) return false;
  if (png->bytes.size() >= kReleaseAfterBytes) moved_big_data_ = true;
  std::string digest = sha256_hex(std::span<const std::uint8_t>(png->bytes));
  if (digest == last_image_hash_) return true;
  auto made = make_thumbnail_from_png(png->bytes);
  if (!made) return false;  // does not decode: the decoded read says why
  const Thumbnail thumbnail = to_stored(std::move(*made));
  std::string seen = digest;
  const auto size = static_cast<std::int64_t>(png->bytes.size());
  const bool stored = record(ContentType::image, std::to_string(png->width) + "x" + std::to_string(png->height),
                             std::move(png->bytes), std::move(digest), size, &thumbnail);
  if (stored) {
    last_image_hash_ = std::move(seen);
  } else {
    last_image_hash_.clear();
  }
  return true;
}

void ClipboardWatcher::image_step() {
  if (png_step()) return;
  auto image = clipboard_->read_image();
  if (!image) {
    last_image_hash_.clear();
    return;
  }
  const std::uint64_t width = image->width;
  const std::uint64_t height = image->height;
  // Both factors are below 2^32, so only the final product by 4 can overflow.
  if (width != 0 && height > std::numeric_limits<std::uint64_t>::max() / 4 / width) return;
  const std::uint64_t needed = width * height * 4;
  if (image->pixels.size() >= kReleaseAfterBytes) moved_big_data_ = true;
  if (needed > image->pixels.size() || needed == 0) return;
  std::span<const std::uint8_t> pixels(image->pixels.data(), static_cast<std::size_t>(needed));

  const std::uint64_t pixel_hash = XXH3_64bits(pixels.data(), pixels.size());
  const bool seen_before = last_encoded_ && last_encoded_->pixel_hash == pixel_hash &&
                           last_encoded_->width == image->width && last_encoded_->height == image->height;
  if (seen_before && last_encoded_->png_digest == last_image_hash_) return;

  // The card's thumbnail is made from the pixels at hand on a second thread
  // while the image is encoded and hashed. (The future waits for it in any
  // case before `image` goes.)
  const std::uint32_t image_width = image->width;
  const std::uint32_t image_height = image->height;
  auto thumbnail = std::async(std::launch::async, [image_width, image_height, pixels] {
    return make_thumbnail(image_width, image_height, pixels);
  });

  // New pixels, or known pixels that must be stored again (after a resume,
  // or coming back after another image). The owner's own PNG is kept when
  // it offered one of a sensible size (encoding a 4K screenshot again costs
  // more than everything else of a capture); else the pixels are encoded.
  std::optional<std::vector<std::uint8_t>> png;
  if (!image->png.empty() && image->png.size() <= needed / kOwnerPngMaxFraction) {
    png = std::move(image->png);
  } else if (auto encoded = encode_png_rgba(image->width, image->height, pixels)) {
    png = std::move(*encoded);
  } else {
    return;
  }
  std::string digest = sha256_hex(std::span<const std::uint8_t>(*png));
  last_encoded_ = EncodedImage{pixel_hash, image->width, image->height, digest};
  if (digest == last_image_hash_) return;
  std::string seen = digest;

  const auto size = static_cast<std::int64_t>(png->size());
  std::optional<Thumbnail> made;
  try {
    if (auto result = thumbnail.get()) made = to_stored(std::move(*result));
  } catch (...) {
    // No thumbnail (out of memory): the page makes do with the image.
  }
  const bool stored = record(ContentType::image, std::to_string(image_width) + "x" + std::to_string(image_height),
                             std::move(*png), std::move(digest), size, made ? &*made : nullptr);
  if (stored) {
    last_image_hash_ = std::move(seen);
  } else {
    last_image_hash_.clear();
  }
}

bool ClipboardWatcher::record(ContentType type, std::string text, std::optional<std::vector<std::uint8_t>> blob,
                              std::string hash, std::int64_t byte_size, const Thumbnail* thumbnail) {
  std::optional<std::string> source = system_.get_frontmost_bundle_id();
  if (source && !is_valid_utf8(*source)) source = to_valid_utf8(*source);
  if (is_ignored(source ? std::optional<std::string_view>(*source) : std::nullopt, *db_)) return true;

  ClipboardItem item;
  item.content_type = type;
  item.content_text = std::move(text);
  item.content_blob = std::move(blob);
  item.source_app = std::move(source);
  item.hash = std::move(hash);
  item.created_at = clock_();
  item.byte_size = byte_size;
  auto stored = db_->store(item, thumbnail);
  if (!stored) {
    note_store_failure(stored.error().text);
    return false;
  }
  note_store_success();
  events_->publish(page_, stored_change(*db_, *stored));
  return true;
}

namespace {

// The watcher thread's clipboard, for waking it from other threads. Set once
// the thread has opened it; a wake before that is remembered.
struct WakeLine {
  std::mutex mutex;
  platform::ClipboardReader* reader = nullptr;  // guarded by mutex
  bool pending = false;                         // guarded by mutex

  void wake() {
    std::lock_guard lock(mutex);
    if (reader) {
      reader->wake();
    } else {
      pending = true;
    }
  }
};

}  // namespace

std::function<void()> start_watcher(std::shared_ptr<PageEvents> page, platform::SystemServices& system,
                                    std::shared_ptr<Database> db, std::shared_ptr<std::atomic<bool>> is_paused,
                                    std::shared_ptr<const HistoryEvents> events) {
  auto line = std::make_shared<WakeLine>();
  std::thread([page = std::move(page), &system, line, db = std::move(db), is_paused = std::move(is_paused),
               events = std::move(events)]() mutable {
    set_current_thread_name("vemra-watcher");
    try {
      auto clipboard = system.open_clipboard_reader();
      if (!clipboard) {
        std::fprintf(stderr, "Failed to access clipboard: %s\n", clipboard.error().c_str());
        return;
      }
      platform::ClipboardReader* reader = clipboard->get();
      ClipboardWatcher watcher(*page, system, std::move(db), std::move(is_paused), std::move(*clipboard), {},
                               std::move(events));
      {
        // The reader lives as long as this thread, which runs for the process.
        std::lock_guard lock(line->mutex);
        line->reader = reader;
        if (std::exchange(line->pending, false)) reader->wake();
      }
      while (true) {
        try {
          watcher.run_pass();
        } catch (...) {
          // A failed allocation for one huge image must not end capture.
        }
        if (watcher.take_moved_big_data()) release_free_memory();
        watcher.wait_for_change(watcher.next_wait(watcher.idle_wait()));
      }
    } catch (...) {
      std::fprintf(stderr, "Failed to access clipboard\n");
    }
  }).detach();
  return [line] { line->wake(); };
}

}  // namespace vemra
