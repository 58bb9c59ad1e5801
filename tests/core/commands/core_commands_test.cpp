#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "command_fixture.h"

namespace vemra {
namespace {

using testing::CommandTest;
using testing::kNull;
using Json = nlohmann::json;

using platform::Dispatch;

class CoreCommandsTest : public CommandTest {};

TEST_F(CoreCommandsTest, NamesOutsideTheTableAreNotHandled) {
  for (std::string_view name :
       {"Paste_item", "PASTE_ITEM", "paste_item ", " paste_item", "paste", "", "getClipboardItems", "show_window"}) {
    bool answered = false;
    EXPECT_EQ(registry_->dispatch(name, {{"id", 1}}, [&](platform::CommandResult) { answered = true; }),
              Dispatch::not_handled)
        << name;
    EXPECT_FALSE(answered) << name;
  }
  // A name with a trailing NUL byte is a different name.
  EXPECT_EQ(registry_->dispatch(std::string_view("paste_item\0", 11), {{"id", 1}}, [](platform::CommandResult) {}),
            Dispatch::not_handled);
}

TEST_F(CoreCommandsTest, EveryCommandNameIsHandled) {
  const Json args = {{"id", 1},         {"text", "x"},     {"key", "theme"}, {"value", "dark"}, {"hotkey", "Ctrl+K"},
                     {"theme", "dark"}, {"url", "notaurl"}};
  // Every registered command, so that a new one is called here too.
  for (const std::string& name : registry_->names()) {
    // Answered (with a result or an error), exactly once.
    (void)call(name, args);
  }
}

TEST_F(CoreCommandsTest, ANameRegisteredTwiceFailsTheRegistration) {
  const std::vector<std::string> before = registry_->names();
  auto again = register_core_commands(*registry_, state_, host_, system_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The command `get_clipboard_items` is registered twice");
  EXPECT_EQ(registry_->names(), before);
}

struct BadArgsCase {
  const char* command;
  Json args;
  const char* key;
  const char* why;  // part of the message
};

TEST_F(CoreCommandsTest, BadArgumentsAreRejectedBeforeTheHandlerRuns) {
  const auto id = add_text("on the board?", 1);
  system_.set_text("untouched");
  const BadArgsCase cases[] = {
      {"paste_item", Json::object(), "id", "missing"},
      {"paste_item", {{"ID", id}}, "id", "missing"},
      {"paste_item", {{"id", std::to_string(id)}}, "id", "string"},
      {"paste_item", {{"id", 1.5}}, "id", "1.5"},
      {"paste_item", {{"id", 1.0}}, "id", "non-integer"},
      {"paste_item", {{"id", 9223372036854775808ull}}, "id", "9223372036854775808"},
      {"paste_item", {{"id", 18446744073709551615ull}}, "id", "range"},
      {"paste_item", Json::parse(R"({"id": 1e30})"), "id", "non-integer"},
      {"paste_item", {{"id", nullptr}}, "id", "null"},
      {"paste_item", {{"id", true}}, "id", "boolean"},
      {"paste_item", {{"id", Json::array({id})}}, "id", "array"},
      {"delete_item", {{"id", "1"}}, "id", "string"},
      {"get_item_image", Json::object(), "id", "missing"},
      {"update_item_text", {{"text", "x"}}, "id", "missing"},
      {"update_item_text", {{"id", id}}, "text", "missing"},
      {"update_item_text", {{"id", id}, {"text", 5}}, "text", "integer"},
      {"get_clipboard_items", {{"limit", "5"}}, "limit", "string"},
      {"get_clipboard_items", {{"limit", 2.5}}, "limit", "2.5"},
      {"get_setting", Json::object(), "key", "missing"},
      {"set_setting", {{"key", "theme"}}, "value", "missing"},
      {"set_setting", {{"key", "theme"}, {"value", nullptr}}, "value", "null"},
      {"update_hotkey", {{"hotkey", Json::object()}}, "hotkey", "object"},
      {"set_theme", Json::object(), "theme", "missing"},
      {"open_preview", Json::object(), "url", "missing"},
      {"toggle_preview", {{"url", 1}}, "url", "integer"},
      {"fetch_url_meta", Json::object(), "url", "missing"},
      {"fetch_og_image", {{"url", false}}, "url", "boolean"},
      {"fetch_og_image", {{"url", "https://example.com/"}, {"load", "yes"}}, "load", "string"},
      {"fetch_url_meta", {{"url", "https://example.com/"}, {"load", 1}}, "load", "integer"},
  };
  for (const auto& c : cases) {
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args.dump();
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
    EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
    EXPECT_NE(result.error().find(c.why), std::string::npos) << result.error();
  }
  // No handler ran: the clipboard, the store, the windows and the events are as they were.
  EXPECT_EQ(system_.counts().opens, 0u);
  EXPECT_EQ(system_.text(), "untouched");
  EXPECT_EQ(store_.items().size(), 1u);
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(host_.created_windows().empty());
}

TEST_F(CoreCommandsTest, IntegersAcrossTheSigned64BitRangeAreAccepted) {
  for (Json id : {Json(0), Json(-1), Json(std::numeric_limits<std::int64_t>::min()),
                  Json(std::numeric_limits<std::int64_t>::max()), Json::parse("9223372036854775807")}) {
    auto result = call("paste_item", {{"id", id}});
    ASSERT_FALSE(result) << id.dump();
    EXPECT_EQ(result.error(), "Item not found");
  }
}

TEST_F(CoreCommandsTest, ArgumentsMustBeAnObject) {
  for (const Json& args : {Json::array({1}), Json(5), Json("id"), Json(true)}) {
    auto result = call("paste_item", args);
    ASSERT_FALSE(result) << args.dump();
    EXPECT_EQ(result.error().rfind("invalid args for command `paste_item`: expected an object", 0), 0u)
        << result.error();
  }
  // Null stands for "no arguments"; extra keys are ignored.
  EXPECT_EQ(call("toggle_pause", nullptr), nlohmann::ordered_json(true));
  EXPECT_EQ(call("clear_history", {{"unexpected", 1}}), kNull);
}

TEST_F(CoreCommandsTest, CommandsWithNothingToReturnAnswerNull) {
  const auto id = add_text("x", 1);
  for (auto [name, args] :
       std::vector<std::pair<const char*, Json>>{{"paste_item", {{"id", id}}},
                                                 {"restore_previous_app", Json::object()},
                                                 {"update_item_text", {{"id", id}, {"text", "y"}}},
                                                 {"set_setting", {{"key", "theme"}, {"value", "dark"}}},
                                                 {"set_theme", {{"theme", "light"}}},
                                                 {"update_hotkey", {{"hotkey", "Ctrl+Shift+J"}}},
                                                 {"clear_history", Json::object()}}) {
    auto result = call(name, args);
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_TRUE(result->is_null()) << name;
  }
}

TEST_F(CoreCommandsTest, PreviewCommandsAreWired) {
  auto refused = call("open_preview", {{"url", "http://example.com/"}});
  ASSERT_FALSE(refused);  // https only
  EXPECT_FALSE(refused.error().empty());
  auto toggled = call("toggle_preview", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(toggled);
  EXPECT_TRUE(host_.created_windows().empty());
}

TEST_F(CoreCommandsTest, LinkCommandsAnswerFromAWorkerThread) {
  for (const char* name : {"fetch_url_meta", "fetch_og_image"}) {
    std::promise<std::pair<platform::CommandResult, std::thread::id>> promise;
    auto handled = registry_->dispatch(name, {{"url", "http://127.0.0.1:9/"}}, [&](platform::CommandResult result) {
      promise.set_value({std::move(result), std::this_thread::get_id()});
    });
    ASSERT_EQ(handled, Dispatch::handled);
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [result, thread] = future.get();
    ASSERT_FALSE(result) << name;  // a loopback address is never fetched
    EXPECT_FALSE(result.error().empty());
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

TEST_F(CoreCommandsTest, ExceptionsBecomeErrorsAndNeverEscape) {
  state_.pause_listener = [](bool) { throw std::runtime_error("tray went away"); };
  auto result = call("toggle_pause");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("tray went away"), std::string::npos);

  // A responder that throws is the shell's problem, not a crash.
  EXPECT_EQ(registry_->dispatch("get_app_info", Json::object(),
                                [](platform::CommandResult) { throw std::runtime_error("bridge closed"); }),
            Dispatch::handled);
  EXPECT_EQ(registry_->dispatch("fetch_url_meta", {{"url", "x"}},
                                [](platform::CommandResult) { throw std::runtime_error("bridge closed"); }),
            Dispatch::handled);
}

}  // namespace
}  // namespace vemra
