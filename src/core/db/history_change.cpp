#include "core/db/history_change.h"

#include <string>

namespace vemra {

std::string_view history_change_name(HistoryChangeKind kind) {
  switch (kind) {
    case HistoryChangeKind::added:
      return "added";
    case HistoryChangeKind::moved:
      return "moved";
    case HistoryChangeKind::edited:
      return "edited";
    case HistoryChangeKind::deleted:
      return "deleted";
    case HistoryChangeKind::cleared:
      return "cleared";
    case HistoryChangeKind::pinned:
      return "pinned";
    case HistoryChangeKind::unpinned:
      return "unpinned";
    case HistoryChangeKind::restored:
      return "restored";
  }
  return "changed";
}

nlohmann::ordered_json to_json(const HistoryChange& change) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["kind"] = history_change_name(change.kind);
  json["ids"] = change.ids;
  json["removed"] = change.removed;
  if (change.entry) json["entry"] = *change.entry;
  return json;
}

void HistoryEvents::publish(PageEvents& page, const HistoryChange& change) const {
  std::string payload;
  try {
    payload = to_json(change).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    payload = "null";  // out of memory: the page loads the list again
  }
  page.emit("clipboard-changed", payload);
  if (!listener_) return;
  try {
    listener_(change);
  } catch (...) {
    // The page has heard of it; a listener's failure changes nothing.
  }
}

}  // namespace vemra
