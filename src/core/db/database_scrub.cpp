// Emptying the write-ahead log after a removal, so that nothing of a
// deleted entry stays on disk: a checkpoint at once, and where a reader
// holds it up, a thread of the store's own that tries again.

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "base/thread_name.h"
#include "core/db/database.h"
#include "core/db/store_internal.h"

namespace vemra {

using store_sql::kBusyTimeoutMs;

void Database::scrub_log() {
  if (try_scrub()) {
    scrub_pending_ = false;
    return;
  }
  scrub_pending_ = true;
  if (!scrubber_.joinable()) {
    try {
      scrubber_ = std::thread([this] { scrub_until_done(); });
    } catch (...) {
      // No thread: the next removal or the close checkpoints again.
      return;
    }
  }
  scrub_wake_.notify_all();
}

bool Database::try_scrub() {
  // TRUNCATE waits for readers of older snapshots through the busy handler;
  // another process reading the file (a backup) would hold a removal up
  // for the whole busy timeout. Without waiting, the checkpoint copies what
  // it can now, and the scrubber comes back for the rest.
  sqlite3_busy_timeout(db_, 0);
  int log_frames = -1;
  int copied_frames = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &copied_frames);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  const int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return false;
  return rc != SQLITE_OK || log_frames == copied_frames;
}

void Database::scrub_until_done() {
  set_current_thread_name("vemra-scrub");
  try {
    std::unique_lock lock(mutex_);
    while (true) {
      scrub_wake_.wait(lock, [this] { return closing_ || scrub_pending_; });
      std::chrono::milliseconds pause = kScrubFirstRetry;
      while (scrub_pending_) {
        // `mutex_` is free while waiting: the store's callers go on.
        if (scrub_wake_.wait_for(lock, pause, [this] { return closing_; })) return;
        if (!scrub_pending_) break;  // a later removal's checkpoint finished
        if (try_scrub()) scrub_pending_ = false;
        pause = std::min(pause * 2, kScrubRetryMax);
      }
      if (closing_) return;
    }
  } catch (...) {
    // Nothing may leave the thread; the next removal or the close
    // checkpoints again.
  }
}

}  // namespace vemra
