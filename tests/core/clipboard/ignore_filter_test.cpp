#include "core/clipboard/ignore_filter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/clipboard/temp_store.h"

namespace vemra {
namespace {

using testing::TempStore;

TEST(IgnoreFilter, BuiltInListsApplyWithoutAnySetting) {
  TempStore store;
  for (std::string_view id : kBuiltinIgnoredApps) EXPECT_TRUE(is_ignored(id, store.db())) << id;
  for (std::string_view id : kBuiltinIgnoredLinuxApps) EXPECT_TRUE(is_ignored(id, store.db())) << id;
  // Exact comparison: one letter in another case, a prefix or a trailing
  // blank is a different application.
  for (std::string_view id : {"com.bitwarden.Desktop", "com.bitwarden", "com.bitwarden.desktop ", "KEEPASSXC",
                              "org.keepassxc.keepassxc.extra", ""}) {
    EXPECT_FALSE(is_ignored(id, store.db())) << id;
  }
  EXPECT_FALSE(is_ignored("com.example.app", store.db()));
}

TEST(IgnoreFilter, NoIdentifierIsNeverIgnored) {
  TempStore store;
  ASSERT_TRUE(store.db().set_setting("ignored_apps", R"(["", "com.example.app"])"));
  EXPECT_FALSE(is_ignored(std::nullopt, store.db()));
  // An empty identifier is an identifier, and the user listed it.
  EXPECT_TRUE(is_ignored("", store.db()));
}

TEST(IgnoreFilter, UserListIsReadAtEveryCall) {
  TempStore store;
  EXPECT_FALSE(is_ignored("com.example.app", store.db()));
  ASSERT_TRUE(store.db().set_setting("ignored_apps", R"(["com.example.app"])"));
  EXPECT_TRUE(is_ignored("com.example.app", store.db()));
  ASSERT_TRUE(store.db().set_setting("ignored_apps", ""));
  EXPECT_FALSE(is_ignored("com.example.app", store.db()));
  // The built-in list stays in force whatever the user's list holds.
  ASSERT_TRUE(store.db().set_setting("ignored_apps", "not json, at all"));
  EXPECT_TRUE(is_ignored("com.bitwarden.desktop", store.db()));
}

struct UserListCase {
  const char* setting;
  const char* id;
  bool ignored;
};

// Test names show the setting and the identifier.
void PrintTo(const UserListCase& c, std::ostream* out) { *out << c.setting << " / " << c.id; }

class UserIgnoreList : public ::testing::TestWithParam<UserListCase> {};

TEST_P(UserIgnoreList, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(matches_user_ignore_list(c.id, c.setting), c.ignored) << "setting: " << c.setting << "  id: " << c.id;
  TempStore store;
  ASSERT_TRUE(store.db().set_setting("ignored_apps", c.setting));
  EXPECT_EQ(is_ignored(std::string_view(c.id), store.db()), c.ignored);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserIgnoreList,
                         ::testing::Values(
                             // A JSON array of strings: elements compared as they are.
                             UserListCase{R"(["com.example.app"])", "com.example.app", true},
                             UserListCase{R"(["com.other.app", "com.example.app"])", "com.example.app", true},
                             UserListCase{R"([" com.example.app"])", "com.example.app", false},
                             UserListCase{R"(["com.example.app"])", "com.example.App", false},
                             UserListCase{R"([])", "com.example.app", false}, UserListCase{R"([])", "[]", false},
                             // A comma-separated list: pieces trimmed of white space.
                             UserListCase{"com.example.app, com.other.app", "com.example.app", true},
                             UserListCase{"com.example.app, com.other.app", "com.other.app", true},
                             UserListCase{"com.example.app", "com.example.app", true},
                             UserListCase{"  com.example.app\t\n", "com.example.app", true},
                             UserListCase{"a,,com.example.app,", "com.example.app", true},
                             UserListCase{"com.example.app,", "",
                                          true},  // an empty piece matches only the empty identifier
                             UserListCase{"com.example.app, com.other.app", "com.example", false},
                             // Unicode white space: no-break space, ideographic space, line separator.
                             UserListCase{"\u00a0com.example.app\u3000, x", "com.example.app", true},
                             UserListCase{"x,\u2028com.example.app\u2029", "com.example.app", true},
                             // Not white space: zero-width space (U+200B) stays part of the piece.
                             UserListCase{"\u200bcom.example.app", "com.example.app", false},
                             // Invalid UTF-8 at the ends is kept, not trimmed or crashed on.
                             UserListCase{"\xff"
                                          "com.example.app",
                                          "com.example.app", false},
                             UserListCase{"com.example.app\xe3\x80", "com.example.app", false},
                             // A JSON array with a non-string is read as plain text.
                             UserListCase{R"(["com.example.app", 1])", "com.example.app", false},
                             UserListCase{R"(["com.example.app", 1])", R"(["com.example.app")", true},
                             // A JSON string is not an array: the quotation marks stay.
                             UserListCase{R"("com.example.app")", "com.example.app", false},
                             UserListCase{R"("com.example.app")", R"("com.example.app")", true},
                             // Broken JSON is read as plain text too.
                             UserListCase{R"(["com.example.app")", "com.example.app", false},
                             // Empty setting: nothing ignored.
                             UserListCase{"", "com.example.app", false}, UserListCase{"", "", false}));

}  // namespace
}  // namespace vemra
