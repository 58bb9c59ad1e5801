// The program's one UTF-8 reading: repair, decoding to code points,
// encoding and the trimming of Unicode white space.

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace vemra {
namespace {

#define FFFD "\xEF\xBF\xBD"

struct RepairCase {
  const char* name;
  std::string bytes;
  std::string repaired;
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

class Utf8Repair : public ::testing::TestWithParam<RepairCase> {};

// Every reader of UTF-8 agrees: the repair, the validity check and the
// decoding to code points (encoded again) give the same text.
TEST_P(Utf8Repair, ReplacesEachMaximalIllFormedPrefixWithOneReplacementCharacter) {
  const RepairCase& c = GetParam();
  EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
  EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired);
  EXPECT_EQ(encode_utf8(decode_utf8(c.bytes)), c.repaired);
  EXPECT_TRUE(is_valid_utf8(c.repaired));
  EXPECT_EQ(to_valid_utf8(c.repaired), c.repaired);
}

// A text of `n` ASCII letters followed by the euro sign (3 bytes), cut after
// `keep` bytes: a limit that falls inside the last sequence.
std::string cut_after(std::size_t n, std::size_t keep) {
  return (std::string(n, 'a') + "\xE2\x82\xAC").substr(0, keep);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Repair,
    ::testing::Values(
        // Valid text comes back unchanged, NUL included.
        RepairCase{"empty", "", ""}, RepairCase{"ascii", "plain <b>", "plain <b>"},
        RepairCase{"nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        RepairCase{"multibyte", "\xC3\xBCn\xC3\xAF \xE2\x9C\x93 \xF0\x9F\x98\x80",
                   "\xC3\xBCn\xC3\xAF \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        RepairCase{"range_edges",
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        RepairCase{"replacement_character_itself", FFFD, FFFD},
        // Bytes that start no sequence.
        RepairCase{"lone_continuation", "a\x80z", "a" FFFD "z"}, RepairCase{"only_continuation", "\x80", FFFD},
        RepairCase{"latin1_byte", "caf\xE9!", "caf" FFFD "!"}, RepairCase{"invalid_leads", "\xFF\xFE", FFFD FFFD},
        RepairCase{"lead_above_f4", "\xF5\x80", FFFD FFFD},
        RepairCase{"after_a_long_ascii_run", "a long ASCII run before a bad byte \xFF",
                   "a long ASCII run before a bad byte " FFFD},
        RepairCase{"between_multibyte_runs", "abcdefg\xC3\xA9hijklmnop\xFFq", "abcdefg\xC3\xA9hijklmnop" FFFD "q"},
        // Sequences cut short: one replacement for the whole prefix.
        RepairCase{"cut_two_byte_at_end", "\xC3", FFFD}, RepairCase{"cut_three_byte_at_end", "ab\xE2\x82", "ab" FFFD},
        RepairCase{"cut_four_byte_at_end", "\xF0\x9F\x98", FFFD},
        RepairCase{"cut_then_ascii",
                   "\xE2\x82"
                   "A",
                   FFFD "A"},
        RepairCase{"cut_then_valid_sequence", "\xE2\x9C\xC3\xA9", FFFD "\xC3\xA9"},
        RepairCase{"lead_then_lead", "\xC3\xC3\xA9", FFFD "\xC3\xA9"},
        // A size limit inside the last sequence, after one and two of its bytes.
        RepairCase{"limit_after_first_byte", cut_after(1000, 1001), std::string(1000, 'a') + FFFD},
        RepairCase{"limit_after_second_byte", cut_after(1000, 1002), std::string(1000, 'a') + FFFD},
        RepairCase{"limit_after_whole_sequence", cut_after(1000, 1003), std::string(1000, 'a') + "\xE2\x82\xAC"},
        // Overlong forms: the lead byte has no valid continuation.
        RepairCase{"overlong_two_byte_nul", "\xC0\x80", FFFD FFFD}, RepairCase{"overlong_slash", "\xC0\xAF", FFFD FFFD},
        RepairCase{"overlong_three_byte", "\xE0\x80\xAF", FFFD FFFD FFFD},
        RepairCase{"overlong_four_byte", "\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
        // Encoded surrogates and values above U+10FFFF.
        RepairCase{"high_surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
        RepairCase{"low_surrogate", "x\xED\xBF\xBFy", "x" FFFD FFFD FFFD "y"},
        RepairCase{"above_unicode", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Utf8Encoding, WritesEveryCodePointAndReplacesWhatUtf8CannotHold) {
  struct Case {
    char32_t code_point;
    std::string utf8;
  };
  for (const Case& c : std::array<Case, 8>{{{U'A', "A"},
                                            {0x0, std::string(1, '\0')},
                                            {0xE9, "\xC3\xA9"},
                                            {0x20AC, "\xE2\x82\xAC"},
                                            {0x1F600, "\xF0\x9F\x98\x80"},
                                            {0x10FFFF, "\xF4\x8F\xBF\xBF"},
                                            {0xD800, FFFD},
                                            {0x110000, FFFD}}}) {
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.utf8) << std::hex << static_cast<std::uint32_t>(c.code_point);
  }
  EXPECT_EQ(encode_utf8(U"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(decode_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"), U"caf\u00e9 \U0001F600");
}

// The Unicode White_Space property, as listed in Unicode's PropList.txt.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(UnicodeWhiteSpace, IsExactlyTheWhiteSpaceProperty) {
  for (char32_t c = 0; c <= 0x110001; ++c) {
    const bool listed = std::find(kWhiteSpace.begin(), kWhiteSpace.end(), c) != kWhiteSpace.end();
    ASSERT_EQ(is_unicode_whitespace(c), listed) << std::hex << static_cast<std::uint32_t>(c);
  }
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.name; }

class UnicodeTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(UnicodeTrim, RemovesWhiteSpaceAtBothEndsOnly) {
  const TrimCase& c = GetParam();
  const std::string_view trimmed = trim_unicode_whitespace(c.text);
  EXPECT_EQ(trimmed, c.trimmed);
  // A view into the text, and trimming twice changes nothing.
  if (!trimmed.empty()) {
    EXPECT_GE(trimmed.data(), c.text.data());
  }
  EXPECT_EQ(trim_unicode_whitespace(trimmed), trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeTrim,
    ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"nothing_to_trim", "a b", "a b"},
                      TrimCase{"ascii", " \t a b \r\n", "a b"},
                      TrimCase{"vertical_tab_and_form_feed", "\v\fx\v\f", "x"},
                      TrimCase{"inner_white_space_kept", "\u00a0a \u00a0\u3000 b\u2028", "a \u00a0\u3000 b"},
                      TrimCase{"no_break_space_only", "\u00a0", ""},
                      TrimCase{"unicode_spaces", "\u0085\u1680\u2000\u200a\u202f\u205fx\u3000", "x"},
                      TrimCase{"line_and_paragraph_separators", "\u2028x\u2029", "x"},
                      TrimCase{"ideographic_space", "\u3000 x \u3000", "x"},
                      // Not white space: the byte order mark, the zero-width space and
                      // the ASCII separators U+001C to U+001F.
                      TrimCase{"byte_order_mark_kept", "\ufeffx\ufeff", "\ufeffx\ufeff"},
                      TrimCase{"zero_width_space_kept", "\u200bx", "\u200bx"},
                      TrimCase{"information_separator_kept", " x\x1c ", "x\x1c"},
                      // Ill-formed sequences at an end stop the trim and stay.
                      TrimCase{"cut_sequence_kept", "\xc2", "\xc2"},
                      TrimCase{"stray_continuation_bytes_kept", "\x80\x80 ", "\x80\x80"},
                      TrimCase{"continuation_after_space_kept", "x \xa0", "x \xa0"},
                      TrimCase{"cut_ideographic_space_kept", " x\xe3\x80", "x\xe3\x80"},
                      TrimCase{"overlong_space_kept", " \xc0\xa0x\xe0\x80\xa0 ", "\xc0\xa0x\xe0\x80\xa0"},
                      TrimCase{"invalid_lead_kept", "\xff x", "\xff x"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

#undef FFFD

struct CutCase {
  std::string_view text;
  std::int64_t max_points;
  std::string_view first;
  std::int64_t points;  // of the whole text
};

TEST(Utf8Cut, TextsAreCutOnWholeCodePointsAndCounted) {
  const CutCase cases[] = {
      {"", 5, "", 0},
      {"abc", 0, "", 3},
      {"abc", -1, "", 3},
      {"abc", 2, "ab", 3},
      {"abc", 3, "abc", 3},
      {"abc", 99, "abc", 3},
      {"h\u00e9llo", 2, "h\u00e9", 5},         // two bytes
      {"\u65e5\u672c\u8a9e", 1, "\u65e5", 3},  // three bytes
      {"a\U0001F600b", 2, "a\U0001F600", 3},   // four bytes, one code point
      {"e\u0301x", 1, "e", 3},                 // a combining mark is a code point of its own
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.max_points));
    EXPECT_EQ(first_code_points(c.text, c.max_points), c.first);
    EXPECT_EQ(count_code_points(c.text), c.points);
    EXPECT_TRUE(is_valid_utf8(first_code_points(c.text, c.max_points)));
  }
}

}  // namespace
}  // namespace vemra
