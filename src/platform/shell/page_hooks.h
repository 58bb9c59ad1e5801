#pragma once

// What a backend does for the page shell (page_shell.h): the few things
// that need its web view, its event loop or its scheme handler. The shell
// decides what happens and when; the hooks only carry it out.
//
// Thread rules: the shell calls every hook on the main thread, except
// run_on_main, which it may call from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vemra::platform::shell {

// Names one call of the page, given by the backend when the call arrives
// (the backend keeps its own answer object under it).
using CallId = std::uint64_t;
// Names one timer started by start_timer.
using TimerId = std::uint64_t;

// A call's answer: the result's JSON text, or the error text.
using CallAnswer = std::expected<std::string, std::string>;

class PageHooks {
 public:
  virtual ~PageHooks() = default;

  // Loads the program's page (kPageUrl) again into the page's view.
  virtual void load_page() = 0;
  // Hands one event to the page (kDeliverEventBody with `name` and
  // `payload_json`). Nothing when the page's view is gone.
  virtual void post_event(const std::string& name, const std::string& payload_json) = 0;
  // Settles the page's call `id`: resolves it with the JSON text (the page
  // parses it) or rejects it with the error text. Called exactly once for
  // every call the backend gave the shell; the backend then forgets `id`.
  virtual void deliver_answer(CallId id, const CallAnswer& answer) = 0;
  // Runs kAskViewStateScript in the page and tells `done` (main thread,
  // exactly once) the string it answered, or nothing when the script
  // failed or answered something else than a string.
  virtual void ask_view_state(std::function<void(std::optional<std::string>)> done) = 0;
  // Ends the page's web process (a release). Until the page is loaded
  // again, its view shows `background` (a CSS colour) when given.
  virtual void end_page_process(const std::optional<std::string>& background) = 0;
  // Calls `due` once on the main thread after `delay`, unless cancelled.
  virtual TimerId start_timer(std::chrono::seconds delay, std::function<void()> due) = 0;
  // Cancels a timer that has not fired yet; nothing for any other id.
  virtual void cancel_timer(TimerId id) = 0;
  // Runs `task` on the main thread soon, after what runs now. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
};

}  // namespace vemra::platform::shell
