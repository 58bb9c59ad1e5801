#include "core/app/pause.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "core/db/settings.h"

namespace vemra {

namespace {

void store_paused(AppState& state, bool paused) {
  auto write = [db = state.db, paused] {
    if (auto stored = db->set_setting(kPausedKey, paused_to_text(paused)); !stored) {
      std::fprintf(stderr, "Vemra: could not store the pause state: %s\n", stored.error().c_str());
    }
  };
  if (state.run_on_store) {
    state.run_on_store(std::move(write));
  } else {
    write();
  }
}

}  // namespace

void apply_paused(AppState& state, bool paused) {
  state.is_paused->store(paused, std::memory_order_relaxed);
  if (state.pause_listener) state.pause_listener(paused);
}

void set_paused(AppState& state, bool paused) {
  // The flag first: recording follows at once, also while the write below
  // waits for the store.
  state.is_paused->store(paused, std::memory_order_relaxed);
  store_paused(state, paused);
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
  if (state.pause_listener) state.pause_listener(paused);
  return paused;
}

}  // namespace vemra
