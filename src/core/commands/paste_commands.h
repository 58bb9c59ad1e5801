#pragma once

// Putting an entry back on the clipboard and re-activating the application
// that was in front when the popup was shown.

#include <cstdint>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// Writes the entry to the clipboard: an image entry as its decoded pixels,
// every other kind as its plain text. An entry without bytes / without text
// leaves the clipboard as it was. "Item not found" when no entry has that
// id; the store's, clipboard's or PNG decoder's message on failure. Answers
// paste_answer(host).
// Called off the main thread (it reads the store); the write itself is
// handed to the main thread through `host` and waited for.
CoreResult paste_item(AppState& state, platform::Host& host, platform::SystemServices& system, std::int64_t id);

// What a paste answers the page: null where the desktop can re-activate the
// application the user came from (the page then hides the popup and asks
// restore_previous_app), {"reactivate": false} where it cannot (the page
// hides the popup and leaves the pasting to the user). Any thread.
nlohmann::ordered_json paste_answer(const platform::Host& host);

// Re-activates the remembered application (reactivate_previous_app), or
// only forgets it where the desktop cannot activate applications, and
// answers null. Never fails. Main thread.
CommandResult restore_previous_app(AppState& state, platform::Host& host, platform::SystemServices& system);

}  // namespace vemra
