#pragma once

// Pausing and resuming recording. The pause state lives in three places
// that must agree: the running flag that the watcher reads before each
// poll, the stored setting `is_paused` that the next start reads, and the
// tray's pause item, which the pause listener keeps in step.
//
// Thread rules: any thread (the tray calls them on the main thread, the
// page's commands on the store worker). The flag is atomic; the listener
// hands the tray's update to the main thread itself.

#include "core/app/app_state.h"

namespace vemra {

// Sets the running flag and tells the pause listener (if any); stores
// nothing. For callers that have stored the setting themselves.
void apply_paused(AppState& state, bool paused);

// Sets the running flag, stores `is_paused` as "true" or "false" and tells
// the pause listener. The write goes through `state.run_on_store` when set
// (so the caller never waits for the store). A failed write is reported on
// stderr: recording still pauses or resumes now, and the next start uses
// the value stored before.
void set_paused(AppState& state, bool paused);

// set_paused with the opposite of the running flag; answers the new state
// (true: paused).
bool toggle_paused(AppState& state);

}  // namespace vemra
