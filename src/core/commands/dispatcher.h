#pragma once

// The command dispatcher between the shell's page bridge and the command
// handlers: eighteen command names, each with its JSON arguments.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/app_state.h"
#include "core/commands/command_result.h"
#include "platform/host.h"
#include "platform/system.h"

namespace vemra {

// Answers one call. Called exactly once per handled call, from any thread.
using Responder = std::function<void(CommandResult)>;

enum class Dispatch { handled, not_handled };

// The names of every command, as the page calls them.
inline constexpr std::string_view kCommandNames[] = {
    "get_clipboard_items", "get_item_image",       "update_item_text",  "delete_item",  "clear_history",
    "paste_item",          "restore_previous_app", "get_frontmost_app", "get_setting",  "set_setting",
    "toggle_pause",        "update_hotkey",        "set_theme",         "get_app_info", "open_preview",
    "toggle_preview",      "fetch_url_meta",       "fetch_og_image"};

// A fixed set of threads running queued tasks in order of arrival.
//
// Thread rules: submit() from any thread; the destructor from the thread
// that owns the pool. pool_mutex_ guards queue_ and stopping_.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers);
  // Lets the running tasks finish, then calls `cancel` of every task that
  // never started, and joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `run`; `cancel` is called instead if the pool stops first.
  void submit(std::function<void()> run, std::function<void()> cancel);

 private:
  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;
  };
  void work();

  std::mutex pool_mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;  // guarded by pool_mutex_
  bool stopping_ = false;   // guarded by pool_mutex_
  std::vector<std::thread> threads_;
};

// Thread rules: dispatch() on the main thread only (the sync commands use
// windows, the hotkey registrar and AppState's main-thread parts). The two
// link commands run on the pool and answer from its threads.
class Dispatcher {
 public:
  // workers: threads of the pool for the async commands (at least one).
  Dispatcher(AppState& state, platform::Host& host, platform::SystemServices& system, std::size_t workers = 4);
  ~Dispatcher();  // stops the pool after the running tasks

  // Main thread. A name that is not one of the eighteen, compared byte for
  // byte, is not handled and `respond` is not called. Otherwise the
  // arguments (a JSON object; null counts as an empty one) are checked
  // before the handler runs: a missing key (`limit` may be absent or null),
  // a value of the wrong JSON type, a non-integer or an integer outside the
  // signed 64-bit range answers an error naming the key and the command.
  // Sync commands answer before this returns; async ones later from a
  // worker. No exception escapes.
  Dispatch dispatch(std::string_view name, const nlohmann::json& args, Responder respond);

 private:
  CommandResult run_sync(std::string_view name, const nlohmann::json& args);
  void run_async(std::string_view name, const nlohmann::json& args, Responder respond);

  AppState& state_;
  platform::Host& host_;
  platform::SystemServices& system_;
  WorkerPool pool_;
};

}  // namespace vemra
