// Pinned entries (first in the list, never trimmed, kept by a clear) and
// undoing a delete (in memory only, for a few seconds).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "core/commands/history_commands.h"

namespace vemra {
namespace {

using testing::CommandTest;
using testing::kNull;
using Json = nlohmann::json;

class PinsAndUndo : public CommandTest {
 protected:
  PinsAndUndo() {
    state_.deleted_items.set_clock([this] { return now_.get(); });
  }
  // The holder's thread reads the clock: it is handed back first.
  ~PinsAndUndo() override { state_.deleted_items.set_clock({}); }

  std::vector<std::string> list(Json args = Json::object()) {
    std::vector<std::string> out;
    auto result = call("get_clipboard_items", args);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (!result) return out;
    for (const auto& item : *result) {
      out.push_back(item["contentText"].get<std::string>() + (item["pinned"].get<bool>() ? " (pinned)" : ""));
    }
    return out;
  }

  // Rows of the added tables whose entry is gone, and entries missing theirs.
  std::int64_t orphans() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((store_.dir() / "vemra.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT (SELECT count(*) FROM item_pins WHERE item_id NOT IN (SELECT id FROM clipboard_items))"
        "     + (SELECT count(*) FROM item_search WHERE item_id NOT IN (SELECT id FROM clipboard_items))"
        "     + (SELECT count(*) FROM item_thumbnails WHERE item_id NOT IN (SELECT id FROM clipboard_items))"
        "     + (SELECT count(*) FROM item_summary WHERE item_id NOT IN (SELECT id FROM clipboard_items))"
        "     + (SELECT count(*) FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_search))"
        "     + (SELECT count(*) FROM clipboard_items WHERE id NOT IN (SELECT item_id FROM item_summary))";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const std::int64_t count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
  }

  int changed_events() {
    int n = 0;
    for (const auto& event : host_.events()) n += event.name == "clipboard-changed";
    return n;
  }

  // The test's clock; the undo holder's own thread reads it too.
  struct TestClock {
    std::atomic<std::chrono::steady_clock::time_point> at{std::chrono::steady_clock::time_point{} +
                                                          std::chrono::hours(1)};
    std::chrono::steady_clock::time_point get() const { return at.load(); }
    void operator+=(std::chrono::steady_clock::duration step) { at.store(at.load() + step); }
  };
  TestClock now_;
};

TEST_F(PinsAndUndo, PinnedEntriesComeFirstInPinOrderAndTheLimitCountsTheOthers) {
  const std::int64_t a = add_text("a", 100);
  const std::int64_t b = add_text("b", 101);
  add_text("c", 102);
  const std::int64_t d = add_text("d", 103);

  EXPECT_EQ(call("pin_item", {{"id", b}}).value(), true);
  EXPECT_EQ(call("pin_item", {{"id", a}}).value(), true);
  EXPECT_EQ(call("pin_item", {{"id", b}}).value(), true);  // keeps its first pin
  EXPECT_EQ(call("pin_item", {{"id", 999}}).value(), false);
  EXPECT_EQ(call("unpin_item", {{"id", 999}}).value(), false);
  EXPECT_EQ(changed_events(), 3);

  EXPECT_EQ(list(), (std::vector<std::string>{"b (pinned)", "a (pinned)", "d", "c"}));
  EXPECT_EQ(list({{"chars", 10}}), (std::vector<std::string>{"b (pinned)", "a (pinned)", "d", "c"}));
  EXPECT_EQ(list({{"limit", 1}}), (std::vector<std::string>{"b (pinned)", "a (pinned)", "d"}));
  EXPECT_EQ(list({{"limit", 0}, {"chars", 5}}), (std::vector<std::string>{"b (pinned)", "a (pinned)"}));

  // A copy of a pinned entry's content moves it as usual and keeps it pinned.
  add_text("a", 200);
  EXPECT_EQ(list(), (std::vector<std::string>{"b (pinned)", "a (pinned)", "d", "c"}));

  EXPECT_EQ(call("unpin_item", {{"id", b}}).value(), true);
  EXPECT_EQ(call("unpin_item", {{"id", b}}).value(), true);  // not pinned, but it exists
  EXPECT_EQ(list(), (std::vector<std::string>{"a (pinned)", "d", "c", "b"}));
  EXPECT_EQ(call("pin_item", {{"id", d}}).value(), true);
  EXPECT_EQ(list(), (std::vector<std::string>{"a (pinned)", "d (pinned)", "c", "b"}));
}

TEST_F(PinsAndUndo, PinnedEntriesAreNeverTrimmedNorCleared) {
  ASSERT_TRUE(store_.db().set_setting("max_items", "3"));
  const std::int64_t old = add_text("old pinned", 1);
  ASSERT_TRUE(store_.db().put_thumbnail(old, 2, 1, std::vector<std::uint8_t>{7, 7}).value());
  ASSERT_EQ(call("pin_item", {{"id", old}}).value(), true);
  for (int i = 0; i < 10; ++i) add_text("entry " + std::to_string(i), 100 + i);
  // Three unpinned entries, and the pin on top of them.
  EXPECT_EQ(list({{"limit", -1}}), (std::vector<std::string>{"old pinned (pinned)", "entry 9", "entry 8", "entry 7"}));
  EXPECT_EQ(orphans(), 0);

  ASSERT_EQ(call("clear_history").value(), kNull);
  EXPECT_EQ(list({{"limit", -1}}), (std::vector<std::string>{"old pinned (pinned)"}));
  EXPECT_EQ(store_.db().get_thumbnail(old).value(), (Thumbnail{2, 1, {7, 7}}));
  EXPECT_EQ(orphans(), 0);

  // Deleting a pinned entry works, and its pin goes with it.
  ASSERT_EQ(call("delete_item", {{"id", old}}).value(), true);
  EXPECT_EQ(list({{"limit", -1}}), std::vector<std::string>{});
  EXPECT_EQ(orphans(), 0);
}

TEST_F(PinsAndUndo, UndoBringsBackEverythingWithTheSameId) {
  ClipboardItem image;
  image.content_type = ContentType::image;
  image.content_text = "2x1";
  image.content_blob = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 1};
  image.source_app = "org.example.Paint";
  image.hash = sha256_hex("image bytes");
  image.created_at = 100;
  image.byte_size = 6;
  const std::int64_t id = add_item(image);
  ASSERT_TRUE(store_.db().put_thumbnail(id, 2, 1, std::vector<std::uint8_t>{1, 2, 3}).value());
  add_text("newer", 200);
  const std::int64_t pinned_before = add_text("pinned first", 50);
  ASSERT_EQ(call("pin_item", {{"id", pinned_before}}).value(), true);
  ASSERT_EQ(call("pin_item", {{"id", id}}).value(), true);
  const auto pin = store_.db().get_pin(id).value();
  const auto before = list();

  ASSERT_EQ(call("delete_item", {{"id", id}}).value(), true);
  EXPECT_EQ(store_.db().get_by_id(id).value(), std::nullopt);
  now_ += std::chrono::seconds(kUndoHoldSeconds - 1);
  const int changes = changed_events();
  EXPECT_EQ(call("undo_delete").value(), id);
  EXPECT_EQ(changed_events(), changes + 1);

  auto back = store_.db().get_by_id(id).value();
  ASSERT_TRUE(back);
  image.id = id;
  EXPECT_EQ(*back, image);
  EXPECT_EQ(store_.db().get_thumbnail(id).value(), (Thumbnail{2, 1, {1, 2, 3}}));
  EXPECT_EQ(store_.db().get_pin(id).value(), pin);
  EXPECT_EQ(list(), before);  // same place
  EXPECT_EQ(call("search_items", {{"query", "paint 2X1"}}).value()["total"], 1);
  EXPECT_EQ(orphans(), 0);

  // Nothing more is held.
  EXPECT_EQ(call("undo_delete").value(), kNull);
}

TEST_F(PinsAndUndo, UndoTakesTheNewestOrTheNamedOneAndForgetsAfterTheHoldTime) {
  const std::int64_t a = add_text("a", 100);
  const std::int64_t b = add_text("b", 101);
  const std::int64_t c = add_text("c", 102);
  ASSERT_EQ(call("delete_item", {{"id", a}}).value(), true);
  now_ += std::chrono::seconds(3);
  ASSERT_EQ(call("delete_item", {{"id", b}}).value(), true);
  ASSERT_EQ(call("delete_item", {{"id", c}}).value(), true);
  EXPECT_EQ(call("delete_item", {{"id", c}}).value(), false);

  EXPECT_EQ(call("undo_delete", {{"id", b}}).value(), b);
  EXPECT_EQ(call("undo_delete", {{"id", 12345}}).value(), kNull);
  // a was deleted 3 s before c: its time is up first.
  now_ += std::chrono::seconds(kUndoHoldSeconds - 3);
  EXPECT_EQ(call("undo_delete", {{"id", a}}).value(), kNull);
  EXPECT_EQ(call("undo_delete").value(), c);
  EXPECT_EQ(list(), (std::vector<std::string>{"c", "b"}));

  ASSERT_EQ(call("delete_item", {{"id", c}}).value(), true);
  now_ += std::chrono::seconds(kUndoHoldSeconds);
  EXPECT_EQ(call("undo_delete").value(), kNull);
  EXPECT_EQ(list(), (std::vector<std::string>{"b"}));

  // Only the last few are held.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(add_text("many " + std::to_string(i), 300 + i));
  for (std::int64_t id : ids) ASSERT_EQ(call("delete_item", {{"id", id}}).value(), true);
  EXPECT_EQ(state_.deleted_items.size(), UndoHolder::kMaxEntries);
  EXPECT_EQ(call("undo_delete", {{"id", ids[0]}}).value(), kNull);
  EXPECT_EQ(call("undo_delete", {{"id", ids[6]}}).value(), ids[6]);
}

TEST_F(PinsAndUndo, UndoAfterTheSameContentWasCopiedAgainKeepsTheNewEntry) {
  const std::int64_t id = add_text("copied twice", 100);
  ASSERT_EQ(call("pin_item", {{"id", id}}).value(), true);
  ASSERT_EQ(call("delete_item", {{"id", id}}).value(), true);
  const std::int64_t again = add_text("copied twice", 150);
  ASSERT_NE(again, id);
  EXPECT_EQ(call("undo_delete").value(), again);
  EXPECT_EQ(list(), std::vector<std::string>{"copied twice (pinned)"});
  EXPECT_EQ(store_.db().get_by_id(id).value(), std::nullopt);
  EXPECT_EQ(orphans(), 0);
}

// Held in memory only: the store's files keep nothing of a deleted entry
// while it can still be undone.
TEST_F(PinsAndUndo, AHeldEntryIsNotOnDisk) {
  const std::string marker = "held-secret-7f0ffee4";
  const std::int64_t id = add_text(marker + " with more words", 100);
  add_text("kept", 101);
  ASSERT_EQ(call("delete_item", {{"id", id}}).value(), true);
  for (const auto& file : std::filesystem::directory_iterator(store_.dir())) {
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(marker), std::string::npos) << file.path();
  }
  EXPECT_EQ(call("undo_delete").value(), id);
}

// A deleted entry leaves the holder when its undo time ends, without any
// later call: none may come for hours.
TEST_F(PinsAndUndo, HeldEntriesGoWhenTheirTimeEndsWithoutAnotherCall) {
  const std::int64_t first = add_text("deleted first", 100);
  const std::int64_t second = add_text("deleted later", 101);
  ASSERT_EQ(call("delete_item", {{"id", first}}).value(), true);
  now_ += std::chrono::seconds(4);
  ASSERT_EQ(call("delete_item", {{"id", second}}).value(), true);
  EXPECT_EQ(state_.deleted_items.held_count(), 2u);

  auto held_becomes = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state_.deleted_items.held_count() != count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return state_.deleted_items.held_count();
  };
  now_ += std::chrono::seconds(kUndoHoldSeconds - 4);
  state_.deleted_items.clock_moved();
  EXPECT_EQ(held_becomes(1), 1u);
  now_ += std::chrono::seconds(4);
  state_.deleted_items.clock_moved();
  EXPECT_EQ(held_becomes(0), 0u);
  EXPECT_EQ(call("undo_delete").value(), kNull);

  // The next delete is held and timed again.
  const std::int64_t third = add_text("deleted last", 102);
  ASSERT_EQ(call("delete_item", {{"id", third}}).value(), true);
  EXPECT_EQ(state_.deleted_items.held_count(), 1u);
  now_ += std::chrono::seconds(kUndoHoldSeconds);
  state_.deleted_items.clock_moved();
  EXPECT_EQ(held_becomes(0), 0u);
}

}  // namespace
}  // namespace vemra
