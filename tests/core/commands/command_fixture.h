#pragma once

// The command registry with the core's commands over a real store in a temporary directory and the fake
// backend, with a helper that makes one call and returns its answer.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/app/app_state.h"
#include "core/clipboard/temp_store.h"
#include "core/commands/command_registry.h"
#include "core/commands/core_commands.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"

namespace vemra::testing {

using platform::CommandResult;

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    state_.db = store_.shared();
    state_.is_paused = std::make_shared<std::atomic<bool>>(false);
    system_.set_running_apps({{"org.gnome.TextEditor", "Text Editor"}, {"org.mozilla.firefox", "Firefox"}});
    system_.set_frontmost("org.gnome.TextEditor");
    // Commands on a worker reach the main thread through the host; the
    // test thread stands in for it.
    host_.set_run_inline(true);
    EXPECT_TRUE(register_core_commands(*registry_, state_, host_, system_));
  }

  // One call; fails the test when the name is not handled or the call is
  // not answered exactly once (async calls are waited for).
  CommandResult call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    platform::Dispatch handled = registry_->dispatch(name, args, [promise, answers](CommandResult result) {
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(result));
    });
    EXPECT_EQ(handled, platform::Dispatch::handled) << name;
    if (handled != platform::Dispatch::handled) return std::unexpected(std::string("not handled"));
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return std::unexpected(std::string("no answer"));
    }
    CommandResult result = future.get();
    EXPECT_EQ(answers->load(), 1) << name;
    return result;
  }

  // Stores one entry and returns its id.
  std::int64_t add_text(const std::string& text, std::int64_t created_at, ContentType type = ContentType::text) {
    ClipboardItem item;
    item.content_type = type;
    item.content_text = text;
    item.hash = sha256_hex(text);
    item.created_at = created_at;
    item.byte_size = static_cast<std::int64_t>(text.size());
    auto id = store_.db().insert_or_update(item);
    EXPECT_TRUE(id) << (id ? "" : id.error().text);
    return id.value_or(0);
  }

  std::int64_t add_item(ClipboardItem item) {
    auto id = store_.db().insert_or_update(item);
    EXPECT_TRUE(id) << (id ? "" : id.error().text);
    return id.value_or(0);
  }

  // The kinds of the history changes the page was told of, in order
  // ("null" for an event without a change).
  std::vector<std::string> change_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& event : host_.events()) {
      if (event.name != "clipboard-changed") continue;
      const auto change = nlohmann::json::parse(event.payload_json);
      kinds.push_back(change.is_object() ? change["kind"].get<std::string>() : "null");
    }
    return kinds;
  }

  TempStore store_;
  platform::fake::FakeHost host_;
  platform::fake::FakeSystem system_;
  AppState state_;
  std::unique_ptr<CommandRegistry> registry_ = std::make_unique<CommandRegistry>(2);
};

inline const nlohmann::ordered_json kNull = nlohmann::ordered_json(nullptr);

}  // namespace vemra::testing
