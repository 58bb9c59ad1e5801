#pragma once

// The history commands: list, image bytes, edit, delete one, delete all.
// They run on the store worker (core_commands.cpp) but may run on any
// thread: they only use the store, which has its own lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "core/db/list_entry.h"
#include "platform/host.h"

namespace vemra {

inline constexpr std::int64_t kDefaultListLimit = 200;

// The largest text update_item_text stores. The page's editor takes far
// less; this bounds what any caller can make the store hold in one row.
inline constexpr std::size_t kMaxEditedTextBytes = std::size_t{64} << 20;

// The refusal of an empty text by update_item_text and add_text_item.
inline constexpr std::string_view kEmptyTextError = "The text is empty";
// Their refusal of a text holding a NUL character, which the clipboard and
// the session bus cannot carry.
inline constexpr std::string_view kNulTextError = "The text holds a NUL character";

// The list: every pinned entry first, in the order they were pinned (oldest
// pin first), then the newest `limit` unpinned entries (200 when none is
// given; 0 gives none and a negative limit all), newest first, as
// ClipboardItem JSON objects without image bytes, each with one more
// member, `pinned` (bool). `limit` counts unpinned entries only, so that
// pins never push recent entries out of the list; with LimitCounts::all
// (the command line and the session bus) it counts every entry: the list's
// first `limit` entries, pins first.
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
CoreResult get_clipboard_items(AppState& state, std::optional<std::int64_t> limit,
                               std::optional<std::int64_t> chars = std::nullopt,
                               LimitCounts counts = LimitCounts::unpinned);

// The entry's whole text, or its first `chars` characters; null when no
// entry has that id or it has no text.
CoreResult get_item_text(AppState& state, std::int64_t id, std::optional<std::int64_t> chars);

// One entry in the list form (core/db/list_entry.h).
nlohmann::ordered_json list_entry_json(AppState& state, const BoundedItem& bounded,
                                       std::optional<std::int64_t> max_chars);

// The entry's stored image bytes as an array of numbers, or null when no
// entry has that id or it has no bytes.
CoreResult get_item_image(AppState& state, std::int64_t id);

// Their errors carry their kinds (base/error.h): a store failure is
// `io`, a missing entry `not_found`, an empty text `invalid_argument`, a
// text over kMaxEditedTextBytes `too_large`. The registry's entries give
// the page their texts (page_result).
//
// Every command here that changes the history publishes the change
// (state.history_events: "clipboard-changed" with a HistoryChange) once it
// is committed, and only then.

// Replaces the entry's text, digest and size; another entry that already
// holds the new text is deleted so no content is stored twice. Publishes
// `edited` (the duplicate as `removed`). "Item no longer exists" when the entry is gone.
// What add_text_item refuses is refused here too, with the same messages
// (text_entry_error), and nothing changes then; text that is not valid
// UTF-8 is repaired as add_text_item repairs it.
CoreResult update_item_text(platform::Host& host, AppState& state, std::int64_t id, std::string_view text);

// Why a text given for an entry (added or edited) is refused, or nothing
// when it is not: one over kMaxEditedTextBytes (text_size_error), an empty
// one (kEmptyTextError: an entry always holds something, though white
// space alone is content) and one holding a NUL character (kNulTextError).
std::optional<Error> text_entry_error(std::string_view text);

// The message refusing a text over kMaxEditedTextBytes, or nothing when
// the text fits.
std::optional<std::string> text_size_error(std::string_view text);
// The same for a text of `bytes` bytes.
std::optional<std::string> text_size_error(std::size_t bytes);

// Records `text` as a copied text would be: stored through the same insert
// as the watcher's (its digest; a text already in the history only moves to
// the top; the history trimmed to its limit), with no source application
// and the present time, then `added` or `moved` is published. Answers the
// entry's id. Recorded also while recording is paused: this is an explicit
// request, not something seen on the clipboard. What text_entry_error
// names is refused; nothing changes then. Text that is not valid UTF-8 is
// repaired first, as the watcher does.
CoreResult add_text_item(platform::Host& host, AppState& state, std::string_view text);

// true when an entry was removed, false when none had that id. What was
// removed (the whole row, its thumbnail and pin) is kept in memory for
// kUndoHoldSeconds (core/db/undo_holder.h) for undo_delete; the store
// forgets it at once. Publishes `deleted` when an entry was removed.
CoreResult delete_item(platform::Host& host, AppState& state, std::int64_t id);

// Removes every unpinned entry; pinned entries and the settings stay.
// Publishes `cleared`.
CoreResult clear_history(platform::Host& host, AppState& state);

// Pins the entry (a pinned entry keeps its first pin); unpin_item removes
// its pin. true when the entry exists, false when no entry has that id.
// Both publish `pinned` or `unpinned` when the entry exists.
CoreResult pin_item(platform::Host& host, AppState& state, std::int64_t id);
CoreResult unpin_item(platform::Host& host, AppState& state, std::int64_t id);

// Brings back the deleted entry with id `id`, or the most recently deleted
// one without an id, if it was deleted less than kUndoHoldSeconds ago in
// this run of the program: with its id when still free (else a new one),
// its created_at (so it takes its old place), content, kind, source,
// thumbnail and pin. Answers its id, or null when nothing is held. When the
// same content was copied again meanwhile, that entry stays (pinned when
// the deleted one was) and its id is the answer. Publishes `restored`
// when something came back.
CoreResult undo_delete(platform::Host& host, AppState& state, std::optional<std::int64_t> id);

}  // namespace vemra
