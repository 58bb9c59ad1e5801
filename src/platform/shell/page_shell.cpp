#include "platform/shell/page_shell.h"

#include <atomic>
#include <charconv>
#include <exception>
#include <iterator>
#include <mutex>
#include <system_error>

#include "base/utf8.h"
#include "platform/item_path.h"
#include "platform/shell/page_protocol.h"

namespace vemra::platform::shell {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// JSON text that is always valid UTF-8: invalid bytes become U+FFFD instead
// of throwing.
template <typename JsonValue>
std::string dump_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::expected<PageCall, std::string> parse_page_call(std::string_view message_json) {
  const json message = json::parse(message_json.begin(), message_json.end(), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(std::string("Malformed message"));
  PageCall call;
  if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
    if (!found->is_object()) return std::unexpected(std::string("Arguments must be an object"));
    call.args = *found;
  }
  call.operation = message.contains("op");
  auto name = message.find(call.operation ? "op" : "cmd");
  if (name == message.end() || !name->is_string()) return std::unexpected(std::string("Malformed message"));
  call.name = name->get<std::string>();
  return call;
}

CallAnswer answer_text(const CommandResult& outcome) {
  try {
    if (outcome) return dump_json(*outcome);
    // An error may quote a stored text or a path, which need not be UTF-8;
    // WebKit takes the message as UTF-8 only.
    const std::string& text = outcome.error();
    return std::unexpected(vemra::is_valid_utf8(text) ? text : vemra::to_valid_utf8(text));
  } catch (const std::exception& error) {
    return std::unexpected("The answer could not be sent: " + vemra::to_valid_utf8(error.what()));
  } catch (...) {
    return std::unexpected(std::string("The answer could not be sent"));
  }
}

// ---------------------------------------------------------------------------
// Answers in flight

// What the answers in flight hold of the shell. `shell` is cleared (under
// the lock) when the shell goes; it is read without the lock on the main
// thread only, where it is also cleared.
struct PageShell::Link {
  std::mutex mutex;
  PageShell* shell = nullptr;
};

// One call's answer, shared by every copy of its responder. The first
// answer counts; a responder dropped without answering answers "did not
// answer", so no promise of the page stays unsettled.
class PageShell::CallToken {
 public:
  CallToken(std::shared_ptr<Link> link, CallId id, std::string name, std::thread::id main_thread)
      : link_(std::move(link)), id_(id), name_(std::move(name)), main_thread_(main_thread) {}
  CallToken(const CallToken&) = delete;
  CallToken& operator=(const CallToken&) = delete;

  ~CallToken() {
    if (answered_.exchange(true)) return;
    // Whichever thread drops the last responder, the answer goes from the
    // main thread, after what runs there now.
    send_later(std::unexpected("Command " + name_ + " did not answer"));
  }

  // Any thread. The JSON text is made on the thread that answers, so that
  // a large answer (a few milliseconds for 200 search results) keeps the
  // main thread, which also draws the page, free.
  void answer(const CommandResult& outcome) {
    if (answered_.exchange(true)) return;
    CallAnswer text = std::unexpected(std::string());
    try {
      text = answer_text(outcome);
    } catch (...) {
      // Out of memory even for the error: the call still ends.
    }
    if (std::this_thread::get_id() == main_thread_) {
      if (link_->shell != nullptr) link_->shell->settle(id_, text);
      return;
    }
    send_later(std::move(text));
  }

  // Main thread; for answers the shell gives itself.
  void answer_now(const CallAnswer& text) {
    if (answered_.exchange(true)) return;
    if (link_->shell != nullptr) link_->shell->settle(id_, text);
  }

 private:
  void send_later(CallAnswer text) {
    try {
      std::lock_guard lock(link_->mutex);
      if (link_->shell == nullptr) return;
      link_->shell->hooks_.run_on_main([link = link_, id = id_, text = std::move(text)] {
        if (link->shell != nullptr) link->shell->settle(id, text);
      });
    } catch (...) {
    }
  }

  std::shared_ptr<Link> link_;
  CallId id_;
  std::string name_;
  std::thread::id main_thread_;
  std::atomic<bool> answered_{false};
};

// ---------------------------------------------------------------------------

PageShell::PageShell(PageHooks& hooks, std::function<unsigned()> release_delay_seconds, PageFiles files)
    : hooks_(hooks),
      release_delay_seconds_(std::move(release_delay_seconds)),
      files_(std::move(files)),
      link_(std::make_shared<Link>()),
      main_thread_(std::this_thread::get_id()) {
  link_->shell = this;
}

PageShell::~PageShell() {
  {
    std::lock_guard lock(link_->mutex);
    link_->shell = nullptr;
  }
  disarm();
}

void PageShell::set_registry(CommandSink& registry) { registry_ = &registry; }

void PageShell::receive_call(CallId id, std::string_view message_json, std::string_view page_url) {
  if (open_calls_.contains(id)) return;  // the backend's ids are unique; a repeat is not a call
  open_calls_.emplace(id, std::string());
  try {
    // Only the program's own page, loaded in the popup, may call.
    if (registry_ == nullptr || !page_url.starts_with(kPageOrigin)) return settle(id, std::unexpected("Not allowed"));
    auto call = parse_page_call(message_json);
    if (!call) return settle(id, std::unexpected(call.error()));
    open_calls_[id] = call->name;
    const std::string not_found = (call->operation ? "Operation " : "Command ") + call->name + " not found";

    auto token = std::make_shared<CallToken>(link_, id, call->name, main_thread_);
    Responder respond = [token](CommandResult outcome) { token->answer(outcome); };
    try {
      if (registry_->dispatch(call->name, call->args, std::move(respond)) == Dispatch::not_handled) {
        token->answer_now(std::unexpected(not_found));
      }
    } catch (const std::exception& error) {
      token->answer_now(std::unexpected(std::string("Internal error: ") + error.what()));
    }
  } catch (...) {
    settle(id, std::unexpected(std::string("Internal error")));
  }
}

void PageShell::page_loading() {
  // The page that made these calls is gone; its answers have nowhere to go.
  auto open = std::exchange(open_calls_, {});
  for (const auto& [id, name] : open) {
    try {
      hooks_.deliver_answer(id, std::unexpected(std::string("The page was loaded again")));
    } catch (...) {
    }
  }
}

void PageShell::settle(CallId id, const CallAnswer& answer) {
  auto found = open_calls_.find(id);
  if (found == open_calls_.end()) return;
  open_calls_.erase(found);
  hooks_.deliver_answer(id, answer);
}

// ---------------------------------------------------------------------------
// Events

Status PageShell::emit(std::string_view event, std::string_view payload_json) {
  std::string name(event);
  if (name.find('\0') != std::string::npos || !vemra::is_valid_utf8(name)) {
    return std::unexpected("Invalid event name");
  }
  const json payload = json::parse(payload_json.begin(), payload_json.end(), nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return std::unexpected("Invalid event payload");
  std::string text = dump_json(payload);
  std::lock_guard lock(link_->mutex);
  if (link_->shell == nullptr) return std::unexpected("The page is gone");
  hooks_.run_on_main([link = link_, name = std::move(name), text = std::move(text)] {
    if (link->shell != nullptr) link->shell->deliver_event(name, text);
  });
  return {};
}

void PageShell::deliver_event(const std::string& name, const std::string& payload_json) {
  // A released page hears nothing: it reads what it needs when it loads
  // again. Loading again, it hears what came meanwhile once it listens
  // (the tray's "Settings" shows the popup, then asks for the panel).
  if (released_) return;
  if (loading_again_) {
    if (held_events_.size() == kHeldEvents) held_events_.pop_front();
    held_events_.emplace_back(name, payload_json);
    return;
  }
  post_event(name, payload_json);
}

void PageShell::post_event(const std::string& name, const std::string& payload_json) {
  try {
    hooks_.post_event(name, payload_json);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Release

void PageShell::page_hidden(bool shows_page) {
  hidden_ = true;
  ++generation_;
  shows_page_ = shows_page;
  if (released_ || !shows_page_) return;
  const unsigned seconds = release_delay_seconds_ ? release_delay_seconds_() : 0;
  if (seconds > 0) arm(seconds);
}

void PageShell::page_showing() {
  hidden_ = false;
  ++generation_;
  disarm();
  if (!released_) return;
  released_ = false;
  if (!shows_page_) return;
  loading_again_ = true;
  held_events_.clear();
  hooks_.load_page();
}

void PageShell::release_now() {
  if (!hidden_ || released_ || !shows_page_) return;
  disarm();
  ask_view_state();
}

CommandResult PageShell::take_view_state() {
  std::vector<std::pair<std::string, std::string>> held(std::make_move_iterator(held_events_.begin()),
                                                        std::make_move_iterator(held_events_.end()));
  held_events_.clear();
  loading_again_ = false;
  std::optional<std::string> state = std::exchange(view_state_, std::nullopt);
  if (!held.empty()) {
    // After this answer, in the order they came; the page listens by now.
    hooks_.run_on_main([link = link_, held = std::move(held)] {
      if (link->shell == nullptr) return;
      for (const auto& [name, payload] : held) link->shell->deliver_event(name, payload);
    });
  }
  if (!state) return ordered_json(nullptr);
  ordered_json parsed = ordered_json::parse(*state, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : ordered_json(nullptr);
}

CommandEntry PageShell::take_view_state_entry() {
  return {"page.takeViewState", RunsOn::main, {}, [this](const CommandArgs&) { return take_view_state(); }};
}

void PageShell::arm(unsigned seconds) {
  disarm();
  timer_ = hooks_.start_timer(std::chrono::seconds(seconds), [link = link_] {
    PageShell* self = link->shell;
    if (self == nullptr) return;
    self->timer_.reset();
    self->ask_view_state();
  });
}

void PageShell::disarm() {
  if (timer_) hooks_.cancel_timer(*timer_);
  timer_.reset();
}

void PageShell::ask_view_state() {
  if (!hidden_ || released_ || !shows_page_) return;
  hooks_.ask_view_state([link = link_, generation = generation_](std::optional<std::string> answer) {
    if (link->shell == nullptr) return;
    try {
      link->shell->view_state_answered(generation, std::move(answer));
    } catch (...) {
    }
  });
}

void PageShell::view_state_answered(unsigned generation, std::optional<std::string> answer) {
  if (generation != generation_) return;
  if (!hidden_ || released_ || !shows_page_) return;
  const json state =
      answer ? json::parse(*answer, nullptr, /*allow_exceptions=*/false) : json(json::value_t::discarded);
  // No answer, or one that says the page must stay (an edit not saved
  // yet): asked again later.
  const bool keep = state.is_discarded() || (!state.is_null() && !state.is_object()) ||
                    (state.is_object() && state.contains("keep") && state["keep"] == true);
  if (keep) {
    arm(kRetrySeconds);
    return;
  }
  view_state_ = state.is_object() ? std::optional<std::string>(*answer) : std::nullopt;
  // Until the page has loaded again, the view shows its background colour
  // instead of the toolkit's.
  std::optional<std::string> background;
  if (state.is_object() && state.contains("background") && state["background"].is_string()) {
    background = state["background"].get<std::string>();
  }
  released_ = true;
  loading_again_ = false;
  held_events_.clear();
  hooks_.end_page_process(background);
}

// ---------------------------------------------------------------------------
// The page's scheme

void PageShell::set_item_handler(PageResourceHandler handler) { items_ = std::move(handler); }

void PageShell::serve(std::string_view uri, std::string_view path, bool from_page, SchemeReply reply) {
  if (!from_page || !uri.starts_with(kPageOrigin)) return reply(SchemeAnswer{});
  if ((path.starts_with(kItemsPrefix) || path.starts_with(kLinkImagesPrefix)) && items_) {
    if (!parse_item_path(path) && !parse_link_image_path(path)) return reply(SchemeAnswer{});
    // Asked of the core, which answers later from its workers (or
    // never, or twice): the request is finished once, on the main thread,
    // as "not found" when the handler drops it.
    struct Pending {
      std::shared_ptr<Link> link;
      SchemeReply reply;
      std::atomic<bool> answered{false};
      void finish(std::optional<PageResource> resource) {
        if (answered.exchange(true)) return;
        std::lock_guard lock(link->mutex);
        if (link->shell == nullptr) return;
        link->shell->hooks_.run_on_main([reply = std::move(reply), resource = std::move(resource)]() mutable {
          SchemeAnswer answer;
          if (resource) {
            answer.found = true;
            answer.mime = std::move(resource->mime);
            answer.bytes = std::move(resource->bytes);
          }
          reply(std::move(answer));
        });
      }
      ~Pending() {
        try {
          finish(std::nullopt);
        } catch (...) {
        }
      }
    };
    auto pending = std::make_shared<Pending>();
    pending->link = link_;
    pending->reply = std::move(reply);
    try {
      items_(std::string(path),
             [pending](std::optional<PageResource> resource) { pending->finish(std::move(resource)); });
    } catch (...) {
      pending->finish(std::nullopt);
    }
    return;
  }
  const std::optional<PageFile> file = files_ ? files_(path) : std::nullopt;
  if (!file) return reply(SchemeAnswer{});
  SchemeAnswer answer;
  answer.found = true;
  answer.mime = std::string(file->mime);
  answer.file = file->data;
  reply(std::move(answer));
}

}  // namespace vemra::platform::shell
