/*
 * Checks the text search that pulls a page's title, description, image and site name out of raw
 * HTML, using small literal pages. Three tables each drive one function: the lookup of a meta
 * value by its key, the text of the title tag, and the joining of a link to the site's address.
 * Whole pages then go through extract_url_meta, which shows the order in which the sources are
 * tried, and the result's JSON form is compared byte for byte. The last test pins the offsets
 * given by the case-insensitive forward and backward searches. The tests share no state, so they
 * can run in any order.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/linkmeta/scanner.h"
#include "core/linkmeta/text.h"
#include "core/linkmeta/url_meta.h"

namespace vemra::linkmeta {
namespace {

using std::nullopt;

// One lookup. The name becomes part of the test's name, so it has to be unique in the table and
// made of letters, digits and underscores. An expected nullopt covers both a key that is not found
// and one whose content is empty.
struct MetaCase {
  const char* name;
  std::string page;
  std::string key;
  std::optional<std::string> expected;
};

// Shown in the test's name.
inline void PrintTo(const MetaCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class ExtractMetaContent : public ::testing::TestWithParam<MetaCase> {};

TEST_P(ExtractMetaContent, FindsTheValue) {
  const MetaCase& c = GetParam();
  // The page is added to a failure's output because the test's name carries just the case name.
  EXPECT_EQ(extract_meta_content(c.page, c.key), c.expected) << c.page;
}

// Candidates are tried in turn: property before name, double quotes before single. An empty
// content moves on to the next candidate, but a candidate with no meta tag before it, or no
// closing bracket after it, ends the search with nullopt. Later occurrences of the same candidate
// are not looked at, so content="" followed by a second property="og:title" gives nullopt, while a
// following name="og:title" gives "Second". In the unterminated case content=" finds no closing
// quote before the bracket, so content=' is tried and gives "alt".
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractMetaContent,
    ::testing::Values(
        MetaCase{"property_then_content", R"(<meta property="og:title" content="Hello">)", "og:title", "Hello"},
        MetaCase{"content_before_property", R"(<meta content="Hello World" property="og:title">)", "og:title",
                 "Hello World"},
        MetaCase{"capitals_keep_value_case", R"(<META PROPERTY="OG:TITLE" CONTENT="MiXed Case">)", "og:title",
                 "MiXed Case"},
        MetaCase{"name_attribute", R"(<meta name="description" content="A page">)", "description", "A page"},
        MetaCase{"single_quotes", R"(<meta property='og:title' content='Single'>)", "og:title", "Single"},
        MetaCase{"double_quoted_key_single_quoted_content", R"(<meta property="og:title" content='Mixed'>)", "og:title",
                 "Mixed"},
        MetaCase{"empty_content_passes_to_next_candidate",
                 R"(<meta property="og:title" content=""><meta name="og:title" content="Second">)", "og:title",
                 "Second"},
        MetaCase{"empty_content_and_nothing_else", R"(<meta property="og:title" content="">)", "og:title", nullopt},
        MetaCase{"only_first_occurrence_of_a_candidate_counts",
                 R"(<meta property="og:title" content=""><meta property="og:title" content="Later">)", "og:title",
                 nullopt},
        MetaCase{"value_not_trimmed_nor_decoded", R"(<meta name="x" content="  Tom &amp; Jerry ">)", "x",
                 "  Tom &amp; Jerry "},
        MetaCase{"utf8_value_copied",
                 "<meta property=\"og:title\" content=\"\xC3\x9C\x62\x65r \xE2\x80\x94 caf\xC3\xA9\">", "og:title",
                 "\xC3\x9C\x62\x65r \xE2\x80\x94 caf\xC3\xA9"},
        MetaCase{"no_meta_before_candidate_ends_search",
                 R"(<link property="og:title" content="x"><meta name="og:title" content="y">)", "og:title", nullopt},
        MetaCase{"no_closing_bracket_ends_search", R"(<meta property="og:title" content="x")", "og:title", nullopt},
        MetaCase{"candidate_outside_the_last_meta_tag",
                 R"(<meta charset="utf-8"><span property="og:title" content="x">)", "og:title", nullopt},
        MetaCase{"key_must_be_the_whole_value", R"(<meta property="og:title:x" content="x">)", "og:title", nullopt},
        MetaCase{"no_spaces_around_equals", R"(<meta property = "og:title" content="x">)", "og:title", nullopt},
        MetaCase{"unterminated_double_quote_tries_single",
                 R"(<meta property="og:title" content="broken content='alt'>)", "og:title", "alt"},
        MetaCase{"content_value_stops_at_tag_end", R"(<meta property="og:title" content="open><p>"text"</p>)",
                 "og:title", nullopt},
        MetaCase{"property_preferred_over_name",
                 R"(<meta name="og:title" content="By name"><meta property="og:title" content="By property">)",
                 "og:title", "By property"},
        MetaCase{"double_quotes_preferred_over_single",
                 R"(<meta property='og:title' content='Single'><meta property="og:title" content="Double">)",
                 "og:title", "Double"},
        MetaCase{"uses_nearest_meta_before_candidate",
                 "<meta charset=\"utf-8\">\n<meta\n  property=\"og:image\"\n  content=\"/a.png\"\n>", "og:image",
                 "/a.png"},
        MetaCase{"empty_page", "", "og:title", nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// As in the table above, the name ends up in the test's name. An expected nullopt stands for a
// missing, unclosed or blank title alike.
struct TitleCase {
  const char* name;
  std::string page;
  std::optional<std::string> expected;
};

// Shown in the test's name.
inline void PrintTo(const TitleCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class ExtractTitleTag : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ExtractTitleTag, FindsTheTitle) {
  EXPECT_EQ(extract_title_tag(GetParam().page), GetParam().expected) << GetParam().page;
}

// Trimming works on the ends alone: in the "Wide" row the multi-byte space between the two words
// survives. References and inner tags come back as written, so decoding them is left to the
// caller. A title without its closing tag gives nullopt instead of the rest of the page.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractTitleTag,
    ::testing::Values(
        TitleCase{"plain", "<html><title>Hello</title></html>", "Hello"},
        TitleCase{"capitals", "<TITLE>Caps</TITLE>", "Caps"},
        TitleCase{"attributes", "<title lang=\"en\">Attr</title>", "Attr"},
        TitleCase{"spaces_and_line_breaks_trimmed", "<title>\n   Spaced out \r\n\t</title>", "Spaced out"},
        TitleCase{"unicode_spaces_trimmed", "<title>\xC2\xA0\xE2\x80\x83Wide\xE3\x80\x80 space\xE2\x80\xA8</title>",
                  "Wide\xE3\x80\x80 space"},
        TitleCase{"zero_width_space_is_not_white_space", "<title>\xE2\x80\x8BX</title>", "\xE2\x80\x8BX"},
        TitleCase{"references_and_tags_kept", "<title>Tom &amp; <b>Jerry</b></title>", "Tom &amp; <b>Jerry</b>"},
        TitleCase{"first_title_wins", "<title>One</title><title>Two</title>", "One"},
        TitleCase{"empty", "<title></title>", nullopt},
        TitleCase{"white_space_only", "<title> \n\xC2\xA0</title>", nullopt},
        TitleCase{"no_closing_tag", "<title>Open", nullopt}, TitleCase{"no_bracket", "<title", nullopt},
        TitleCase{"none", "<html><body>nothing</body></html>", nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// One link as a page might write it, with the address it must turn into for the fixed site used by
// the test.
struct AbsoluteCase {
  const char* name;
  std::string candidate;
  std::string expected;
};

// Shown in the test's name.
inline void PrintTo(const AbsoluteCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class MakeAbsolute : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(MakeAbsolute, ResolvesAgainstTheSiteRoot) {
  EXPECT_EQ(make_absolute(GetParam().candidate, "http://example.com"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MakeAbsolute,
    ::testing::Values(AbsoluteCase{"https_unchanged", "https://cdn.example/x.png", "https://cdn.example/x.png"},
                      AbsoluteCase{"http_unchanged", "http://cdn.example/x.png", "http://cdn.example/x.png"},
                      AbsoluteCase{"upper_case_scheme_is_relative", "HTTPS://cdn.example/x.png",
                                   "http://example.com/HTTPS://cdn.example/x.png"},
                      AbsoluteCase{"scheme_relative_gets_https", "//cdn.example/x.png", "https://cdn.example/x.png"},
                      AbsoluteCase{"root_relative", "/img/x.png", "http://example.com/img/x.png"},
                      AbsoluteCase{"relative_against_root", "img/x.png", "http://example.com/img/x.png"},
                      AbsoluteCase{"dot_segments_kept", "../x.png", "http://example.com/../x.png"},
                      AbsoluteCase{"empty", "", "http://example.com/"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Three pages, each offering different sources, so that the winner shows the order: og tags first,
// then the twitter ones, then the title tag or the plain description.
TEST(ExtractUrlMeta, TriesEachFallbackInOrder) {
  const std::string page = R"(<html><head>
    <title>Title tag</title>
    <meta name="twitter:title" content="Twitter title">
    <meta name="description" content="Plain description">
    <meta name="twitter:description" content="Twitter description">
    <meta name="twitter:image" content="/twitter.png">
    </head></html>)";
  const UrlMeta meta = extract_url_meta(page, "https://example.org");
  EXPECT_EQ(meta.title, "Twitter title");
  // The plain description stands earlier in the page and still loses, so the choice follows the
  // order of keys and not the position in the text.
  EXPECT_EQ(meta.description, "Twitter description");
  EXPECT_EQ(meta.image, "https://example.org/twitter.png");
  // The page has a title and a description but no og:site_name, and nothing else may stand in for
  // it.
  EXPECT_EQ(meta.site_name, nullopt);
  // Built from the site's address; none of the pages here names an icon.
  EXPECT_EQ(meta.favicon, "https://example.org/favicon.ico");

  // The og tags are appended after the closing html tag and still win, which shows that the search
  // pays no heed to the document's structure.
  const UrlMeta open_graph = extract_url_meta(page + R"(<meta property="og:title" content="OG title">
      <meta property="og:description" content="OG description">
      <meta property="og:image" content="//img.example/og.png">
      <meta property="og:site_name" content="Example">)",
                                              "https://example.org");
  // Compares the whole struct, in the order title, description, image, site name, favicon. The
  // image "//img.example/og.png" has gained its https scheme on the way.
  EXPECT_EQ(open_graph, (UrlMeta{"OG title", "OG description", "https://img.example/og.png", "Example",
                                 "https://example.org/favicon.ico"}));

  // With neither og nor twitter tags the last fallbacks are used. " Only " is trimmed to "Only",
  // and the favicon keeps the http of the site passed in.
  const UrlMeta title_only =
      extract_url_meta("<title> Only </title><meta name=\"description\" content=\"d\">", "http://example.org");
  EXPECT_EQ(title_only, (UrlMeta{"Only", "d", nullopt, nullopt, "http://example.org/favicon.ico"}));
}

TEST(ExtractUrlMeta, PageWithoutMetadataHasOnlyTheFavicon) {
  EXPECT_EQ(extract_url_meta("<p>hello</p>", "https://example.org"),
            (UrlMeta{nullopt, nullopt, nullopt, nullopt, "https://example.org/favicon.ico"}));
}

// The dump is compared as text, so the order of the members counts, and an unset field must appear
// as null instead of being left out.
TEST(UrlMetaJson, HasFiveMembersInOrderWithNulls) {
  UrlMeta meta;
  meta.title = "T";
  meta.site_name = "S";
  meta.favicon = "https://example.org/favicon.ico";
  EXPECT_EQ(to_json(meta).dump(), R"({"title":"T","description":null,"image":null,"site_name":"S",)"
                                  R"("favicon":"https://example.org/favicon.ico"})");
  // Here the favicon is null as well: the default one is filled in by extract_url_meta, not by
  // UrlMeta itself.
  EXPECT_EQ(to_json(UrlMeta{}).dump(),
            R"({"title":null,"description":null,"image":null,"site_name":null,"favicon":null})");
}

}  // namespace
}  // namespace vemra::linkmeta

namespace vemra::linkmeta {
namespace {

TEST(AsciiCaseInsensitiveSearch, FindsForwardAndBackward) {
  constexpr auto npos = std::string_view::npos;
  // The offsets below follow from this text: the three tags take 8 bytes each and start at 0, 8
  // and 16, NAME="x" starts at 24, and after one space name="x" starts at 33. The length is 41.
  const std::string_view text = "<META a><Meta b><meta c>NAME=\"x\" name=\"x\"";
  // Needles with a non-letter byte and needles of letters only.
  EXPECT_EQ(find_ascii_ci(text, "<meta"), 0u);
  // Starting at 1 steps over the match at 0, so the next tag at 8 is found.
  EXPECT_EQ(find_ascii_ci(text, "<meta", 1), 8u);
  EXPECT_EQ(find_ascii_ci(text, "name=\"x\""), 24u);
  EXPECT_EQ(find_ascii_ci(text, "name=\"x\"", 25), 33u);
  EXPECT_EQ(find_ascii_ci(text, "meta"), 1u);
  EXPECT_EQ(find_ascii_ci(text, "META", 2), 9u);
  EXPECT_EQ(find_ascii_ci(text, "<link"), npos);
  // One byte is left from the start position and the needle has two, so the search must give up
  // without reading past the end.
  EXPECT_EQ(find_ascii_ci(text, "x\"", text.size() - 1), npos);
  EXPECT_EQ(find_ascii_ci("", "a"), npos);
  // An empty needle matches at the start, as it does in std::string_view::find.
  EXPECT_EQ(find_ascii_ci("abc", ""), 0u);

  // The last argument is an exclusive end for the whole match, not for its first byte. The tag at
  // 16 is 5 bytes long and ends at 21, so 21 still admits it and 20 falls back to the one at 8.
  EXPECT_EQ(rfind_ascii_ci_before(text, "<meta", text.size()), 16u);
  EXPECT_EQ(rfind_ascii_ci_before(text, "<meta", 21), 16u);
  EXPECT_EQ(rfind_ascii_ci_before(text, "<meta", 20), 8u);  // must lie wholly before
  EXPECT_EQ(rfind_ascii_ci_before(text, "<meta", 4), npos);
  // The smallest end that holds the tag at 0; with 4, one line up, nothing fits.
  EXPECT_EQ(rfind_ascii_ci_before(text, "<meta", 5), 0u);
  EXPECT_EQ(rfind_ascii_ci_before(text, "meta", 13), 9u);
  // The "meta" at 9 would end at 13, one past the limit, which leaves the one at 1.
  EXPECT_EQ(rfind_ascii_ci_before(text, "meta", 12), 1u);
  EXPECT_EQ(rfind_ascii_ci_before(text, "meta", 0), npos);
  // Bytes outside A to Z are compared exactly.
  EXPECT_EQ(find_ascii_ci("\xC3\x89T\xC3\xA9", "\xC3\xA9"), 3u);
  // These brackets differ from each other by the same single bit as a capital and its small
  // letter. Folding case by setting that bit on every byte would match them wrongly.
  EXPECT_EQ(find_ascii_ci("[x]", "{X}"), npos);
}

}  // namespace
}  // namespace vemra::linkmeta
