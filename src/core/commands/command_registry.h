#pragma once

// The one registry of everything the page can call, with the workers its
// entries run on (platform/commands.h describes the entries, their threads
// and the arguments' checks).
//
// Thread rules: add() before the first dispatch(), on one thread; dispatch()
// on the main thread only. Handlers answer through the responder exactly
// once, from whichever thread ran them. WorkerPool guards its queue with
// pool_mutex_; the registry's table is read-only once dispatching starts.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/commands.h"

namespace vemra {

using platform::ArgSpec;
using platform::ArgType;
using platform::CommandArgs;
using platform::CommandEntry;
using platform::CommandHandler;
using platform::CommandResult;
using platform::Dispatch;
using platform::Responder;
using platform::RunsOn;

// A fixed set of threads running queued tasks in order of arrival (with one
// thread, strictly one after another).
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

class CommandRegistry final : public platform::CommandSink {
 public:
  // pool_workers: threads for the `pool` entries (at least one).
  explicit CommandRegistry(std::size_t pool_workers = 4);
  ~CommandRegistry();  // stops the workers after their running tasks
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Adds an entry; false (and nothing added) when the name is taken, empty
  // or the entry has no handler.
  bool add(CommandEntry entry);
  // Adds every entry, or none: a name that is taken (here or earlier in
  // `entries`), an empty name or a missing handler fails the whole call
  // with a message naming the command ("The command `x` is registered
  // twice"). Start-up stops on that error: a clash is a program error.
  [[nodiscard]] std::expected<void, std::string> add_all(std::span<const CommandEntry> entries) override;
  bool contains(std::string_view name) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;

  // Runs `task` on the store worker (in order with the store commands) or
  // on the pool. A task still queued when the registry stops is dropped.
  // Any thread.
  void post(RunsOn where, std::function<void()> task);

  // A name that no entry has, compared byte for byte, is not handled and
  // `respond` is not called. Otherwise the arguments (a JSON object; null
  // counts as an empty one; extra keys are ignored) are checked before the
  // handler runs: a missing key, a value of the wrong JSON type, a
  // non-integer or an integer outside the signed 64-bit range answers an
  // error naming the key and the command. `main` entries answer before this
  // returns; the others later from their worker. No exception escapes.
  Dispatch dispatch(std::string_view name, const nlohmann::json& args, Responder respond) override;

 private:
  const CommandEntry* find(std::string_view name) const;

  std::map<std::string, CommandEntry, std::less<>> entries_;
  WorkerPool store_worker_{1};
  WorkerPool pool_;
};

}  // namespace vemra
