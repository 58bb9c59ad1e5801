#pragma once

// The history commands: list, image bytes, edit, delete one, delete all.
// Main thread (they only use the store, which any thread may use).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/host.h"

namespace vemra {

inline constexpr std::int64_t kDefaultListLimit = 200;

// The largest text update_item_text stores. The page's editor takes far
// less; this bounds what any caller can make the store hold in one row.
inline constexpr std::size_t kMaxEditedTextBytes = std::size_t{64} << 20;

// The newest `limit` entries (200 when none is given; 0 gives none and a
// negative limit all), as ClipboardItem JSON objects without image bytes.
//
// With `chars` given, texts are cut to at most that many characters
// (whole code points; a negative number counts as 0), so that a list of
// large entries stays small, and each entry gains three members:
//   textLength  the whole text's length in characters (0 without a text)
//   truncated   whether contentText was cut
//   isLink      whether the whole text is a link: trimmed of white space at
//               both ends, it starts with "http://" or "https://" (any
//               case), has at least one more character and holds no white
//               space (white space as the page's scripts define it)
CommandResult get_clipboard_items(AppState& state, std::optional<std::int64_t> limit,
                                  std::optional<std::int64_t> chars = std::nullopt);

// The entry's whole text, or its first `chars` characters; null when no
// entry has that id or it has no text.
CommandResult get_item_text(AppState& state, std::int64_t id, std::optional<std::int64_t> chars);

// The link rule above, on a whole text.
bool is_link_text(std::string_view text);

// The entry's stored image bytes as an array of numbers, or null when no
// entry has that id or it has no bytes.
CommandResult get_item_image(AppState& state, std::int64_t id);

// Replaces the entry's text, digest and size; another entry that already
// holds the new text is deleted so no content is stored twice. Emits
// "clipboard-changed". "Item no longer exists" when the entry is gone; a
// text over kMaxEditedTextBytes is refused with a message that says so.
CommandResult update_item_text(platform::Host& host, AppState& state, std::int64_t id, std::string_view text);

// The message refusing a text over kMaxEditedTextBytes, or nothing when
// the text fits.
std::optional<std::string> text_size_error(std::string_view text);
// The same for a text of `bytes` bytes.
std::optional<std::string> text_size_error(std::size_t bytes);

// Records `text` as a copied text would be: stored through the same insert
// as the watcher's (its digest; a text already in the history only moves to
// the top; the history trimmed to its limit), with no source application
// and the present time, then "clipboard-changed" is emitted. Answers the
// entry's id. Recorded also while recording is paused: this is an explicit
// request, not something seen on the clipboard. An empty text is refused
// ("The text is empty"), and so is one over kMaxEditedTextBytes
// (text_size_error); nothing changes then. Text that is not valid UTF-8 is
// repaired first, as the watcher does.
CommandResult add_text_item(platform::Host& host, AppState& state, std::string_view text);

// true when an entry was removed, false when none had that id.
CommandResult delete_item(AppState& state, std::int64_t id);

// Removes every entry; settings stay.
CommandResult clear_history(AppState& state);

}  // namespace vemra
