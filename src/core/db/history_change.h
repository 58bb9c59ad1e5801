#pragma once

// What changed in the history, told once where the change was committed:
// the watcher and the commands hand each committed change to
// HistoryEvents::publish, which tells the page (the event
// "clipboard-changed", with the change as its payload) and the program's
// other listener (the session bus's HistoryChanged).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra {

enum class HistoryChangeKind {
  added,     // new content was stored (a copy, add_item)
  moved,     // content already stored was copied again: it moved to the top
  edited,    // an entry's text was replaced
  deleted,   // entries were deleted
  cleared,   // every unpinned entry was deleted
  pinned,    // an entry was pinned
  unpinned,  // an entry's pin was removed
  restored,  // a deleted entry came back
};

// The kind's name in the payload: "added", "moved", ...
std::string_view history_change_name(HistoryChangeKind kind);

struct HistoryChange {
  HistoryChangeKind kind = HistoryChangeKind::added;
  // The entries the change is about (none for `cleared`).
  std::vector<std::int64_t> ids;
  // Other entries that went with it: the unpinned entries the history limit
  // trimmed after an added one, or the entry an edit made a duplicate of.
  std::vector<std::int64_t> removed;
  // For `added` and `moved`: the entry in the list form of
  // get_clipboard_items (list_entry_json, cut to kChangeEntryChars).
  std::optional<nlohmann::ordered_json> entry;

  bool operator==(const HistoryChange&) const = default;
};

// The characters an added or moved entry's text is cut to in a change: the
// page's list cut (LIST_TEXT_CHARS in ui/src/text-limits.js).
inline constexpr std::int64_t kChangeEntryChars = 2000;

// {"kind": name, "ids": [...], "removed": [...]} and, when there is one,
// "entry": {...}.
nlohmann::ordered_json to_json(const HistoryChange& change);

// Where the page hears of a committed change: an event name and its JSON
// payload. In the program it is the host's Host::emit (HostPageEvents,
// core/app/host_page_events.h), whose failure (no page open) is ignored.
//
// Thread rules: emit may be called from any thread.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

// The one place a committed change goes out.
//
// Thread rules: set_listener once while the program is wired, before any
// change is published; publish from any thread (the listener is called on
// the publishing thread, and must be safe there).
class HistoryEvents {
 public:
  using Listener = std::function<void(const HistoryChange& change)>;

  void set_listener(Listener listener) { listener_ = std::move(listener); }

  // Emits "clipboard-changed" to `page` with the change as its payload,
  // then tells the listener. Neither's failure stops the other.
  void publish(PageEvents& page, const HistoryChange& change) const;

 private:
  Listener listener_;
};

}  // namespace vemra
