#pragma once

// A page backend for the page shell's tests, which records what the shell
// asks of it; its main loop runs when the test says so, and its timers fire
// when the test fires them.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/page_hooks.h"

namespace vemra::platform::shell {

class FakeHooks final : public PageHooks {
 public:
  struct Timer {
    std::chrono::seconds delay;
    std::function<void()> due;
  };

  void load_page() override { ++loads; }
  void post_event(const std::string& name, const std::string& payload_json) override {
    events.emplace_back(name, payload_json);
  }
  void deliver_answer(CallId id, const CallAnswer& answer) override { answers.emplace_back(id, answer); }
  void ask_view_state(std::function<void(std::optional<std::string>)> done) override {
    questions.push_back(std::move(done));
  }
  void end_page_process(const std::optional<std::string>& background) override { ended.push_back(background); }
  TimerId start_timer(std::chrono::seconds delay, std::function<void()> due) override {
    const TimerId id = next_timer++;
    timers[id] = Timer{delay, std::move(due)};
    return id;
  }
  void cancel_timer(TimerId id) override { timers.erase(id); }
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
  }

  // Runs the main loop's tasks, those they queue included.
  void run_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
  // The delay of the one armed timer, or nothing.
  std::optional<std::chrono::seconds> armed() const {
    if (timers.size() != 1) return std::nullopt;
    return timers.begin()->second.delay;
  }
  void fire_timer() {
    ASSERT_EQ(timers.size(), 1u);
    auto due = std::move(timers.begin()->second.due);
    timers.erase(timers.begin());
    due();
  }
  // Answers the page's view-state question, the one open.
  void answer_question(std::optional<std::string> answer) {
    ASSERT_EQ(questions.size(), 1u);
    auto done = std::move(questions.front());
    questions.clear();
    done(std::move(answer));
  }

  int loads = 0;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<CallId, CallAnswer>> answers;
  std::vector<std::function<void(std::optional<std::string>)>> questions;
  std::vector<std::optional<std::string>> ended;
  std::map<TimerId, Timer> timers;
  TimerId next_timer = 1;
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
};

}  // namespace vemra::platform::shell
