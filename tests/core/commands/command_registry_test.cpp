#include "core/commands/command_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vemra {
namespace {

using Json = nlohmann::json;
using nlohmann::ordered_json;

// One call; the answer, or nothing when the call was not handled.
std::optional<CommandResult> call(CommandRegistry& registry, std::string_view name, const Json& args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto answered = registry.dispatch(name, args, [promise](CommandResult result) { promise->set_value(result); });
  if (answered == Dispatch::not_handled) return std::nullopt;
  auto future = promise->get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(CommandRegistry, NamesAreUniqueAndMatchedExactly) {
  CommandRegistry registry(1);
  EXPECT_TRUE(registry.add({"window.hide", RunsOn::main, {}, [](const CommandArgs&) { return ordered_json(1); }}));
  EXPECT_FALSE(registry.add({"window.hide", RunsOn::main, {}, [](const CommandArgs&) { return ordered_json(2); }}));
  EXPECT_FALSE(registry.add({"", RunsOn::main, {}, [](const CommandArgs&) { return ordered_json(3); }}));
  EXPECT_FALSE(registry.add({"no_handler", RunsOn::main, {}, nullptr}));

  EXPECT_EQ(registry.names(), std::vector<std::string>{"window.hide"});
  EXPECT_EQ(*call(registry, "window.hide", nullptr), ordered_json(1));
  for (std::string_view other : {"Window.hide", "window.hide ", "window", ""}) {
    EXPECT_FALSE(call(registry, other, Json::object())) << other;
  }

  // A table of entries goes in whole or not at all.
  const auto answer = [](const CommandArgs&) { return ordered_json(4); };
  const CommandEntry clashing[] = {{"a", RunsOn::main, {}, answer}, {"a", RunsOn::main, {}, answer}};
  auto twice = registry.add_all(clashing);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "The command `a` is registered twice");
  const CommandEntry taken[] = {{"b", RunsOn::main, {}, answer}, {"window.hide", RunsOn::main, {}, answer}};
  EXPECT_EQ(registry.add_all(taken).error(), "The command `window.hide` is registered twice");
  const CommandEntry unnamed[] = {{"", RunsOn::main, {}, answer}};
  EXPECT_FALSE(registry.add_all(unnamed));
  EXPECT_EQ(registry.names(), std::vector<std::string>{"window.hide"});
  const CommandEntry fresh[] = {{"a", RunsOn::main, {}, answer}, {"b", RunsOn::main, {}, answer}};
  EXPECT_TRUE(registry.add_all(fresh));
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b", "window.hide"}));
}

// Every argument type with what it accepts and the reason it gives when it
// refuses; one wording for every call.
TEST(CommandRegistry, ArgumentsAreCheckedBeforeTheHandlerRuns) {
  struct Case {
    ArgType type;
    Json args;
    std::optional<Json> accepted;  // the value the handler sees
    const char* why = "";          // part of the refusal
  };
  const Case cases[] = {
      {ArgType::i64, {{"v", 5}}, Json(5)},
      {ArgType::i64, {{"v", -9223372036854775807LL - 1}}, Json(-9223372036854775807LL - 1)},
      {ArgType::i64, {{"v", 9223372036854775808ull}}, std::nullopt, "outside the signed 64-bit range"},
      {ArgType::i64, {{"v", 1.5}}, std::nullopt, "non-integer number 1.5"},
      {ArgType::i64, {{"v", "5"}}, std::nullopt, "got a string"},
      {ArgType::i64, Json::object(), std::nullopt, "missing required key `v`"},
      {ArgType::i64, {{"v", nullptr}}, std::nullopt, "got null"},
      {ArgType::optional_i64, Json::object(), Json(nullptr)},
      {ArgType::optional_i64, {{"v", nullptr}}, Json(nullptr)},
      {ArgType::optional_i64, {{"v", 7}}, Json(7)},
      {ArgType::optional_i64, {{"v", true}}, std::nullopt, "got a boolean"},
      {ArgType::string, {{"v", "text"}}, Json("text")},
      {ArgType::string, {{"v", Json::array()}}, std::nullopt, "got an array"},
      {ArgType::number, {{"v", 2.5}}, Json(2.5)},
      {ArgType::number, {{"v", -10000000}}, Json(-1e7)},
      {ArgType::number, {{"v", 1e8}}, std::nullopt, "out of range"},
      {ArgType::number, {{"v", "wide"}}, std::nullopt, "expected a number, got a string"},
      {ArgType::optional_bool, Json::object(), Json(nullptr)},
      {ArgType::optional_bool, {{"v", nullptr}}, Json(nullptr)},
      {ArgType::optional_bool, {{"v", true}}, Json(true)},
      {ArgType::optional_bool, {{"v", false}}, Json(false)},
      {ArgType::optional_bool, {{"v", 1}}, std::nullopt, "expected a boolean, got an integer"},
  };
  for (const Case& c : cases) {
    CommandRegistry registry(1);
    std::atomic<int> ran{0};
    registry.add({"window.setSize", RunsOn::main, {{"v", c.type}}, [&](const CommandArgs& args) -> CommandResult {
                    ++ran;
                    switch (c.type) {
                      case ArgType::i64:
                        return ordered_json(args.i64("v"));
                      case ArgType::optional_i64: {
                        auto v = args.optional_i64("v");
                        return v ? ordered_json(*v) : ordered_json(nullptr);
                      }
                      case ArgType::string:
                        return ordered_json(args.string("v"));
                      case ArgType::number:
                        return ordered_json(args.number("v"));
                      case ArgType::optional_bool: {
                        auto v = args.optional_bool("v");
                        return v ? ordered_json(*v) : ordered_json(nullptr);
                      }
                    }
                    return ordered_json(nullptr);
                  }});
    auto answer = call(registry, "window.setSize", c.args);
    ASSERT_TRUE(answer) << c.args.dump();
    if (c.accepted) {
      ASSERT_TRUE(*answer) << c.args.dump() << ": " << answer->error();
      EXPECT_EQ(Json::parse((*answer)->dump()), *c.accepted) << c.args.dump();
    } else {
      ASSERT_FALSE(*answer) << c.args.dump();
      EXPECT_EQ(answer->error().rfind("invalid args `v` for command `window.setSize`: ", 0), 0u) << answer->error();
      EXPECT_NE(answer->error().find(c.why), std::string::npos) << answer->error();
      EXPECT_EQ(ran.load(), 0);
    }
  }
}

TEST(CommandRegistry, EachEntryRunsOnItsThread) {
  CommandRegistry registry(2);
  auto thread_of = [](const CommandArgs&) -> CommandResult {
    return ordered_json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  };
  registry.add({"on_main", RunsOn::main, {}, thread_of});
  registry.add({"on_store", RunsOn::store, {}, thread_of});
  registry.add({"on_pool", RunsOn::pool, {}, thread_of});
  const auto here = ordered_json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  EXPECT_EQ(**call(registry, "on_main", nullptr), here);
  EXPECT_NE(**call(registry, "on_store", nullptr), here);
  EXPECT_NE(**call(registry, "on_pool", nullptr), here);
  // The store worker is one thread: the same one every time.
  EXPECT_EQ(**call(registry, "on_store", nullptr), **call(registry, "on_store", nullptr));
}

// Store calls answer in the order they were made, even when an earlier
// one takes longer.
TEST(CommandRegistry, StoreCallsRunOneAfterAnotherInOrder) {
  CommandRegistry registry(2);
  std::mutex order_mutex;
  std::vector<int> order;
  registry.add(
      {"slow_then_record", RunsOn::store, {{"n", ArgType::i64}}, [&](const CommandArgs& args) -> CommandResult {
         if (args.i64("n") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
         std::lock_guard lock(order_mutex);
         order.push_back(static_cast<int>(args.i64("n")));
         return ordered_json(nullptr);
       }});
  std::vector<std::future<CommandResult>> answers;
  for (int n = 0; n < 5; ++n) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    answers.push_back(promise->get_future());
    registry.dispatch("slow_then_record", {{"n", n}}, [promise](CommandResult r) { promise->set_value(r); });
  }
  for (auto& answer : answers) ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(CommandRegistry, FailuresBecomeErrorsAndNothingEscapes) {
  CommandRegistry registry(1);
  registry.add({"throws", RunsOn::store, {}, [](const CommandArgs&) -> CommandResult {
                  throw std::runtime_error("tray went away");
                }});
  registry.add({"undeclared", RunsOn::main, {}, [](const CommandArgs& args) -> CommandResult {
                  return ordered_json(args.string("text"));
                }});
  auto thrown = call(registry, "throws", nullptr);
  ASSERT_TRUE(thrown && !*thrown);
  EXPECT_EQ(thrown->error(), "Command `throws` failed: tray went away");
  auto undeclared = call(registry, "undeclared", nullptr);
  ASSERT_TRUE(undeclared && !*undeclared);
  EXPECT_NE(undeclared->error().find("`text` was not declared"), std::string::npos);
  for (const Json& args : {Json::array({1}), Json(5), Json("id")}) {
    auto refused = call(registry, "throws", args);
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error().rfind("invalid args for command `throws`: expected an object", 0), 0u);
  }
  // A responder that throws is the caller's problem, not a crash.
  EXPECT_EQ(registry.dispatch("undeclared", nullptr, [](CommandResult) { throw std::runtime_error("bridge closed"); }),
            Dispatch::handled);
}

TEST(CommandRegistry, QueuedCallsAreAnsweredWhenItStops) {
  std::latch started(1);
  std::latch release(1);
  std::promise<CommandResult> queued;
  std::atomic<bool> answered{false};
  {
    CommandRegistry registry(1);
    registry.add({"block", RunsOn::store, {}, [&](const CommandArgs&) -> CommandResult {
                    started.count_down();
                    release.wait();
                    return ordered_json(nullptr);
                  }});
    registry.dispatch("block", nullptr, [](CommandResult) {});
    started.wait();
    registry.dispatch("block", nullptr, [&](CommandResult r) {
      queued.set_value(r);
      answered = true;
      answered.notify_all();
    });
    // The running call ends only once the closing registry has answered
    // the queued one.
    std::thread releaser([&] {
      answered.wait(false);
      release.count_down();
    });
    releaser.detach();
  }
  auto answer = queued.get_future().get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command `block` was cancelled: the application is closing");
}

TEST(WorkerPool, StopsAfterRunningTasksAndCancelsTheRest) {
  std::latch started(1);
  std::latch release(1);
  std::atomic<int> ran{0};
  std::atomic<int> cancelled{0};
  {
    WorkerPool pool(1);
    pool.submit(
        [&] {
          started.count_down();
          release.wait();
          ++ran;
        },
        [&] { ++cancelled; });
    started.wait();
    for (int i = 0; i < 3; ++i) pool.submit([&] { ++ran; }, [&] { ++cancelled; });
    // The running task ends only once the three queued ones are cancelled.
    std::thread releaser([&] {
      while (cancelled.load() < 3) std::this_thread::yield();
      release.count_down();
    });
    releaser.detach();
  }  // the destructor cancels the three queued tasks and waits for the running one
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(cancelled.load(), 3);
}

TEST(WorkerPool, RunsTasksInParallel) {
  WorkerPool pool(3);
  std::latch all_running(3);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit(
        [&] {
          all_running.arrive_and_wait();  // only returns if three run at once
          if (++finished == 3) done.set_value();
        },
        [] {});
  }
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace vemra
