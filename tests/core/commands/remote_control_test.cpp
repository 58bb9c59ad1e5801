// The program's remote interface over a real store and the fake backend:
// each method answers what the page's command answers, refuses what it
// refuses with the same text and the right kind, and tells the page of
// every change it makes.

#include "core/commands/remote_control.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "command_fixture.h"
#include "core/commands/history_commands.h"
#include "core/commands/search_commands.h"

namespace vemra {
namespace {

using testing::CommandTest;
using Json = nlohmann::ordered_json;

class RemoteControlTest : public CommandTest {
 protected:
  RemoteControlTest() : control_(state_, host_, system_, "/data/vemra.db") {}

  std::size_t changes() const {
    std::size_t count = 0;
    for (const auto& event : host_.events()) count += event.name == "clipboard-changed" ? 1u : 0u;
    return count;
  }

  RemoteControl control_;
};

TEST_F(RemoteControlTest, AddRecordsLikeTheWatcherAndRefusesEmptyOrHugeTextsChangingNothing) {
  const std::int64_t older = add_text("older", 100);
  const std::int64_t first = add_text("again", 200);

  auto added = control_.add("new text");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_GT(*added, first);
  EXPECT_EQ(store_.items().front().content_text, "new text");
  EXPECT_EQ(store_.items().front().source_app, std::nullopt);
  EXPECT_EQ(changes(), 1u);

  // A text already stored moves to the top under its own id.
  auto again = control_.add("again");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, first);
  EXPECT_EQ(store_.items().size(), 3u);

  // Recorded while paused too: it is a request, not a clipboard change.
  state_.is_paused->store(true);
  EXPECT_TRUE(control_.add("while paused"));

  const auto before = store_.items();
  const std::size_t changes_before = changes();
  struct Case {
    std::string text;
    std::string message_start;
  };
  for (const Case& c : {Case{"", "The text is empty"},
                        Case{std::string(kMaxEditedTextBytes + 1, 'x'), "The text is too large to save"}}) {
    auto refused = control_.add(c.text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RemoteErrorKind::invalid_argument);
    EXPECT_TRUE(refused.error().message.starts_with(c.message_start)) << refused.error().message;
  }
  EXPECT_EQ(store_.items(), before);
  EXPECT_EQ(changes(), changes_before);
  (void)older;
}

TEST_F(RemoteControlTest, ReadingMethodsAnswerThePagesFormsAndNotFoundForUnknownIds) {
  const std::int64_t id = add_text("first line\nsecond line", 100);
  auto list = control_.list_json(10, 5);
  ASSERT_TRUE(list);
  const Json page = *call("get_clipboard_items", {{"limit", 10}, {"chars", 5}});
  EXPECT_EQ(Json::parse(*list), page);
  auto whole = control_.list_json(-1, -1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(Json::parse(*whole), *call("get_clipboard_items", {{"limit", -1}}));

  auto text = control_.text(id);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "first line\nsecond line");
  auto no_image = control_.image(id);
  ASSERT_FALSE(no_image);
  EXPECT_EQ(no_image.error().kind, RemoteErrorKind::no_image);

  for (auto failure : {control_.text(9999).error(), control_.image(9999).error(), control_.copy(9999).error()}) {
    EXPECT_EQ(failure.kind, RemoteErrorKind::not_found);
    EXPECT_EQ(failure.message, "Item not found");
  }
  // A query over the limit is refused as given; one at the limit is searched.
  auto too_long = control_.search_json(std::string(kMaxQueryChars + 1, 'a'), 10, -1);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, RemoteErrorKind::invalid_argument);
  EXPECT_EQ(too_long.error().message, "Search text is too long");
  EXPECT_TRUE(control_.search_json(std::string(kMaxQueryChars, 'a'), 10, -1));

  auto state = control_.state_json();
  ASSERT_TRUE(state);
  const Json parsed = Json::parse(*state);
  EXPECT_EQ(parsed["paused"], false);
  EXPECT_EQ(parsed["entries"], 1);
  EXPECT_EQ(parsed["databasePath"], "/data/vemra.db");
}

// A stored text that is not UTF-8 (written by another tool) is answered
// repaired, as the page's answers are: a bus string must be UTF-8, and an
// answer that is not would never be sent.
TEST_F(RemoteControlTest, TextThatIsNotUtf8IsAnsweredRepaired) {
  const std::int64_t id = add_text("caf\xe9 \xff\xfe", 100);
  auto text = control_.text(id);
  ASSERT_TRUE(text);
  EXPECT_TRUE(is_valid_utf8(*text));
  EXPECT_EQ(*text, to_valid_utf8("caf\xe9 \xff\xfe"));
  auto list = control_.list_json(10, -1);
  ASSERT_TRUE(list);
  EXPECT_TRUE(is_valid_utf8(*list));
}

// A caller asking for N entries (vemra list -n N, the bus's List and
// Search) gets at most N, in the popup's order: the pins first, in pin
// order, then the newest. The page's own list keeps every pin beside its N.
TEST_F(RemoteControlTest, ListAndSearchAnswerAtMostLimitEntriesPinsFirst) {
  add_text("match a", 100);
  const std::int64_t b = add_text("match b", 200);
  add_text("match c", 300);
  const std::int64_t d = add_text("match d", 400);
  add_text("match e", 500);
  ASSERT_EQ(call("pin_item", {{"id", d}}).value(), true);
  ASSERT_EQ(call("pin_item", {{"id", b}}).value(), true);

  const auto texts = [](const Json& items) {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(item["contentText"].get<std::string>());
    return out;
  };
  using Texts = std::vector<std::string>;
  struct Case {
    std::int64_t limit;
    Texts expected;
  };
  for (const Case& c : {
           Case{0, {}}, Case{1, {"match d"}},                                 // fewer than the pins
           Case{2, {"match d", "match b"}},                                   // as many as the pins
           Case{3, {"match d", "match b", "match e"}},                        // more
           Case{5, {"match d", "match b", "match e", "match c", "match a"}},  // every entry
           Case{9, {"match d", "match b", "match e", "match c", "match a"}},
           Case{-1, {"match d", "match b", "match e", "match c", "match a"}},  // negative: all
       }) {
    for (const std::int64_t chars : {std::int64_t{-1}, std::int64_t{40}}) {
      const std::string label = "limit " + std::to_string(c.limit) + ", chars " + std::to_string(chars);
      auto list = control_.list_json(c.limit, chars);
      ASSERT_TRUE(list) << label;
      EXPECT_EQ(texts(Json::parse(*list)), c.expected) << label;
      auto found = control_.search_json("match", c.limit, chars);
      ASSERT_TRUE(found) << label;
      const Json result = Json::parse(*found);
      EXPECT_EQ(texts(result["items"]), c.expected) << label;
      EXPECT_EQ(result["total"], 5) << label;
    }
  }
  // The page's list and search: every pin, then `limit` more.
  EXPECT_EQ(texts(*call("get_clipboard_items", {{"limit", 1}})), (Texts{"match d", "match b", "match e"}));
  EXPECT_EQ(texts((*call("search_items", {{"query", "match"}, {"limit", 1}}))["items"]),
            (Texts{"match d", "match b", "match e"}));
}

TEST_F(RemoteControlTest, CopyDeleteAndClearChangeTheClipboardOrHistoryAndTellThePage) {
  const std::int64_t id = add_text("to copy", 100);
  add_text("other", 200);
  ASSERT_TRUE(control_.copy(id));
  EXPECT_EQ(system_.text(), "to copy");
  EXPECT_EQ(changes(), 0u);

  auto removed = control_.remove(id);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(changes(), 1u);
  auto again = control_.remove(id);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(changes(), 1u);

  ASSERT_TRUE(control_.clear());
  EXPECT_TRUE(store_.items().empty());
  EXPECT_EQ(changes(), 2u);
}

TEST_F(RemoteControlTest, PopupFollowsTheHotkeysRulesAndPauseIsStored) {
  auto window = host_.add_window("main");
  int before_show = 0;
  RemoteControl control(state_, host_, system_, "", [&before_show] { ++before_show; });
  control.hide();
  EXPECT_FALSE(window->is_visible().value_or(true));
  control.show("");
  EXPECT_TRUE(window->is_visible().value_or(false));
  control.show("");
  EXPECT_TRUE(window->is_visible().value_or(false));
  control.toggle("");
  EXPECT_FALSE(window->is_visible().value_or(true));
  control.toggle("");
  EXPECT_TRUE(window->is_visible().value_or(false));
  control.hide();
  EXPECT_FALSE(window->is_visible().value_or(true));
  EXPECT_EQ(before_show, 3);

  control.pause();
  EXPECT_TRUE(state_.is_paused->load());
  EXPECT_EQ(store_.db().get_setting("is_paused").value_or(std::nullopt), "true");
  control.resume();
  EXPECT_FALSE(state_.is_paused->load());
}

// The desktop's permission to take the focus reaches the host before the
// popup is shown and focused; a toggle that hides the popup hands none.
TEST_F(RemoteControlTest, AShowingHandsTheRequestsActivationTokenToTheHostBeforeThePopupTakesTheFocus) {
  auto window = host_.add_window("main");
  RemoteControl control(state_, host_, system_, "");
  struct Step {
    bool toggle;
    const char* token;
    bool shown_after;
  };
  std::vector<std::string> expected;
  for (const Step& step : {Step{true, "token-a", true}, Step{true, "token-b", false}, Step{false, "token-c", true},
                           Step{false, "", true}}) {
    if (step.toggle) {
      control.toggle(step.token);
    } else {
      control.show(step.token);
    }
    const bool showing = !step.toggle || step.shown_after;
    if (showing) expected.push_back(step.token);
    EXPECT_EQ(host_.activation_tokens(), expected) << step.token;
    EXPECT_EQ(window->is_visible().value_or(!step.shown_after), step.shown_after) << step.token;
    if (step.shown_after) {
      EXPECT_TRUE(window->focused()) << step.token;
    }
  }
}

TEST(DataDirKey, SamePlaceSameKeyOtherPlaceOtherKey) {
  const std::string key = data_dir_key("/tmp/a/com.vemra.app");
  EXPECT_EQ(key.size(), 17u);
  EXPECT_EQ(key[0], 'd');
  EXPECT_EQ(key, data_dir_key("/tmp/a/./com.vemra.app"));
  EXPECT_NE(key, data_dir_key("/tmp/b/com.vemra.app"));
}

}  // namespace
}  // namespace vemra
