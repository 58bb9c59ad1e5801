/*
 * Runs a command given by name with JSON arguments and answers through a responder. The dispatcher
 * first checks the name and the shape of the arguments, then runs the command on the calling
 * thread, except for the two link fetches, which go to a pool of worker threads so that the
 * network does not hold up the caller. Wrong arguments, handler errors and exceptions become error
 * texts for the responder. When the pool is destroyed, fetches still queued are answered as
 * cancelled, and running ones are waited for.
 */
#include "core/commands/dispatcher.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/commands/history_commands.h"
#include "core/commands/paste_commands.h"
#include "core/commands/preview_commands.h"
#include "core/commands/settings_commands.h"
#include "core/linkmeta/fetcher.h"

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

// Words for error messages. Only a float shows its value: 2.5 gives "the non-integer number 2.5".
// The other kinds are named without their content, so a long text never ends up in a message.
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

// Reads the arguments of one call, each failure naming the key and the command.
class Args {
 public:
  // Keeps a reference to the object and a view of the name, so an Args must not outlive either.
  // The getters return copies, which may.
  Args(const Json& object, std::string_view command) : object_(object), command_(command) {}

  // A key that is present but null is not missing here: it reaches to_i64 and fails with "expected
  // an integer, got null".
  std::expected<std::int64_t, std::string> i64(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return fail(key, "missing required key `" + std::string(key) + "`");
    return to_i64(key, *value);
  }

  // Absent and null both mean "not given".
  std::expected<std::optional<std::int64_t>, std::string> optional_i64(const char* key) const {
    // Only absence and null are forgiven; a value of the wrong type, such as "5" in quotes, still
    // fails the call.
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
    auto number = to_i64(key, *value);
    if (!number) return std::unexpected(number.error());
    return std::optional<std::int64_t>(*number);
  }

  std::expected<std::string, std::string> string(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return fail(key, "missing required key `" + std::string(key) + "`");
    if (!value->is_string()) return fail(key, "expected a string, got " + json_kind(*value));
    return value->get<std::string>();
  }

 private:
  // The null pointer means the key is absent, which differs from a pointer to a JSON null. The
  // pointer leads into the caller's object.
  const Json* find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  std::expected<std::int64_t, std::string> to_i64(const char* key, const Json& value) const {
    // The unsigned case must come first: is_number_integer() is true for unsigned values too, and
    // a plain read as signed would wrap. 9223372036854775807 passes, while 9223372036854775808 is
    // refused instead of turning negative.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(key, "integer " + std::to_string(number) + " is outside the signed 64-bit range");
      }
      return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return fail(key, "expected an integer, got " + json_kind(value));
  }

  // Builds texts such as "invalid args `id` for command `delete_item`: missing required key `id`".
  std::unexpected<std::string> fail(const char* key, const std::string& why) const {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                           "`: " + why);
  }

  const Json& object_;
  std::string_view command_;
};

bool is_command(std::string_view name) {
  return std::find(std::begin(kCommandNames), std::end(kCommandNames), name) != std::end(kCommandNames);
}

// These commands answer later from a worker; the other names are run and answered before
// dispatch() returns.
bool is_async(std::string_view name) { return name == "fetch_url_meta" || name == "fetch_og_image"; }

// `what` is null when something other than a std::exception was thrown.
std::string internal_error(std::string_view name, const char* what) {
  return "Command `" + std::string(name) + "` failed: " + (what ? what : "unknown error");
}

}  // namespace

// ---------------------------------------------------------------- WorkerPool

WorkerPool::WorkerPool(std::size_t workers) {
  // With no worker at all, submitted tasks would stay queued and their callers would wait for an
  // answer until shutdown.
  workers = std::max<std::size_t>(workers, 1);
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

// Blocks until the tasks already running have finished, since they are not interrupted. A slow
// fetch therefore delays the destruction.
WorkerPool::~WorkerPool() {
  std::deque<Task> never_started;
  {
    // Stopping and emptying the queue happen under one lock, so a task is either taken by a worker
    // or cancelled here, never both.
    std::lock_guard lock(pool_mutex_);
    stopping_ = true;
    never_started.swap(queue_);
  }
  wake_.notify_all();
  // Cancelled outside the lock, because a cancel function is foreign code and might call submit()
  // again, which takes the same mutex.
  for (Task& task : never_started) {
    try {
      if (task.cancel) task.cancel();
    } catch (...) {
    }
  }
  for (std::thread& thread : threads_) thread.join();
}

// Once the pool is stopping, the task is not queued and its cancel function runs right here, on
// the submitting thread.
void WorkerPool::submit(std::function<void()> run, std::function<void()> cancel) {
  {
    std::lock_guard lock(pool_mutex_);
    if (!stopping_) {
      queue_.push_back(Task{std::move(run), std::move(cancel)});
      // Marks the task as queued for the check below. The move alone would not do, as it leaves a
      // std::function in an unspecified state.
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
    // Declared inside the loop so that a finished task's captures, such as its responder, are
    // released before the thread waits again.
    Task task;
    {
      std::unique_lock lock(pool_mutex_);
      // The condition covers spurious wake-ups and a task queued before this thread began to wait.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so that other workers can take tasks meanwhile.
    try {
      task.run();
    } catch (...) {
      // Tasks answer their own failures; nothing may end this thread.
    }
  }
}

// ---------------------------------------------------------------- Dispatcher

Dispatcher::Dispatcher(AppState& state, platform::Host& host, platform::SystemServices& system, std::size_t workers)
    : state_(state), host_(host), system_(system), pool_(workers) {}

// Destroying pool_ cancels the queued fetches and joins the workers, and both may call responders.
// What those responders use must still exist at this point.
Dispatcher::~Dispatcher() = default;

// For an unknown name the responder is not called, and not_handled leaves the answer to the
// caller. With handled, the outcome goes to the responder, now or later.
Dispatch Dispatcher::dispatch(std::string_view name, const nlohmann::json& args, Responder respond) {
  if (!is_command(name)) return Dispatch::not_handled;

  // Null arguments count as an empty object, so a command without arguments can be called with
  // either.
  static const Json kNoArgs = Json::object();
  const Json& object = args.is_null() ? kNoArgs : args;
  if (!object.is_object()) {
    answer(respond, std::unexpected("invalid args for command `" + std::string(name) +
                                    "`: expected an object of named arguments, got " + json_kind(object)));
    return Dispatch::handled;
  }

  // run_async gets a copy of the responder, so the original can still answer here if queuing the
  // task throws.
  if (is_async(name)) {
    try {
      run_async(name, object, respond);
    } catch (const std::exception& e) {
      answer(respond, std::unexpected(internal_error(name, e.what())));
    } catch (...) {
      answer(respond, std::unexpected(internal_error(name, nullptr)));
    }
    return Dispatch::handled;
  }

  CommandResult result;
  try {
    result = run_sync(name, object);
  } catch (const std::exception& e) {
    result = std::unexpected(internal_error(name, e.what()));
  } catch (...) {
    result = std::unexpected(internal_error(name, nullptr));
  }
  answer(respond, std::move(result));
  return Dispatch::handled;
}

// Arguments are read in a fixed order before the handler is called, and the first bad one ends the
// call with nothing done. An update_item_text without id and text reports only the id.
CommandResult Dispatcher::run_sync(std::string_view name, const nlohmann::json& object) {
  const Args args(object, name);

  if (name == "get_clipboard_items") {
    auto limit = args.optional_i64("limit");
    if (!limit) return std::unexpected(limit.error());
    return get_clipboard_items(state_, *limit);
  }
  if (name == "get_item_image" || name == "delete_item" || name == "paste_item") {
    auto id = args.i64("id");
    if (!id) return std::unexpected(id.error());
    if (name == "get_item_image") return get_item_image(state_, *id);
    if (name == "delete_item") return delete_item(state_, *id);
    return paste_item(state_, system_, *id);
  }
  if (name == "update_item_text") {
    auto id = args.i64("id");
    if (!id) return std::unexpected(id.error());
    auto text = args.string("text");
    if (!text) return std::unexpected(text.error());
    return update_item_text(host_, state_, *id, *text);
  }
  if (name == "clear_history") return clear_history(state_);
  if (name == "restore_previous_app") return restore_previous_app(state_, system_);
  if (name == "get_frontmost_app") return get_frontmost_app(system_);
  if (name == "get_setting") {
    auto key = args.string("key");
    if (!key) return std::unexpected(key.error());
    return get_setting(state_, *key);
  }
  if (name == "set_setting") {
    auto key = args.string("key");
    if (!key) return std::unexpected(key.error());
    auto value = args.string("value");
    if (!value) return std::unexpected(value.error());
    return set_setting(state_, *key, *value);
  }
  if (name == "toggle_pause") return toggle_pause(state_);
  if (name == "update_hotkey") {
    auto hotkey = args.string("hotkey");
    if (!hotkey) return std::unexpected(hotkey.error());
    return update_hotkey(host_, state_, *hotkey);
  }
  if (name == "set_theme") {
    auto theme = args.string("theme");
    if (!theme) return std::unexpected(theme.error());
    return set_theme(host_, state_, *theme);
  }
  if (name == "get_app_info") return get_app_info();
  if (name == "open_preview") {
    auto url = args.string("url");
    if (!url) return std::unexpected(url.error());
    auto opened = open_preview(host_, *url);
    if (!opened) return std::unexpected(opened.error());
    return nlohmann::ordered_json(nullptr);
  }
  if (name == "toggle_preview") {
    auto url = args.string("url");
    if (!url) return std::unexpected(url.error());
    auto shown = toggle_preview(host_, *url);
    if (!shown) return std::unexpected(shown.error());
    return nlohmann::ordered_json(*shown);
  }
  // Reached only by a name that is_command() accepts but no branch above takes.
  return std::unexpected("Command `" + std::string(name) + "` has no handler");
}

// A bad URL argument is answered at once on the calling thread. Otherwise the answer comes from a
// worker, or from the cancel function.
void Dispatcher::run_async(std::string_view name, const nlohmann::json& object, Responder respond) {
  const Args args(object, name);
  auto url = args.string("url");
  if (!url) {
    answer(respond, std::unexpected(url.error()));
    return;
  }
  const bool og_image = name == "fetch_og_image";
  // The name is only a view and the arguments belong to the caller; both may be gone when the
  // worker starts, so the task owns copies.
  std::string command(name);
  // The responder is shared by the task and its cancellation; exactly one
  // of them runs.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  pool_.submit(
      [url = std::move(*url), og_image, command, shared_respond] {
        CommandResult result;
        try {
          if (og_image) {
            auto image = linkmeta::fetch_og_image(url);
            if (!image)
              result = std::unexpected(image.error());
            else
              result = *image ? nlohmann::ordered_json(**image) : nlohmann::ordered_json(nullptr);
          } else {
            auto meta = linkmeta::fetch_url_meta(url);
            if (!meta)
              result = std::unexpected(meta.error());
            else
              result = linkmeta::to_json(*meta);
          }
        } catch (const std::exception& e) {
          result = std::unexpected(internal_error(command, e.what()));
        } catch (...) {
          result = std::unexpected(internal_error(command, nullptr));
        }
        // Outside the try block, so that one answer is sent whether the fetch succeeded, failed or
        // threw.
        answer(*shared_respond, std::move(result));
      },
      [command, shared_respond] {
        answer(*shared_respond, std::unexpected("Command `" + command + "` was cancelled: the application is closing"));
      });
}

}  // namespace vemra
