// Every change of the history is told once, to the page and to the
// program's other listener, with what changed.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/db/history_change.h"

namespace vemra {
namespace {

using Json = nlohmann::json;

class HistoryChanges : public testing::CommandTest {
 protected:
  HistoryChanges() {
    state_.history_events->set_listener([this](const HistoryChange& change) { heard_.push_back(change); });
  }

  // The payloads of the page's "clipboard-changed" events.
  std::vector<Json> page_changes() const {
    std::vector<Json> changes;
    for (const auto& event : host_.events()) {
      if (event.name == "clipboard-changed") changes.push_back(Json::parse(event.payload_json));
    }
    return changes;
  }

  std::vector<HistoryChange> heard_;
};

struct Ids {
  std::int64_t first = 0;   // "first", copied at 1
  std::int64_t second = 0;  // "second", copied at 2
};

struct ChangeCase {
  const char* name;
  std::function<void(Ids&)> before;
  // The command, its arguments made from the ids.
  const char* command;
  std::function<Json(const Ids&)> args;
  const char* kind;
  // The ids the change names, and the ones it says went with it.
  std::function<std::vector<std::int64_t>(const Ids&, const Json& answer)> ids;
  std::function<std::vector<std::int64_t>(const Ids&)> removed;
  bool with_entry;
};

TEST_F(HistoryChanges, EachChangeIsToldOnceToThePageAndTheListener) {
  using V = std::vector<std::int64_t>;
  const auto none = [](const Ids&) { return V{}; };
  const auto answer_id = [](const Ids&, const Json& answer) { return V{answer.get<std::int64_t>()}; };
  const auto first = [](const Ids& ids, const Json&) { return V{ids.first}; };
  const auto nothing_before = [](Ids&) {};
  const ChangeCase cases[] = {
      {"copy of new content", nothing_before, "add_item",
       [](const Ids&) {
         return Json{{"text", "third"}};
       },
       "added", answer_id, none, true},
      {"copy of content already stored", nothing_before, "add_item",
       [](const Ids&) {
         return Json{{"text", "first"}};
       },
       "moved", first, none, true},
      {"edit", nothing_before, "update_item_text",
       [](const Ids& ids) {
         return Json{{"id", ids.first}, {"text", "edited"}};
       },
       "edited", first, none, false},
      {"edit to another entry's text", nothing_before, "update_item_text",
       [](const Ids& ids) {
         return Json{{"id", ids.first}, {"text", "second"}};
       },
       "edited", first, [](const Ids& ids) { return V{ids.second}; }, false},
      {"delete", nothing_before, "delete_item",
       [](const Ids& ids) {
         return Json{{"id", ids.first}};
       },
       "deleted", first, none, false},
      {"clear", nothing_before, "clear_history", [](const Ids&) { return Json::object(); }, "cleared",
       [](const Ids&, const Json&) { return V{}; }, none, false},
      {"pin", nothing_before, "pin_item",
       [](const Ids& ids) {
         return Json{{"id", ids.first}};
       },
       "pinned", first, none, false},
      {"unpin", [this](Ids& ids) { ASSERT_TRUE(store_.db().pin(ids.first, 5)); }, "unpin_item",
       [](const Ids& ids) {
         return Json{{"id", ids.first}};
       },
       "unpinned", first, none, false},
      {"undo of a delete",
       [this](Ids& ids) {
         ASSERT_EQ(call("delete_item", {{"id", ids.first}}), nlohmann::ordered_json(true));
       },
       "undo_delete", [](const Ids&) { return Json::object(); }, "restored", answer_id, none, false},
      {"copy past the history limit",
       [this](Ids&) {
         ASSERT_TRUE(store_.db().set_setting("max_items", "10"));
         for (int i = 0; i < 8; ++i) add_text("filler " + std::to_string(i), 10 + i);
       },
       "add_item",
       [](const Ids&) {
         return Json{{"text", "eleventh"}};
       },
       "added", answer_id, [](const Ids& ids) { return V{ids.first}; }, true},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_.db().delete_all());
    for (const auto& item : store_.items()) ASSERT_TRUE(store_.db().unpin(item.id));
    ASSERT_TRUE(store_.db().delete_all());
    ASSERT_TRUE(store_.db().set_setting("max_items", "200"));
    Ids ids{add_text("first", 1), add_text("second", 2)};
    c.before(ids);
    host_.clear_events();
    heard_.clear();

    auto answer = call(c.command, c.args(ids));
    ASSERT_TRUE(answer) << answer.error();

    const auto told = page_changes();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(told[0]["kind"], c.kind);
    EXPECT_EQ(history_change_name(heard_[0].kind), c.kind);
    EXPECT_EQ(told[0]["ids"].get<std::vector<std::int64_t>>(), c.ids(ids, *answer));
    EXPECT_EQ(heard_[0].ids, c.ids(ids, *answer));
    EXPECT_EQ(told[0]["removed"].get<std::vector<std::int64_t>>(), c.removed(ids));
    ASSERT_EQ(told[0].contains("entry"), c.with_entry);
    if (c.with_entry) {
      // The entry as the list shows it.
      auto listed = call("get_clipboard_items", {{"chars", kChangeEntryChars}});
      ASSERT_TRUE(listed);
      EXPECT_EQ(told[0]["entry"], Json((*listed)[0]));
    }
  }
}

TEST_F(HistoryChanges, NothingIsToldWhenNothingChanged) {
  const auto id = add_text("only", 1);
  EXPECT_EQ(call("delete_item", {{"id", id + 1}}), nlohmann::ordered_json(false));
  EXPECT_EQ(call("pin_item", {{"id", id + 1}}), nlohmann::ordered_json(false));
  EXPECT_EQ(call("unpin_item", {{"id", id + 1}}), nlohmann::ordered_json(false));
  EXPECT_EQ(call("undo_delete"), nlohmann::ordered_json(nullptr));
  EXPECT_FALSE(call("update_item_text", {{"id", id + 1}, {"text", "x"}}));
  EXPECT_FALSE(call("add_item", {{"text", ""}}));
  EXPECT_TRUE(host_.events().empty());
  EXPECT_TRUE(heard_.empty());
}

}  // namespace
}  // namespace vemra
