#pragma once

// The platform-neutral half of the page shell: what happens between the
// program's page and the rest of the program, whatever web view shows it.
// A backend implements PageHooks (page_hooks.h) and tells the shell what
// its view and window do; the shell owns
//   - the message envelope: each call {cmd|op, args} goes to the command
//     registry and is answered exactly once, with the result's JSON text or
//     an error text, even when the registry answers twice or never, or the
//     page is loaded again meanwhile;
//   - the events to the page, held while a released page loads again and
//     handed over in order once it listens;
//   - the release of the page while the popup stays hidden: after the
//     delay the page is asked for its view state, and unless it must stay
//     (an edit not yet saved) its web process is ended; the next showing
//     loads it again, and the page takes its view state back;
//   - the routes of the page's own scheme: the page's files and the
//     entries' images under "/items/" and the link previews' images
//     under "/link-images/" (platform/item_path.h).
//
// Thread rules: main thread only, except `emit`, which any thread may
// call. Answers computed on other threads are delivered from the main
// thread.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/commands.h"
#include "platform/host.h"
#include "platform/shell/page_hooks.h"

namespace vemra::platform::shell {

// One call of the page, read from its message.
struct PageCall {
  std::string name;
  // The shell's own operations come as "op", the core's commands as
  // "cmd"; both are entries of the one registry and differ only in how an
  // unknown name is refused.
  bool operation = false;
  nlohmann::json args = nlohmann::json::object();
};

// Reads a message's JSON text, {"cmd": name, "args": {...}} or
// {"op": name, "args": {...}}; absent or null args are an empty object.
// A message that is not such an object is an error naming what is wrong.
std::expected<PageCall, std::string> parse_page_call(std::string_view message_json);

// The JSON text of a call's outcome, or its error text, as the page
// receives it: always valid UTF-8 (invalid bytes become U+FFFD). An
// outcome that cannot be made into text is answered with an error that
// says so, never left unanswered.
CallAnswer answer_text(const CommandResult& outcome);

// One of the page's own files, which live as long as the program.
struct PageFile {
  std::string_view mime;
  std::span<const unsigned char> data;
};
// Finds the page's file at a path ("/" means "/index.html"), or nothing.
using PageFiles = std::function<std::optional<PageFile>(std::string_view path)>;

// The answer to one request of the page's scheme.
struct SchemeAnswer {
  bool found = false;
  std::string mime;
  // A page file's bytes, not copied; empty for an entry's image.
  std::span<const unsigned char> file;
  // An entry's image, handed over.
  std::vector<std::uint8_t> bytes;
};
// Called exactly once per request, on the main thread.
using SchemeReply = std::function<void(SchemeAnswer)>;

class PageShell {
 public:
  // `release_delay_seconds` is asked at each hiding; 0 (or an empty
  // function) keeps the page. `files` serves the page's own files.
  PageShell(PageHooks& hooks, std::function<unsigned()> release_delay_seconds, PageFiles files);
  ~PageShell();
  PageShell(const PageShell&) = delete;
  PageShell& operator=(const PageShell&) = delete;

  // The registry the page's calls go to; must outlive the shell. Calls
  // that come before are refused.
  void set_registry(CommandSink& registry);

  // A message of the page arrived on the channel, under the backend's `id`.
  // `page_url` is the address the popup's view shows now: only the
  // program's own page may call. The call is answered (deliver_answer)
  // exactly once, maybe before this returns.
  void receive_call(CallId id, std::string_view message_json, std::string_view page_url);

  // The page's view starts loading a document (the first time, after a
  // release or after a crash): the calls of the document before that are
  // still open are answered with an error now, and their late answers are
  // dropped.
  void page_loading();

  // Checks an event (a valid UTF-8 name without NUL, a payload that is JSON
  // text) and hands it to the main thread, where deliver_event takes it.
  // Any thread.
  Status emit(std::string_view event, std::string_view payload_json);
  // Sends an event to the page, or holds it while the page loads again
  // after a release (the latest kHeldEvents), or drops it while the page
  // is released: a released page reads what it needs when it loads again.
  void deliver_event(const std::string& name, const std::string& payload_json);

  // The popup was hidden; `shows_page` tells whether its view shows the
  // program's page (released after the delay) or nothing of it.
  void page_hidden(bool shows_page);
  // The popup is about to be shown: no release, and a released page is
  // loaded again.
  void page_showing();
  // Releases the hidden page at once, as if its delay had passed.
  void release_now();
  // Whether the page's web process was ended by a release and not loaded
  // again yet; nothing can reach the page meanwhile.
  bool released() const { return released_; }
  // Whether the page is loading again after a release and does not listen
  // yet: events for it are held until it takes its view state.
  bool loading_again() const { return loading_again_; }
  // The page's operation "page.takeViewState": the page, loaded again and
  // listening, asks for the view state it gave at its last release (a JSON
  // object), once, or null. The events held meanwhile follow in the order
  // they came, after this answer.
  CommandResult take_view_state();
  // That operation as a registry entry (main thread), for the backend to
  // add with its own; the shell must outlive the registry's use of it.
  CommandEntry take_view_state_entry();

  // The handler of the "/items/" and "/link-images/" paths (the entries'
  // images, the link previews' images).
  void set_item_handler(PageResourceHandler handler);
  // Answers a request of the page's scheme for `uri` (its path `path`).
  // Only requests of the program's own page, shown in the popup
  // (`from_page`), are answered; anything else, a path that names nothing
  // and an image the handler does not find are "not found".
  void serve(std::string_view uri, std::string_view path, bool from_page, SchemeReply reply);

  static constexpr std::size_t kHeldEvents = 16;
  // How long to wait before asking again when the page must stay for now.
  static constexpr unsigned kRetrySeconds = 60;

 private:
  struct Link;
  class CallToken;

  // Answers an open call, once; nothing for a call answered already.
  void settle(CallId id, const CallAnswer& answer);
  void arm(unsigned seconds);
  void disarm();
  void ask_view_state();
  // The page's answer to the question of hiding `generation`.
  void view_state_answered(unsigned generation, std::optional<std::string> answer);
  void post_event(const std::string& name, const std::string& payload_json);

  PageHooks& hooks_;
  std::function<unsigned()> release_delay_seconds_;
  PageFiles files_;
  CommandSink* registry_ = nullptr;
  PageResourceHandler items_;
  // Shared with the answers in flight, which may outlive the shell.
  std::shared_ptr<Link> link_;
  std::thread::id main_thread_;

  // The calls not answered yet, by id, with their names.
  std::map<CallId, std::string> open_calls_;

  std::optional<TimerId> timer_;
  bool hidden_ = false;
  bool shows_page_ = false;
  bool released_ = false;
  bool loading_again_ = false;
  std::deque<std::pair<std::string, std::string>> held_events_;
  // Bumped at each hiding and showing, so that an answer to a question of
  // an earlier hiding is dropped.
  unsigned generation_ = 0;
  std::optional<std::string> view_state_;
};

}  // namespace vemra::platform::shell
