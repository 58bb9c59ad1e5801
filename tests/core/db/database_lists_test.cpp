#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/db/database.h"
#include "database_fixture.h"

// The bounded history list and the texts it cuts short, by characters.

namespace vemra {
namespace {

using db_test::DatabaseTest;
using db_test::image_item;
using db_test::raw_sql;
using db_test::text_item;

// --- texts cut short ---------------------------------------------------------

// Two-byte, three-byte and four-byte characters, so that a cut by bytes
// would show.
const std::string kMixed = "a\u00f1\u2713\U0001F600z";  // a ñ ✓ 😀 z: 5 characters, 11 bytes

TEST_F(DatabaseTest, GetTextCutsByCharacters) {
  const auto id = db_->insert_or_update(text_item(kMixed, 1)).value();
  struct Case {
    std::optional<std::int64_t> max_chars;
    std::string expected;
  };
  for (const auto& c :
       {Case{std::nullopt, kMixed}, Case{100, kMixed}, Case{5, kMixed}, Case{4, "a\u00f1\u2713\U0001F600"},
        Case{2, "a\u00f1"}, Case{1, "a"}, Case{0, ""}, Case{-3, ""}}) {
    EXPECT_EQ(db_->get_text(id, c.max_chars).value(), c.expected) << c.max_chars.value_or(-999);
  }
}

// SQLite's own substr and length stop at a NUL character; a clipboard text
// may hold one.
TEST_F(DatabaseTest, TextsWithNulCharactersAreCutAndCountedWhole) {
  const std::string with_nul("a\0\u00f1\0z", 6);  // a NUL ñ NUL z: 5 characters, 6 bytes
  const auto id = db_->insert_or_update(text_item(with_nul, 1)).value();
  EXPECT_EQ(db_->get_text(id, std::nullopt).value(), with_nul);
  EXPECT_EQ(db_->get_text(id, 3).value(), std::string("a\0\u00f1", 4));
  EXPECT_EQ(db_->get_text(id, 0).value(), "");
  auto bounded = db_->get_recent_bounded(10, 4).value();
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].item.content_text, std::string("a\0\u00f1\0", 5));
  EXPECT_EQ(bounded[0].text_chars, 5);
  EXPECT_EQ(db_->get_recent_bounded(10, 100).value()[0].item.content_text, with_nul);
}

TEST_F(DatabaseTest, GetTextOfNoRowOrNoTextIsNothing) {
  EXPECT_EQ(db_->get_text(42, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(db_->get_text(42, 10).value(), std::nullopt);
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size) "
          "VALUES ('image', NULL, 'h', 1, 0)");
  const auto id = db_->find_id_by_hash("h").value().value();
  EXPECT_EQ(db_->get_text(id, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(db_->get_text(id, 10).value(), std::nullopt);
}

TEST_F(DatabaseTest, BoundedListIsTheRecentListWithTextsCutAndTheirFullLength) {
  const auto image_id = db_->insert_or_update(image_item("img", 5)).value();
  const std::string long_text(5000, 'x');
  db_->insert_or_update(text_item(long_text, 6)).value();
  db_->insert_or_update(text_item(kMixed, 7)).value();
  db_->insert_or_update(text_item("", 8)).value();
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, hash, created_at, byte_size) "
          "VALUES ('image', NULL, 'no text', 9, 0)");

  auto full = db_->get_recent_without_blobs(-1).value();
  auto bounded = db_->get_recent_bounded(-1, 4).value();
  ASSERT_EQ(bounded.size(), full.size());
  const std::vector<std::optional<std::string>> texts = {std::nullopt, "", "a\u00f1\u2713\U0001F600", "xxxx", "2x1"};
  const std::vector<std::optional<std::int64_t>> lengths = {std::nullopt, 0, 5, 5000, 3};
  for (std::size_t i = 0; i < full.size(); ++i) {
    ClipboardItem expected = full[i];
    expected.content_text = texts[i];
    EXPECT_EQ(bounded[i].item, expected) << i;
    EXPECT_EQ(bounded[i].text_chars, lengths[i]) << i;
    EXPECT_EQ(to_json(bounded[i].item).dump(), to_json(expected).dump()) << i;
  }
  EXPECT_EQ(bounded.back().item.id, image_id);
  EXPECT_EQ(db_->get_recent_bounded(2, 4).value().size(), 2u);
  EXPECT_EQ(db_->get_recent_bounded(-1, -1).value()[2].item.content_text, "");
}

// The first `chars` characters of a valid UTF-8 text, counted the plain way.
std::string first_code_points(const std::string& text, std::int64_t chars) {
  std::size_t end = 0;
  for (std::int64_t n = 0; n < chars && end < text.size(); ++n) {
    do ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return text.substr(0, end);
}

std::int64_t code_points(const std::string& text) {
  std::int64_t n = 0;
  for (char byte : text) n += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return n;
}

// A long text is listed from the head kept beside it when no more is asked
// for, from the whole text otherwise; either way cut at the same character
// with the whole text's length, through the list and through search.
TEST_F(DatabaseTest, LongTextsAreCutTheSameWhereverTheyAreReadFrom) {
  const std::int64_t head = Database::kHeadChars;
  const std::string texts[] = {
      std::string(static_cast<std::size_t>(head) + 900, 'x') + "END",
      [] {
        std::string s;
        for (int i = 0; i < 6000; ++i) s += "\u00e9";
        return s;
      }(),
      [&] {
        std::string s;
        for (std::int64_t i = 0; i <= head; ++i) s += "\U0001F600";
        return s;
      }(),
      std::string("a\0", 2) + std::string(static_cast<std::size_t>(head) + 10, 'b'),  // NUL in the head
      std::string(static_cast<std::size_t>(head) + 4, 'c') + std::string("\0d", 2),   // NUL past it
      std::string(static_cast<std::size_t>(head), 'e'),                               // exactly the head
  };
  std::int64_t time = 1;
  for (const std::string& text : texts) db_->insert_or_update(text_item(text, time++)).value();

  for (const std::int64_t max_chars : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2000}, head - 1, head, head + 1,
                                       head + 5000, std::int64_t{1} << 40}) {
    const auto listed = db_->get_recent_bounded(-1, max_chars).value();
    const auto found = db_->search({}, -1, max_chars).value().items;
    ASSERT_EQ(listed.size(), std::size(texts));
    ASSERT_EQ(found.size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      const std::string& text = texts[std::size(texts) - 1 - i];
      const std::string expected = first_code_points(text, max_chars);
      EXPECT_EQ(listed[i].item.content_text, expected) << "entry " << i << ", " << max_chars << " characters";
      EXPECT_EQ(listed[i].text_chars, code_points(text)) << "entry " << i;
      EXPECT_EQ(found[i], listed[i]) << "entry " << i << ", " << max_chars << " characters";
    }
  }
}

// The list reads the entries' small columns from rows kept beside them;
// after every kind of change it must read exactly what the entries hold.
TEST_F(DatabaseTest, BoundedListAgreesWithTheEntriesAfterEveryChange) {
  auto expect_in_step = [&](const std::string& step) {
    const auto full = db_->get_recent_without_blobs(-1).value();
    auto bounded = db_->get_recent_bounded(-1, 1 << 30).value();
    std::sort(bounded.begin(), bounded.end(), [](const BoundedItem& a, const BoundedItem& b) {
      return a.item.created_at != b.item.created_at ? a.item.created_at > b.item.created_at : a.item.id > b.item.id;
    });
    ASSERT_EQ(bounded.size(), full.size()) << step;
    for (std::size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(bounded[i].item, full[i]) << step << ", entry " << i;
      const std::int64_t chars = full[i].content_text ? code_points(*full[i].content_text) : -1;
      EXPECT_EQ(bounded[i].text_chars.value_or(-1), chars) << step << ", entry " << i;
    }
  };
  ASSERT_TRUE(db_->set_setting("max_items", "4"));
  const std::string long_text(static_cast<std::size_t>(Database::kHeadChars) * 2, 'L');
  const auto a = db_->insert_or_update(text_item("alpha", 1)).value();
  db_->insert_or_update(text_item(long_text, 2)).value();
  db_->insert_or_update(image_item("picture", 3)).value();
  expect_in_step("inserted");

  db_->insert_or_update(text_item("alpha", 10)).value();
  expect_in_step("copied again");

  ASSERT_TRUE(db_->update_text(a, long_text + "!", sha256_hex(long_text + "!"), 8193).value());
  expect_in_step("edited to a long text");
  ASSERT_TRUE(db_->update_text(a, "short", sha256_hex("short"), 5).value());
  expect_in_step("edited back");

  auto taken = db_->take_by_id(a).value();
  ASSERT_TRUE(taken);
  expect_in_step("deleted");
  ASSERT_EQ(db_->restore(*taken).value(), a);
  expect_in_step("restored");

  ASSERT_TRUE(db_->pin(a, 20).value());
  for (int i = 0; i < 6; ++i) db_->insert_or_update(text_item("more " + std::to_string(i), 30 + i)).value();
  expect_in_step("trimmed");
  ASSERT_TRUE(db_->delete_all());
  expect_in_step("cleared");
  EXPECT_EQ(db_->get_recent_bounded(-1, 10).value().size(), 1u);
}

// An entry whose added rows are missing (removed by another tool while the
// program runs) is still listed whole and right, from its own row.
TEST_F(DatabaseTest, EntryWithoutItsSummaryIsListedFromItsOwnRow) {
  const std::string with_nul("x\0y\u00e9", 5);
  db_->insert_or_update(text_item(with_nul, 1)).value();
  db_->insert_or_update(text_item(std::string(5000, 'q'), 2)).value();
  const auto before = db_->get_recent_bounded(-1, 3).value();
  raw_sql(path_, "DELETE FROM item_summary; DELETE FROM item_search;");
  EXPECT_EQ(db_->get_recent_bounded(-1, 3).value(), before);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].item.content_text, std::string("x\0y", 3));
  EXPECT_EQ(before[1].text_chars, 4);
  EXPECT_EQ(before[0].text_chars, 5000);
}

TEST_F(DatabaseTest, BoundedListFailsWholeOnARowOfWrongStorageType) {
  fill(2);
  raw_sql(path_,
          "INSERT INTO clipboard_items (content_type, content_text, content_blob, source_app, hash, created_at, "
          "byte_size) VALUES ('text', x'00ff', NULL, NULL, 'h', 5000, 1)");
  auto items = db_->get_recent_bounded(200, 10);
  ASSERT_FALSE(items);
  EXPECT_NE(items.error().text.find("content_text"), std::string::npos) << items.error();
}

}  // namespace
}  // namespace vemra
