#pragma once

// The history commands: list, image bytes, edit, delete one, delete all.
// Main thread (they only use the store, which any thread may use).

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/host.h"

namespace vemra {

inline constexpr std::int64_t kDefaultListLimit = 200;

// The newest `limit` entries (200 when none is given; 0 gives none and a
// negative limit all), as ClipboardItem JSON objects without image bytes.
CommandResult get_clipboard_items(AppState& state, std::optional<std::int64_t> limit);

// The entry's stored image bytes as an array of numbers, or null when no
// entry has that id or it has no bytes.
CommandResult get_item_image(AppState& state, std::int64_t id);

// Replaces the entry's text, digest and size; another entry that already
// holds the new text is deleted so no content is stored twice. Emits
// "clipboard-changed". "Item no longer exists" when the entry is gone.
CommandResult update_item_text(platform::Host& host, AppState& state, std::int64_t id, std::string_view text);

// true when an entry was removed, false when none had that id.
CommandResult delete_item(AppState& state, std::int64_t id);

// Removes every entry; settings stay.
CommandResult clear_history(AppState& state);

}  // namespace vemra
