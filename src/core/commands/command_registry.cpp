#include "core/commands/command_registry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/thread_name.h"

namespace vemra {
namespace {

using Json = nlohmann::json;

// Calls the responder, which belongs to the shell; whatever it throws stays here.
void answer(const Responder& respond, CommandResult result) {
  try {
    respond(std::move(result));
  } catch (...) {
  }
}

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "the non-integer number " + value.dump();
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

std::string arg_error(std::string_view command, const char* key, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
}

// The checked value of one argument (null for an optional one not given).
std::expected<Json, std::string> check(std::string_view command, const ArgSpec& spec, const Json& object) {
  auto found = object.find(spec.key);
  const bool optional = spec.type == ArgType::optional_i64 || spec.type == ArgType::optional_bool;
  const bool given = found != object.end() && !(optional && found->is_null());
  if (!given) {
    if (optional) return Json(nullptr);
    return std::unexpected(arg_error(command, spec.key, "missing required key `" + std::string(spec.key) + "`"));
  }
  const Json& value = *found;
  switch (spec.type) {
    case ArgType::i64:
    case ArgType::optional_i64:
      if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::unexpected(arg_error(
              command, spec.key, "integer " + std::to_string(number) + " is outside the signed 64-bit range"));
        }
        return Json(static_cast<std::int64_t>(number));
      }
      if (value.is_number_integer()) return value;
      return std::unexpected(arg_error(command, spec.key, "expected an integer, got " + json_kind(value)));
    case ArgType::optional_bool:
      if (value.is_boolean()) return value;
      return std::unexpected(arg_error(command, spec.key, "expected a boolean, got " + json_kind(value)));
    case ArgType::string:
      if (value.is_string()) return value;
      return std::unexpected(arg_error(command, spec.key, "expected a string, got " + json_kind(value)));
    case ArgType::number: {
      if (!value.is_number()) {
        return std::unexpected(arg_error(command, spec.key, "expected a number, got " + json_kind(value)));
      }
      const double number = value.get<double>();
      if (!std::isfinite(number) || std::fabs(number) > 1e7) {
        return std::unexpected(arg_error(command, spec.key, "the number " + value.dump() + " is out of range"));
      }
      return Json(number);
    }
  }
  return std::unexpected(arg_error(command, spec.key, "unsupported argument type"));
}

std::string internal_error(std::string_view name, const char* what) {
  return "Command `" + std::string(name) + "` failed: " + (what ? what : "unknown error");
}

CommandResult run_guarded(const CommandHandler& handler, const CommandArgs& args, std::string_view name) {
  try {
    return handler(args);
  } catch (const std::exception& e) {
    return std::unexpected(internal_error(name, e.what()));
  } catch (...) {
    return std::unexpected(internal_error(name, nullptr));
  }
}

}  // namespace

// ---------------------------------------------------------------- WorkerPool

WorkerPool::WorkerPool(std::size_t workers) {
  workers = std::max<std::size_t>(workers, 1);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      set_current_thread_name("vemra-commands");
      work();
    });
  }
}

WorkerPool::~WorkerPool() {
  std::deque<Task> never_started;
  {
    std::lock_guard lock(pool_mutex_);
    stopping_ = true;
    never_started.swap(queue_);
  }
  wake_.notify_all();
  for (Task& task : never_started) {
    try {
      if (task.cancel) task.cancel();
    } catch (...) {
    }
  }
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> run, std::function<void()> cancel) {
  {
    std::lock_guard lock(pool_mutex_);
    if (!stopping_) {
      queue_.push_back(Task{std::move(run), std::move(cancel)});
      run = nullptr;
    }
  }
  if (run == nullptr) {
    wake_.notify_one();
  } else if (cancel) {
    cancel();
  }
}

void WorkerPool::work() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(pool_mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task.run();
    } catch (...) {
      // Tasks answer their own failures; nothing may end this thread.
    }
  }
}

// ---------------------------------------------------------------- CommandRegistry

CommandRegistry::CommandRegistry(std::size_t pool_workers) : pool_(pool_workers) {}

CommandRegistry::~CommandRegistry() = default;

bool CommandRegistry::add(CommandEntry entry) {
  if (entry.name.empty() || !entry.handler || entries_.contains(entry.name)) return false;
  std::string name = entry.name;
  entries_.emplace(std::move(name), std::move(entry));
  return true;
}

std::expected<void, std::string> CommandRegistry::add_all(std::span<const CommandEntry> entries) {
  std::set<std::string_view> seen;
  for (const CommandEntry& entry : entries) {
    if (entry.name.empty() || !entry.handler) {
      return std::unexpected("The command `" + entry.name + "` has no name or no handler");
    }
    if (entries_.contains(entry.name) || !seen.insert(entry.name).second) {
      return std::unexpected("The command `" + entry.name + "` is registered twice");
    }
  }
  for (const CommandEntry& entry : entries) (void)add(entry);
  return {};
}

bool CommandRegistry::contains(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

void CommandRegistry::post(RunsOn where, std::function<void()> task) {
  if (where == RunsOn::main) {
    task();
    return;
  }
  (where == RunsOn::store ? store_worker_ : pool_).submit(std::move(task), nullptr);
}

const CommandEntry* CommandRegistry::find(std::string_view name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

Dispatch CommandRegistry::dispatch(std::string_view name, const nlohmann::json& args, Responder respond) {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return Dispatch::not_handled;

  static const Json kNoArgs = Json::object();
  const Json& object = args.is_null() ? kNoArgs : args;
  if (!object.is_object()) {
    answer(respond, std::unexpected("invalid args for command `" + entry->name +
                                    "`: expected an object of named arguments, got " + json_kind(object)));
    return Dispatch::handled;
  }

  CommandArgs checked;
  for (const ArgSpec& spec : entry->args) {
    auto value = check(entry->name, spec, object);
    if (!value) {
      answer(respond, std::unexpected(value.error()));
      return Dispatch::handled;
    }
    checked.set(spec.key, std::move(*value));
  }

  if (entry->runs_on == RunsOn::main) {
    answer(respond, run_guarded(entry->handler, checked, entry->name));
    return Dispatch::handled;
  }

  // The responder is shared by the task and its cancellation; exactly one
  // of them runs.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  WorkerPool& workers = entry->runs_on == RunsOn::store ? store_worker_ : pool_;
  workers.submit([handler = entry->handler, checked = std::move(checked), name = entry->name,
                  shared_respond] { answer(*shared_respond, run_guarded(handler, checked, name)); },
                 [name = entry->name, shared_respond] {
                   answer(*shared_respond,
                          std::unexpected("Command `" + name + "` was cancelled: the application is closing"));
                 });
  return Dispatch::handled;
}

}  // namespace vemra
