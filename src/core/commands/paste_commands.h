#pragma once

// Putting an entry back on the clipboard and re-activating the application
// that was in front when the popup was shown. Main thread.

#include <cstdint>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/system.h"

namespace vemra {

// Writes the entry to the clipboard: an image entry as its decoded pixels,
// every other kind as its plain text. An entry without bytes / without text
// leaves the clipboard as it was. "Item not found" when no entry has that
// id; the store's, clipboard's or PNG decoder's message on failure.
CommandResult paste_item(AppState& state, platform::SystemServices& system, std::int64_t id);

// Takes the remembered application out of `previous_app` and, if there was
// one, activates it while holding the lock. Never fails.
CommandResult restore_previous_app(AppState& state, platform::SystemServices& system);

}  // namespace vemra
