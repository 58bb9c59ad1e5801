#include <gtest/gtest.h>

#include "base/utf8.h"
#include "command_fixture.h"
#include "core/commands/history_commands.h"

namespace vemra {
namespace {

using testing::CommandTest;
using testing::kNull;
using Json = nlohmann::json;

class HistoryCommands : public CommandTest {};

TEST_F(HistoryCommands, ListDefaultsTo200NewestAndPassesTheLimitOn) {
  ASSERT_TRUE(store_.db().set_setting("max_items", "1000"));
  for (int i = 0; i < 250; ++i) add_text("entry " + std::to_string(i), 1000 + i);

  struct Case {
    Json args;
    std::size_t count;
  };
  for (const auto& c :
       {Case{Json::object(), 200}, Case{Json(nullptr), 200}, Case{{{"limit", nullptr}}, 200}, Case{{{"limit", 0}}, 0},
        Case{{{"limit", 3}}, 3}, Case{{{"limit", -1}}, 250}, Case{{{"limit", 1000}}, 250}}) {
    auto result = call("get_clipboard_items", c.args);
    ASSERT_TRUE(result) << c.args.dump() << ": " << result.error();
    ASSERT_TRUE(result->is_array());
    EXPECT_EQ(result->size(), c.count) << c.args.dump();
    if (c.count > 0) {
      EXPECT_EQ((*result)[0]["contentText"], "entry 249");
    }
  }
}

// The page's list: bounded texts with their whole length, and the link rule
// decided on the whole text even when only a part is sent.
TEST_F(HistoryCommands, BoundedListCutsTextsAndTellsLengthAndLinkOfTheWholeText) {
  const std::string long_link = "https://example.com/" + std::string(5000, 'a');
  const std::string starts_like_a_link = "https://example.com/" + std::string(3000, 'b') + " and then words";
  struct Case {
    std::string text;
    std::string sent;  // contentText in the list
    std::int64_t length;
    bool truncated;
    bool link;
  };
  const Case cases[] = {
      {"short words", "short words", 11, false, false},
      {"  HTTPS://Example.com/x \n", "  HTTPS://Example.com/x \n", 25, false, true},
      {"https://", "https://", 8, false, false},
      {"http://a b", "http://a b", 10, false, false},
      {"http://a\u00a0b", "http://a\u00a0b", 10, false, false},  // no-break space is white space
      {"http://a\ufeffb", "http://a\ufeffb", 10, false, false},  // so is U+FEFF, as on the page
      {"http://a\u0085b", "http://a\u0085b", 10, false, true},   // U+0085 is not, as on the page
      {"\u00e9" + std::string(60, 'x'), "\u00e9" + std::string(9, 'x'), 61, true, false},  // cut on whole characters
      {long_link, long_link.substr(0, 10), 5020, true, true},
      {starts_like_a_link, starts_like_a_link.substr(0, 10), 3035, true, false},
      {"https://example.com/" + std::string(30, 'c') + "   \n", "https://e", 54, true, true},
  };
  std::int64_t created = 1;
  for (const Case& c : cases) {
    store_.db().delete_all();
    add_text(c.text, created++);
    const std::int64_t chars = c.sent == c.text ? 2000 : static_cast<std::int64_t>(decode_utf8(c.sent).size());
    auto result = call("get_clipboard_items", {{"chars", chars}});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1u);
    const auto& entry = (*result)[0];
    EXPECT_EQ(entry["contentText"], c.sent) << c.text.substr(0, 40);
    EXPECT_EQ(entry["textLength"], c.length) << c.text.substr(0, 40);
    EXPECT_EQ(entry["truncated"], c.truncated) << c.text.substr(0, 40);
    EXPECT_EQ(entry["isLink"], c.link) << c.text.substr(0, 40);
  }
  // Without chars the list is as it always was: whole texts, no added members.
  auto plain = call("get_clipboard_items");
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)[0].contains("textLength"));
}

TEST_F(HistoryCommands, ItemTextIsWholeOrItsFirstCharacters) {
  const auto id = add_text("Gr\u00fc\u00dfe, world", 1);
  EXPECT_EQ(call("get_item_text", {{"id", id}}), nlohmann::ordered_json("Gr\u00fc\u00dfe, world"));
  EXPECT_EQ(call("get_item_text", {{"id", id}, {"chars", 4}}), nlohmann::ordered_json("Gr\u00fc\u00df"));
  EXPECT_EQ(call("get_item_text", {{"id", id}, {"chars", nullptr}}), nlohmann::ordered_json("Gr\u00fc\u00dfe, world"));
  EXPECT_EQ(call("get_item_text", {{"id", 404}}), kNull);
}

TEST_F(HistoryCommands, EditToAnEmptyTextOrOneOverTheLimitIsRefusedAndChangesNothing) {
  const auto id = add_text("small", 1);
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {std::string(kMaxEditedTextBytes + 1, 'x'), "The text is too large to save: 64.0 MB (at most 64 MB)"},
      {"", "The text is empty"},
  };
  for (const auto& c : cases) {
    auto refused = call("update_item_text", {{"id", id}, {"text", c.text}});
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(call("get_item_text", {{"id", id}}), nlohmann::ordered_json("small"));
    EXPECT_TRUE(host_.events().empty());
    // The page tells a removed entry by these words; this refusal must not look like one.
    EXPECT_EQ(refused.error().find("no longer exists"), std::string::npos);
    EXPECT_EQ(refused.error().find("not found"), std::string::npos);
  }
  // White space alone is content: it is saved.
  EXPECT_EQ(call("update_item_text", {{"id", id}, {"text", " \n\t"}}), kNull);
  EXPECT_EQ(call("get_item_text", {{"id", id}}), nlohmann::ordered_json(" \n\t"));
}

// Editing refuses exactly what adding refuses, with the same words, and
// changes nothing then: no entry is left empty or holding what adding
// could never have stored.
TEST_F(HistoryCommands, EditRefusesWhatAddingRefusesWithTheSameMessages) {
  const auto id = add_text("small", 1);
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"too large", std::string(kMaxEditedTextBytes + 1, 'x'),
       "The text is too large to save: 64.0 MB (at most 64 MB)"},
      {"empty", "", "The text is empty"},
      {"only a NUL", std::string(1, '\0'), "The text holds a NUL character"},
      {"NULs", std::string("a\0b\0", 4), "The text holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto added = call("add_item", {{"text", c.text}});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.error);
    auto edited = call("update_item_text", {{"id", id}, {"text", c.text}});
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), added.error());
    EXPECT_EQ(store_.items().size(), 1u);
    EXPECT_EQ(call("get_item_text", {{"id", id}}), nlohmann::ordered_json("small"));
    EXPECT_TRUE(host_.events().empty());
  }
  // Bytes that are not UTF-8 are repaired alike by both.
  const std::string broken = "caf\xe9 \xff";
  auto added = call("add_item", {{"text", broken}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(call("update_item_text", {{"id", id}, {"text", broken + "!"}}), kNull);
  EXPECT_EQ(call("get_item_text", {{"id", *added}}), nlohmann::ordered_json(to_valid_utf8(broken)));
  EXPECT_EQ(call("get_item_text", {{"id", id}}), nlohmann::ordered_json(to_valid_utf8(broken + "!")));
}

TEST_F(HistoryCommands, ListItemsHaveTheirJsonFormWithoutImageBytes) {
  ClipboardItem image;
  image.content_type = ContentType::image;
  image.content_text = "2x1";
  image.content_blob = std::vector<std::uint8_t>{1, 2, 3};
  image.source_app = "org.gimp.GIMP";
  image.hash = std::string(64, 'a');
  image.created_at = 20;
  image.byte_size = 3;
  const auto image_id = add_item(image);
  const auto text_id = add_text("hello", 10);

  auto result = call("get_clipboard_items");
  ASSERT_TRUE(result);
  const std::string expected =
      R"([{"id":)" + std::to_string(image_id) +
      R"(,"contentType":"image","contentText":"2x1","contentBlob":null,"sourceApp":"org.gimp.GIMP","hash":")" +
      std::string(64, 'a') + R"(","createdAt":20,"byteSize":3,"pinned":false},{"id":)" + std::to_string(text_id) +
      R"(,"contentType":"text","contentText":"hello","contentBlob":null,"sourceApp":null,"hash":")" +
      sha256_hex(std::string_view("hello")) + R"(","createdAt":10,"byteSize":5,"pinned":false}])";
  EXPECT_EQ(result->dump(), expected);
}

TEST_F(HistoryCommands, ItemImageIsTheStoredBytesOrNull) {
  ClipboardItem image;
  image.content_type = ContentType::image;
  image.content_text = "1x1";
  image.content_blob = std::vector<std::uint8_t>{0, 137, 255};
  image.hash = std::string(64, 'b');
  image.created_at = 1;
  image.byte_size = 3;
  const auto image_id = add_item(image);
  const auto text_id = add_text("plain", 2);

  auto bytes = call("get_item_image", {{"id", image_id}});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->dump(), "[0,137,255]");
  EXPECT_EQ(call("get_item_image", {{"id", text_id}}), kNull);
  EXPECT_EQ(call("get_item_image", {{"id", 999}}), kNull);
}

TEST_F(HistoryCommands, EditReplacesTextHashAndSizeInPlace) {
  const auto old_id = add_text("older", 5);
  const auto id = add_text("draft", 10);
  add_text("newest", 20);

  ASSERT_EQ(call("update_item_text", {{"id", id}, {"text", "final ✓"}}), kNull);
  auto item = *store_.db().get_by_id(id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->content_text, "final ✓");
  EXPECT_EQ(item->hash, sha256_hex(std::string_view("final ✓")));
  EXPECT_EQ(item->byte_size, 9);
  EXPECT_EQ(item->created_at, 10);
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"edited"}));
  EXPECT_TRUE(*store_.db().get_by_id(old_id));
}

TEST_F(HistoryCommands, EditToAnotherEntrysTextRemovesThatEntry) {
  const auto other = add_text("same", 30);
  const auto id = add_text("draft", 10);
  ASSERT_EQ(call("update_item_text", {{"id", id}, {"text", "same"}}), kNull);
  auto items = store_.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, id);
  EXPECT_EQ(items[0].created_at, 10);
  EXPECT_FALSE(*store_.db().get_by_id(other));
}

TEST_F(HistoryCommands, EditWithUnchangedTextDeletesNothingAndStillEmits) {
  const auto id = add_text("keep", 10);
  add_text("other", 11);
  ASSERT_EQ(call("update_item_text", {{"id", id}, {"text", "keep"}}), kNull);
  EXPECT_EQ(store_.items().size(), 2u);
  EXPECT_EQ(host_.events().size(), 1u);
}

TEST_F(HistoryCommands, EditOfAMissingEntryFailsWithoutEvent) {
  auto result = call("update_item_text", {{"id", 42}, {"text", "x"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Item no longer exists");
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(HistoryCommands, AddItemRecordsTheTextAsTheNewestEntryAndRefusesAnEmptyOne) {
  const auto older = add_text("older", 5);
  auto added = call("add_item", {{"text", "kept from the editor\n"}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(added->is_number_integer());
  auto items = store_.items();
  ASSERT_EQ(items.size(), 2u);
  auto item = *store_.db().get_by_id(added->get<std::int64_t>());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->content_text, "kept from the editor\n");
  EXPECT_EQ(item->hash, sha256_hex(std::string_view("kept from the editor\n")));
  EXPECT_FALSE(item->source_app);
  auto listed = call("get_clipboard_items");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["id"], *added);
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"added"}));

  // A text already in the history is that entry, as a copy of it would be.
  auto again = call("add_item", {{"text", "older"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, older);
  EXPECT_EQ(store_.items().size(), 2u);

  host_.clear_events();
  auto empty = call("add_item", {{"text", ""}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "The text is empty");
  auto missing = call("add_item", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("invalid args `text` for command `add_item`: ", 0), 0u) << missing.error();
  EXPECT_EQ(store_.items().size(), 2u);
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(HistoryCommands, EditSucceedsWhenTheEventCannotBeSent) {
  const auto id = add_text("a", 1);
  host_.fail_emit("no windows");
  EXPECT_EQ(call("update_item_text", {{"id", id}, {"text", "b"}}), kNull);
}

TEST_F(HistoryCommands, DeleteAnswersWhetherAnEntryWentAndClearKeepsSettings) {
  const auto id = add_text("gone", 1);
  add_text("also gone", 2);
  EXPECT_EQ(call("delete_item", {{"id", id}}), nlohmann::ordered_json(true));
  EXPECT_EQ(call("delete_item", {{"id", id}}), nlohmann::ordered_json(false));
  ASSERT_TRUE(store_.db().set_setting("theme", "dark"));
  EXPECT_EQ(call("clear_history"), kNull);
  EXPECT_TRUE(store_.items().empty());
  EXPECT_EQ(call("clear_history"), kNull);  // on an empty store too
  EXPECT_EQ(call("get_setting", {{"key", "theme"}}), nlohmann::ordered_json("dark"));
  // Only what changed something is told.
  EXPECT_EQ(change_kinds(), (std::vector<std::string>{"deleted", "cleared", "cleared"}));
}

}  // namespace
}  // namespace vemra
