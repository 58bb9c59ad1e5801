#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/db/database.h"
#include "core/db/history_change.h"
#include "platform/system.h"

namespace vemra {

// Time between two passes of the watcher thread over a clipboard that
// cannot report its changes. A clipboard that reports them (X11 with
// XFixes) wakes the thread for each change and otherwise lets it sleep.
inline constexpr std::chrono::milliseconds kWatchInterval{500};
// The wait over a clipboard that reports its changes: in effect, forever.
inline constexpr std::chrono::milliseconds kWaitForChangeOnly{std::chrono::hours(24)};

// Records every new clipboard text and image in the history.
//
// One pass looks at the clipboard once: while recording is paused it reads
// nothing; otherwise it takes up a non-empty text whose digest differs from
// the last text it saw, or else an image whose PNG digest differs from the
// last image it saw, unless the application in front is ignored, stores it
// and emits "clipboard-changed". Keeping one last-seen digest per kind means
// a text and an image that sit on the clipboard together are taken up once
// each, not on alternate passes for ever. A kind that is missing from the
// clipboard forgets its digest, and so does the image when a new text is
// taken (that pass does not look at the image), so content that comes back
// after something else is taken up again, as a copy of it would be.
//
// A digest counts as seen only once its entry is stored (or left out as
// ignored). When the store refuses the write (disk full, the file locked by
// another program), the content stays new: the next pass a second later or
// after tries again, for as long as the store keeps failing. The first
// failure of a run of failures is reported on stderr with its cause, and so
// is the success that ends it.
//
// Thread rules: one thread owns a watcher and is the only one to call
// run_pass() (the clipboard handle belongs to that thread). The page's
// events, the system services, the store and the pause flag it shares are
// thread-safe.
class ClipboardWatcher {
 public:
  using Clock = std::function<std::int64_t()>;  // whole seconds since the Unix epoch

  // `page` hears of each stored entry through `events`; it must outlive the
  // watcher.
  ClipboardWatcher(PageEvents& page, platform::SystemServices& system, std::shared_ptr<Database> db,
                   std::shared_ptr<std::atomic<bool>> is_paused, std::unique_ptr<platform::ClipboardReader> clipboard,
                   Clock clock = {}, std::shared_ptr<const HistoryEvents> events = {});

  // One look at the clipboard; never throws for clipboard or store failures.
  // The reader is then told to let go of what it read (release_content).
  void run_pass();

  // Blocks until the clipboard may have changed, wake() is called, or
  // `timeout` has passed.
  void wait_for_change(std::chrono::milliseconds timeout);

  // The wait between passes when nothing else asks for a shorter one:
  // kWaitForChangeOnly when the clipboard reports its changes, else
  // kWatchInterval.
  std::chrono::milliseconds idle_wait() const;

  // How long to wait before the next pass: `interval`, or less when a failed
  // write is due to be tried again sooner.
  std::chrono::milliseconds next_wait(std::chrono::milliseconds interval) const;

  // The clock that times the retry of a refused write;
  // std::chrono::steady_clock::now unless a test sets its own.
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  void set_steady_clock(SteadyClock clock) { steady_clock_ = std::move(clock); }

  // True while the last write to the store failed.
  bool store_failing() const { return retry_at_.has_value(); }

  // Whether a pass since the last call read a text or image of at least
  // kReleaseAfterBytes, after which the thread gives freed memory back.
  bool take_moved_big_data() { return std::exchange(moved_big_data_, false); }

 private:
  void look();
  // Stores the entry (unless its source is ignored), with its thumbnail in
  // the same transaction, and tells the page. False when the store refused
  // it.
  bool record(ContentType type, std::string text, std::optional<std::vector<std::uint8_t>> blob, std::string hash,
              std::int64_t byte_size, const Thumbnail* thumbnail = nullptr);
  void image_step();
  // The image step for an owner that offers a PNG of a sensible size; false
  // when it does not apply and the image must be read decoded.
  bool png_step();
  void note_store_failure(const std::string& cause);
  void note_store_success();

  PageEvents& page_;
  platform::SystemServices& system_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<std::atomic<bool>> is_paused_;
  std::unique_ptr<platform::ClipboardReader> clipboard_;
  Clock clock_;
  // Where a stored entry's change goes out (a listener-less one when none
  // was given: the page only).
  std::shared_ptr<const HistoryEvents> events_;

  // Digests of the text and the image last seen on the clipboard; empty
  // when that kind was absent or recording has just resumed.
  std::string last_text_hash_;
  std::string last_image_hash_;
  bool was_paused_ = false;
  // The clipboard's change count after the last pass that looked at both
  // kinds; nothing when the backend cannot tell or no such pass ran since.
  std::optional<std::uint64_t> settled_count_;

  // The last image encoded: a fast hash of its pixels and its size, and the
  // digest of its PNG, so an image that stays on the clipboard is not
  // encoded again on every pass.
  struct EncodedImage {
    std::uint64_t pixel_hash = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string png_digest;
  };
  std::optional<EncodedImage> last_encoded_;

  // While writes fail: when the next pass may try again.
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  SteadyClock steady_clock_ = std::chrono::steady_clock::now;
  bool moved_big_data_ = false;
};

// An owner's PNG is stored as it is when it is at most this fraction of the
// raw pixels (1/kOwnerPngMaxFraction); a larger one (barely compressed) is
// encoded again.
inline constexpr std::uint64_t kOwnerPngMaxFraction = 2;

// Time between two attempts to store content the store refused.
inline constexpr std::chrono::milliseconds kStoreRetryInterval{1000};

// Starts the watcher on a detached thread that runs until the process ends:
// it opens the clipboard (on failure it writes "Failed to access clipboard"
// to the standard error stream and ends), then runs a pass, waits for a
// change (or the retry of a refused write, or kWatchInterval when the
// clipboard cannot report changes), and repeats. `host` and `system` must
// live as long as the process; the thread keeps `page`. Called once, on the
// main thread. Answers a
// function that wakes the thread for a pass at once (call it after the
// pause flag changed, so that resuming takes up what is on the clipboard);
// it may be called from any thread, also before the clipboard is open.
// Each stored entry's change is published through `events` to `page` (no
// `events`: to the page only).
std::function<void()> start_watcher(std::shared_ptr<PageEvents> page, platform::SystemServices& system,
                                    std::shared_ptr<Database> db, std::shared_ptr<std::atomic<bool>> is_paused,
                                    std::shared_ptr<const HistoryEvents> events = {});

}  // namespace vemra
