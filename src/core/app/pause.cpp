#include "core/app/pause.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/db/settings.h"

namespace vemra {

namespace {

// One write of the pause state. On the store worker, a write the store
// refuses (another program holding its lock) is queued again behind the
// tasks waiting there, until it lands or a newer change replaces it, so
// that the next start knows the state the user chose.
void write_paused(AppState& state, bool paused, std::uint64_t change, bool reported) {
  if (state.pause_changes.load() != change) return;  // a newer change will be written
  auto stored = state.db->set_setting(kPausedKey, paused_to_text(paused));
  if (stored) {
    if (reported) std::fprintf(stderr, "Vemra: the pause state is stored again\n");
    return;
  }
  if (!reported) {
    std::fprintf(stderr, "Vemra: could not store the pause state: %s (history store %s); trying again\n",
                 stored.error().text.c_str(), state.db->path().c_str());
  }
  if (!state.run_on_store) return;
  // Each try waits for the lock itself (Database::write_wait), so the tries
  // are spaced by that wait and other tasks run in between.
  state.run_on_store([&state, paused, change] { write_paused(state, paused, change, true); });
}

void store_paused(AppState& state, bool paused) {
  const std::uint64_t change = ++state.pause_changes;
  if (state.run_on_store) {
    state.run_on_store([&state, paused, change] { write_paused(state, paused, change, false); });
  } else {
    write_paused(state, paused, change, false);
  }
}

}  // namespace

void apply_paused(AppState& state, bool paused) {
  state.is_paused->store(paused, std::memory_order_relaxed);
  if (state.wake_watcher) state.wake_watcher();
  if (state.pause_listener) state.pause_listener(paused);
}

void set_paused(AppState& state, bool paused) {
  // The flag first: recording follows at once, also while the write below
  // waits for the store.
  state.is_paused->store(paused, std::memory_order_relaxed);
  store_paused(state, paused);
  if (state.wake_watcher) state.wake_watcher();
  if (state.pause_listener) state.pause_listener(paused);
}

bool toggle_paused(AppState& state) {
  // One atomic flip, so that the tray and a command toggling at the same
  // moment end in two changes, not one.
  bool was = state.is_paused->load(std::memory_order_relaxed);
  while (!state.is_paused->compare_exchange_weak(was, !was, std::memory_order_relaxed)) {
  }
  const bool paused = !was;
  store_paused(state, paused);
  if (state.wake_watcher) state.wake_watcher();
  if (state.pause_listener) state.pause_listener(paused);
  return paused;
}

}  // namespace vemra
