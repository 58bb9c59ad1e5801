#pragma once

// Deleted entries kept in memory for a short while so that a delete can be
// undone. Never written anywhere: when the time is up, the holder is full
// or the program ends, what was deleted is gone, its bytes overwritten.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/db/database.h"

namespace vemra {

// How long a deleted entry can be brought back. The page offers its undo
// for a little less (8 s), so that an undo it offers is still answered.
inline constexpr int kUndoHoldSeconds = 10;

// The last few deleted entries, newest last.
//
// An entry whose time is up goes at that time, not at the next call: a
// thread of the holder's own waits for the oldest entry's end while
// something is held (and for nothing else, so it never wakes while none
// is), and overwrites the entry's text, image and thumbnail as it drops
// it. The thread starts with the first entry held.
//
// Thread safety: every method may be called from any thread; each takes
// `mutex_` for its whole run. In the program, delete_item and undo_delete
// call it on the store worker; tests call it from their own thread. The
// clock is called with `mutex_` held, from those threads and the holder's.
class UndoHolder {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // At most this many entries and this many bytes of content (text, image
  // and thumbnail bytes) are held; the oldest go first. An entry larger
  // than the byte bound on its own is not held.
  static constexpr std::size_t kMaxEntries = 5;
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

  UndoHolder() = default;
  ~UndoHolder();  // overwrites what is still held
  UndoHolder(const UndoHolder&) = delete;
  UndoHolder& operator=(const UndoHolder&) = delete;

  // Holds `removed` until kUndoHoldSeconds have passed.
  void hold(RemovedItem removed);

  // Takes out the held entry with id `id`, or the most recently deleted
  // one without an id; nothing when none is held (or its time is up).
  std::optional<RemovedItem> take(std::optional<std::int64_t> id);

  // Holds again an entry `take` gave out, with the time it was first held
  // (when putting it back into the store failed).
  void put_back(RemovedItem removed);

  // How many entries are held now.
  std::size_t size();

  // How many entries are held, as the holder's own thread left them: the
  // call drops nothing itself (size() drops what has expired). Tests.
  std::size_t held_count();

  // The clock expiry reads; steady_clock::now unless changed (tests).
  void set_clock(Clock clock);
  // Tells the holder's thread that the clock set above has moved on, so
  // that it looks at the times again at once (tests).
  void clock_moved();

 private:
  struct Held {
    RemovedItem removed;
    std::chrono::steady_clock::time_point deleted_at;
    std::size_t bytes = 0;
  };
  // With `mutex_` held: drops what has expired and what exceeds the bounds.
  void drop_expired_and_excess();
  std::chrono::steady_clock::time_point now() const;
  // With `mutex_` held: starts the thread unless it runs, and wakes it.
  void watch_expiry();
  void expire_on_time();

  std::mutex mutex_;
  std::deque<Held> held_;  // guarded by mutex_; oldest first
  std::size_t bytes_ = 0;  // guarded by mutex_
  Clock clock_;            // guarded by mutex_
  // When the last `take` gave out an entry, by id; guarded by mutex_.
  std::optional<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> taken_at_;
  std::condition_variable wake_;  // with mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::thread expirer_;           // started under mutex_; joined by the destructor
};

}  // namespace vemra
