#include "core/commands/remote_control.h"

#include <utility>

#include "base/utf8.h"
#include "core/app/pause.h"
#include "core/app/shell_handlers.h"
#include "core/commands/history_commands.h"
#include "core/commands/item_resources.h"
#include "core/commands/paste_commands.h"
#include "core/commands/search_commands.h"
#include "core/version.h"

namespace vemra {
namespace {

constexpr const char* kItemNotFound = "Item not found";

// The one mapping of the core's error kinds to the interface's.
RemoteError from_core(Error error) {
  RemoteErrorKind kind = RemoteErrorKind::failed;
  switch (error.kind) {
    case ErrorKind::not_found:
      kind = RemoteErrorKind::not_found;
      break;
    case ErrorKind::invalid_argument:
    case ErrorKind::too_large:
      kind = RemoteErrorKind::invalid_argument;
      break;
    case ErrorKind::busy:
    case ErrorKind::unavailable:
    case ErrorKind::io:
      break;
  }
  // A bus string is UTF-8 only; an error may quote a path that is not.
  if (!is_valid_utf8(error.text)) error.text = to_valid_utf8(error.text);
  return RemoteError{kind, std::move(error.text)};
}

std::string dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

RemoteControl::RemoteControl(AppState& state, platform::Host& host, platform::SystemServices& system,
                             std::string database_path, std::function<void()> before_show)
    : state_(state),
      host_(host),
      system_(system),
      database_path_(std::move(database_path)),
      before_show_(std::move(before_show)) {}

void RemoteControl::show(std::string_view activation_token) {
  std::shared_ptr<platform::Window> window = host_.get_window(kMainWindowLabel);
  if (!window) return;
  if (before_show_) before_show_();
  host_.set_activation_token(std::string(activation_token));
  show_popup(state_, host_, system_);
}

void RemoteControl::hide() {
  std::shared_ptr<platform::Window> window = host_.get_window(kMainWindowLabel);
  if (!window || !window->is_visible().value_or(false)) return;
  handle_hotkey(state_, host_, system_, platform::HotkeyState::pressed);
}

void RemoteControl::toggle(std::string_view activation_token) {
  std::shared_ptr<platform::Window> window = host_.get_window(kMainWindowLabel);
  if (!window) return;
  if (!window->is_visible().value_or(false)) {
    if (before_show_) before_show_();
    host_.set_activation_token(std::string(activation_token));
  }
  handle_hotkey(state_, host_, system_, platform::HotkeyState::pressed);
}

void RemoteControl::pause() { set_paused(state_, true); }

void RemoteControl::resume() { set_paused(state_, false); }

void RemoteControl::run_on_store(std::function<void()> task) {
  if (state_.run_on_store) {
    state_.run_on_store(std::move(task));
  } else {
    task();
  }
}

RemoteResult<std::string> RemoteControl::state_json() {
  auto count = state_.db->count_items();
  if (!count) return std::unexpected(from_core(std::move(count.error())));
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["paused"] = state_.is_paused->load(std::memory_order_relaxed);
  state["entries"] = *count;
  state["version"] = kAppVersion;
  state["databasePath"] = database_path_;
  return dump(state);
}

RemoteResult<std::string> list_json_of(AppState& state, std::int64_t limit, std::int64_t chars) {
  // At most `limit` entries in all: a caller asking for N entries gets N,
  // pins first, as the popup shows them.
  auto list = get_clipboard_items(state, limit, chars < 0 ? std::nullopt : std::optional<std::int64_t>(chars),
                                  LimitCounts::all);
  if (!list) return std::unexpected(from_core(std::move(list.error())));
  return dump(*list);
}

RemoteResult<std::string> text_of(AppState& state, std::int64_t id) {
  auto text = get_item_text(state, id, std::nullopt);
  if (!text) return std::unexpected(from_core(std::move(text.error())));
  if (!text->is_string()) return std::unexpected(RemoteError{RemoteErrorKind::not_found, kItemNotFound});
  // A text another tool wrote may hold bytes that are not UTF-8, which a
  // bus string cannot carry (the answer would never be sent): they are
  // repaired as the page's answers are.
  std::string whole = text->get<std::string>();
  if (!is_valid_utf8(whole)) whole = to_valid_utf8(whole);
  return whole;
}

RemoteResult<std::vector<std::uint8_t>> image_of(AppState& state, std::int64_t id) {
  // The page's own route to an entry's image: the stored PNG, as bytes.
  auto resource = load_item_resource(*state.db, "/items/" + std::to_string(id) + "/image");
  if (!resource) return std::unexpected(from_core(std::move(resource.error())));
  if (*resource) return std::move((*resource)->bytes);
  auto exists = state.db->get_by_id(id);
  if (!exists) return std::unexpected(from_core(std::move(exists.error())));
  if (!*exists) return std::unexpected(RemoteError{RemoteErrorKind::not_found, kItemNotFound});
  return std::unexpected(RemoteError{RemoteErrorKind::no_image, "The entry holds no image"});
}

RemoteResult<std::string> search_json_of(AppState& state, std::string_view query, std::int64_t limit,
                                         std::int64_t chars) {
  auto found = search_items(state, query, limit, chars < 0 ? std::nullopt : std::optional<std::int64_t>(chars),
                            LimitCounts::all);
  if (!found) return std::unexpected(from_core(std::move(found.error())));
  return dump(*found);
}

RemoteResult<std::string> RemoteControl::search_json(std::string_view query, std::int64_t limit, std::int64_t chars) {
  return search_json_of(state_, query, limit, chars);
}

RemoteResult<std::string> RemoteControl::list_json(std::int64_t limit, std::int64_t chars) {
  return list_json_of(state_, limit, chars);
}

RemoteResult<std::string> RemoteControl::text(std::int64_t id) { return text_of(state_, id); }

RemoteResult<std::vector<std::uint8_t>> RemoteControl::image(std::int64_t id) { return image_of(state_, id); }

RemoteResult<void> RemoteControl::copy(std::int64_t id) {
  auto pasted = paste_item(state_, host_, system_, id);
  if (!pasted) return std::unexpected(from_core(std::move(pasted.error())));
  return {};
}

RemoteResult<std::int64_t> RemoteControl::add(std::string_view text) {
  auto added = add_text_item(host_, state_, text);
  if (!added) return std::unexpected(from_core(std::move(added.error())));
  return added->get<std::int64_t>();
}

RemoteResult<bool> RemoteControl::remove(std::int64_t id) {
  auto deleted = delete_item(host_, state_, id);
  if (!deleted) return std::unexpected(from_core(std::move(deleted.error())));
  return deleted->get<bool>();
}

RemoteResult<void> RemoteControl::clear() {
  auto cleared = clear_history(host_, state_);
  if (!cleared) return std::unexpected(from_core(std::move(cleared.error())));
  return {};
}

}  // namespace vemra
