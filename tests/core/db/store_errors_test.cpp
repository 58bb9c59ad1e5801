// The kinds of the store's failures, each set where it happens, on real
// SQLite files: what the commands, the session bus and the command line
// tell apart (busy: try again; io: the store failed; not_found: no store).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/db/database.h"
#include "core/db/database_fixture.h"
#include "support/held_write_lock.h"
#include "support/temp_dir.h"

namespace vemra::db_test {
namespace {

std::optional<Error> error_of(auto result) {
  if (result) return std::nullopt;
  return result.error();
}

TEST(StoreErrors, EachFailureHasItsKindAndItsMessage) {
  testing::TempDir dir;
  const auto path = dir / "vemra.db";
  std::shared_ptr<Database> db = Database::open(path, Database::Sync::off).value();
  db->set_write_wait(std::chrono::milliseconds(0));
  const std::int64_t id = db->insert_or_update(text_item("kept", 1000)).value();
  const std::optional<std::string> theme = db->get_setting("theme").value();
  { std::ofstream(dir / "not-a-store.db") << std::string(4096, 'x'); }

  struct Case {
    const char* name;
    std::function<std::optional<Error>()> run;
    ErrorKind kind;
    std::string text;  // the message, or its start with `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"no store file to read", [&] { return error_of(Database::open_read_only(dir / "none.db")); },
       ErrorKind::not_found, "There is no history store at " + (dir / "none.db").string(), true},
      {"a store in a folder that is not there", [&] { return error_of(Database::open(dir / "gone" / "vemra.db")); },
       ErrorKind::io, "No such file or directory"},
      {"a file that is no store", [&] { return error_of(Database::open(dir / "not-a-store.db")); }, ErrorKind::io,
       "file is not a database"},
      {"a write through a read-only connection",
       [&] { return error_of(Database::open_read_only(path).value()->set_setting("theme", "light")); }, ErrorKind::io,
       "attempt to write a readonly database"},
      {"a write while another program holds the write lock",
       [&] {
         testing::HeldWriteLock held(path);
         return error_of(db->set_setting("theme", "light"));
       },
       ErrorKind::busy, std::string(Database::kStoreBusyMessage)},
      {"a pin while another program holds the write lock",
       [&] {
         testing::HeldWriteLock held(path);
         return error_of(db->pin(id, 2000));
       },
       ErrorKind::busy, std::string(Database::kStoreBusyMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Error> error = c.run();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind) << error->text;
    if (c.prefix) {
      EXPECT_TRUE(error->text.starts_with(c.text)) << error->text;
    } else {
      EXPECT_EQ(error->text, c.text);
    }
  }

  // None of them changed anything, and a missing id is no failure: the
  // store answers that there is nothing, and the caller says "not found".
  EXPECT_EQ(db->get_setting("theme").value(), theme);
  EXPECT_EQ(db->get_pin(id).value(), std::nullopt);
  EXPECT_EQ(db->get_by_id(id + 1).value(), std::nullopt);
  EXPECT_FALSE(db->pin(id + 1, 2000).value());
  EXPECT_FALSE(db->delete_by_id(id + 1).value());
}

}  // namespace
}  // namespace vemra::db_test
