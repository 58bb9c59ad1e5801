// Search over the whole history: which entries match, their order, the
// ranges the page highlights, and the search rows kept in step with every
// change of the history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "core/commands/search_commands.h"

namespace vemra {
namespace {

using testing::CommandTest;
using Json = nlohmann::json;

class SearchCommands : public CommandTest {
 protected:
  std::int64_t add(const std::string& text, std::int64_t created_at, std::optional<std::string> source = std::nullopt,
                   ContentType type = ContentType::text) {
    ClipboardItem item;
    item.content_type = type;
    item.content_text = text;
    item.source_app = std::move(source);
    item.hash = sha256_hex(text);
    item.created_at = created_at;
    item.byte_size = static_cast<std::int64_t>(text.size());
    return add_item(item);
  }

  Json search(const std::string& query, Json extra = Json::object()) {
    extra["query"] = query;
    auto result = call("search_items", extra);
    EXPECT_TRUE(result) << query << ": " << (result ? "" : result.error());
    return result ? Json::parse(result->dump()) : Json();
  }

  // The texts found, in answer order.
  std::vector<std::string> texts(const std::string& query) {
    std::vector<std::string> out;
    const Json answer = search(query);
    for (const auto& item : answer["items"]) out.push_back(item["contentText"]);
    return out;
  }
};

TEST_F(SearchCommands, WordsMatchTextOrSourceCaseAndAccentInsensitively) {
  add("Le café de la gare", 100, "org.gnome.TextEditor");
  add("STRASSE und Weg", 101);
  add("Straße am See", 102, "Firefox");
  add("3840x2160", 103, "org.gnome.Screenshot", ContentType::image);
  add("select * from t where a = 'x' AND (b LIKE \"%_\") NEAR", 104);
  add("fix the build", 105, "Terminal");
  add("e\u0301le\u0300ve na\u00efve", 106);  // combining accents written apart
  add("\xf0\x9f\x98\x80 emoji face", 107);

  struct Case {
    const char* query;
    std::vector<std::string> found;  // newest first
  };
  const Case cases[] = {
      {"gare café", {"Le café de la gare"}},              // words in any order
      {"CAFE", {"Le café de la gare"}},                   // case and accent
      {"cafe texteditor", {"Le café de la gare"}},        // one word in the text, one in the source
      {"firefox see", {"Straße am See"}},                 // source words
      {"strasse", {"Straße am See", "STRASSE und Weg"}},  // full case folding
      {"STRAßE", {"Straße am See", "STRASSE und Weg"}},
      {"élève", {"e\u0301le\u0300ve na\u00efve"}},
      {"NAIVE", {"e\u0301le\u0300ve na\u00efve"}},
      {"3840x2160", {"3840x2160"}},  // an image by its size
      {"3840", {"3840x2160"}},
      {"screenshot", {"3840x2160"}},
      {"ui", {"fix the build"}},  // inside a word, not only at its start
      {"x",
       {"fix the build", "select * from t where a = 'x' AND (b LIKE \"%_\") NEAR", "3840x2160", "Straße am See",
        "Le café de la gare"}},  // the last two by their sources, Firefox and org.gnome.TextEditor
      {"\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80 emoji face"}},
      // SQL and full-text syntax is plain text.
      {"'x'", {"select * from t where a = 'x' AND (b LIKE \"%_\") NEAR"}},
      {"\"%_\")", {"select * from t where a = 'x' AND (b LIKE \"%_\") NEAR"}},
      {"%", {"select * from t where a = 'x' AND (b LIKE \"%_\") NEAR"}},
      {"_", {"select * from t where a = 'x' AND (b LIKE \"%_\") NEAR"}},
      {"*", {"select * from t where a = 'x' AND (b LIKE \"%_\") NEAR"}},
      {"near(", {}},
      {"a%b", {}},
      {"OR", {"3840x2160", "Le café de la gare"}},  // an ordinary word: in their sources ("org.")
      {"AND", {"select * from t where a = 'x' AND (b LIKE \"%_\") NEAR"}},
      {"build NOT", {}},
      {"\"fix the\"", {}},  // quotes are characters too
      {"nothing-like-this", {}},
      {"caf\u00e9s", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(c.query), c.found) << c.query;
    EXPECT_EQ(search(c.query)["total"], c.found.size()) << c.query;
  }
}

TEST_F(SearchCommands, BlankQueryListsEverythingAndLongQueriesAreBoundedWithoutFailing) {
  add("one", 100);
  add("two", 101);
  for (const char* blank : {"", "   ", "\t\n\u3000"}) {
    EXPECT_EQ(texts(blank), (std::vector<std::string>{"two", "one"})) << blank;
  }
  // Up to the bound: an ordinary search (nothing matches).
  EXPECT_EQ(search(std::string(kMaxQueryChars, 'q'))["total"], 0);
  std::string words;
  while (words.size() + 2 <= static_cast<std::size_t>(kMaxQueryChars)) words += "o ";
  EXPECT_EQ(search(words)["total"], 2);
  // Beyond it, measured in characters, not bytes: a clear error.
  for (const std::string& query : {std::string(kMaxQueryChars + 1, 'q'), std::string(100 * 1024, 'q')}) {
    auto result = call("search_items", {{"query", query}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Search text is too long");
  }
  std::string accents;
  for (int i = 0; i < kMaxQueryChars; ++i) accents += "\u00e9";
  EXPECT_TRUE(call("search_items", {{"query", accents}}));
}

TEST_F(SearchCommands, AnswersTheListFormWithLimitTotalAndPinsFirst) {
  ASSERT_TRUE(store_.db().set_setting("max_items", "1000"));
  for (int i = 0; i < 30; ++i) add("match " + std::to_string(i), 100 + i);
  add("other", 200);
  const std::int64_t pinned = add("match pinned", 50);
  ASSERT_EQ(call("pin_item", {{"id", pinned}}).value(), true);

  Json answer = search("MATCH", {{"limit", 3}, {"chars", 4}});
  EXPECT_EQ(answer["query"], "MATCH");
  EXPECT_EQ(answer["total"], 31);
  ASSERT_EQ(answer["items"].size(), 4u);  // the pin, then 3 newest
  EXPECT_EQ(answer["items"][0]["id"], pinned);
  EXPECT_EQ(answer["items"][0]["pinned"], true);
  EXPECT_EQ(answer["items"][1]["contentText"], "matc");
  EXPECT_EQ(answer["items"][1]["textLength"], 8);
  EXPECT_EQ(answer["items"][1]["truncated"], true);
  EXPECT_EQ(answer["items"][1]["isLink"], false);
  EXPECT_EQ(answer["items"][1]["pinned"], false);
  EXPECT_EQ(answer["items"][1]["contentBlob"], nullptr);
  // Exactly the list's members plus the two match members.
  auto list = call("get_clipboard_items", {{"limit", 1}, {"chars", 4}}).value();
  std::vector<std::string> list_keys;
  for (const auto& [key, value] : list[1].items()) list_keys.push_back(key);
  list_keys.push_back("matches");
  list_keys.push_back("sourceMatches");
  std::vector<std::string> search_keys;
  const auto ordered = call("search_items", {{"query", "match"}, {"limit", 3}, {"chars", 4}}).value();
  for (const auto& [key, value] : ordered["items"][1].items()) search_keys.push_back(key);
  EXPECT_EQ(search_keys, list_keys);
  EXPECT_EQ(search("match", {{"limit", -1}})["items"].size(), 31u);
}

// Ranges are in UTF-16 code units over the returned (cut) text, sorted and
// merged, at most kMaxMatchRanges, and map folded forms of other lengths
// back to the original.
TEST_F(SearchCommands, MatchRangesAreUtf16IndicesOverTheReturnedText) {
  struct Case {
    std::string text;
    std::optional<std::string> source;
    std::string query;
    std::optional<std::int64_t> chars;
    Json matches;
    Json source_matches;
  };
  const Case cases[] = {
      {"Hello hello", std::nullopt, "HELLO", std::nullopt, {{0, 5}, {6, 11}}, Json::array()},
      {"abcabc", "Abc Editor", "bc ab", std::nullopt, {{0, 6}}, {{0, 3}}},  // overlaps merged
      {"\xf0\x9f\x98\x80 caf\u00e9 \xf0\x9f\x98\x80", std::nullopt, "CAFE", std::nullopt, {{3, 7}}, Json::array()},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x81x", std::nullopt, "\xf0\x9f\x98\x81", std::nullopt, {{2, 4}}, Json::array()},
      {"Gro\u00dfe Stra\u00dfe", std::nullopt, "strasse", std::nullopt, {{6, 12}}, Json::array()},
      {"Gro\u00dfe Stra\u00dfe", std::nullopt, "s", std::nullopt, {{3, 4}, {6, 7}, {10, 11}}, Json::array()},
      {"e\u0301le\u0300ve", std::nullopt, "ELEVE", std::nullopt, {{0, 7}}, Json::array()},
      {"caf\u00e9", std::nullopt, "E", std::nullopt, {{3, 4}}, Json::array()},
      // Only the returned text: a word past the cut is found but not marked.
      {"aaaa needle", std::nullopt, "needle", 4, Json::array(), Json::array()},
      {"xx needle", std::nullopt, "needle", 6, Json::array(), Json::array()},
      {"xx needle!", std::nullopt, "needle", 9, {{3, 9}}, Json::array()},
      // The first kMaxMatchRanges only.
      {[] {
         std::string text;
         for (int i = 0; i < 100; ++i) text += "xa";
         return text;
       }(),
       std::nullopt, "A", std::nullopt,
       [] {
         Json ranges = Json::array();
         for (std::size_t i = 0; i < kMaxMatchRanges; ++i) ranges.push_back({2 * i + 1, 2 * i + 2});
         return ranges;
       }(),
       Json::array()},
  };
  for (const auto& c : cases) {
    const std::int64_t id = add(c.text, 100, c.source);
    Json args = {{"query", c.query}};
    if (c.chars) args["chars"] = *c.chars;
    Json answer = search(c.query, args);
    ASSERT_EQ(answer["items"].size(), 1u) << c.text;
    EXPECT_EQ(answer["items"][0]["matches"], c.matches) << c.text;
    EXPECT_EQ(answer["items"][0]["sourceMatches"], c.source_matches) << c.text;
    ASSERT_EQ(call("delete_item", {{"id", id}}).value(), true);
  }
}

// The search rows follow every change of the history.
TEST_F(SearchCommands, FindsWhatIsStoredAfterEachChange) {
  ASSERT_TRUE(store_.db().set_setting("max_items", "3"));
  auto found = [&](const std::string& query) { return texts(query); };
  const std::int64_t first = add("alpha one", 100, "Editor");
  add("beta two", 101);
  add("gamma three", 102);
  EXPECT_EQ(found("alpha"), std::vector<std::string>{"alpha one"});

  // Insert past max_items: the oldest is trimmed and no longer found.
  add("delta four", 103);
  EXPECT_EQ(found("alpha"), std::vector<std::string>{});
  EXPECT_EQ(found("delta"), std::vector<std::string>{"delta four"});

  // A duplicate moves to the top and is found there once.
  add("beta two", 104);
  EXPECT_EQ(found("t"), (std::vector<std::string>{"beta two", "delta four", "gamma three"}));

  // An edit: the new text is found, the old one is not.
  const std::int64_t gamma = search("gamma")["items"][0]["id"];
  ASSERT_TRUE(call("update_item_text", {{"id", gamma}, {"text", "Épsilon five"}}));
  EXPECT_EQ(found("gamma"), std::vector<std::string>{});
  EXPECT_EQ(found("EPSILON"), std::vector<std::string>{"Épsilon five"});

  // Delete.
  ASSERT_EQ(call("delete_item", {{"id", gamma}}).value(), true);
  EXPECT_EQ(found("epsilon"), std::vector<std::string>{});

  // Clear.
  ASSERT_TRUE(call("clear_history"));
  EXPECT_EQ(search("")["total"], 0);
  EXPECT_EQ(found("beta"), std::vector<std::string>{});
  (void)first;

  // And a new entry after all that.
  add("zeta six", 200);
  EXPECT_EQ(found("zeta"), std::vector<std::string>{"zeta six"});
}

TEST_F(SearchCommands, LongTextsAreSearchedInTheirFirstCharacters) {
  const std::string near = std::string(1000, 'a') + " early-word " +
                           std::string(static_cast<std::size_t>(Database::kSearchedChars), 'b') + " late-word";
  add(near, 100);
  EXPECT_EQ(search("early-word")["total"], 1);
  EXPECT_EQ(search("late-word")["total"], 0);
  Json item = search("early-word", {{"chars", 300}})["items"][0];
  EXPECT_EQ(item["matches"], Json::array());  // past the 300 characters sent
  item = search("early-word")["items"][0];
  EXPECT_EQ(item["matches"], Json({{1001, 1011}}));
}

}  // namespace
}  // namespace vemra
