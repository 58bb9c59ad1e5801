// The parser's own behaviour beyond the conformance data: the URL record
// and its getters, host forms, hostile input (invalid UTF-8, very long
// input) and the chunked IDNA conversion of long domains.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/url/host_parser.h"
#include "core/url/url.h"
#include "wpt_data.h"

namespace vemra::url {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(UrlRecord, HoldsTheComponentsAndServesTheGetters) {
  const auto url = parse("HTTPS://us%65r:p@ss@Example.COM:8443/a/./b/../c?q=1 2#frag ment");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username_, "us%65r");
  EXPECT_EQ(url->password_, "p%40ss");
  ASSERT_TRUE(url->host_.has_value());
  EXPECT_EQ(std::get<DomainHost>(*url->host_).name, "example.com");
  EXPECT_EQ(url->port_, 8443);
  EXPECT_EQ(std::get<PathSegments>(url->path_), (PathSegments{"a", "c"}));
  EXPECT_EQ(url->query_, "q=1%202");
  EXPECT_EQ(url->fragment_, "frag%20ment");

  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.com:8443/a/c?q=1%202#frag%20ment");
  EXPECT_EQ(url->href_without_fragment(), "https://us%65r:p%40ss@example.com:8443/a/c?q=1%202");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->host(), "example.com:8443");
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->search(), "?q=1%202");
  EXPECT_EQ(url->hash(), "#frag%20ment");
  EXPECT_EQ(url->origin(), "https://example.com:8443");
}

TEST(UrlRecord, DefaultPortsAndEmptyPartsAreDropped) {
  const auto url = parse("http://example.com:80/?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_FALSE(url->port_.has_value());
  EXPECT_EQ(url->href(), "http://example.com/?#");
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->query_, "");
  EXPECT_EQ(url->fragment_, "");
}

struct OriginCase {
  const char* input;
  const char* origin;
};

// Shown in the test's name.
inline void PrintTo(const OriginCase& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class UrlOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(UrlOrigin, IsTheTupleOrNull) {
  const auto url = parse(GetParam().input);
  ASSERT_TRUE(url.has_value()) << GetParam().input;
  EXPECT_EQ(url->origin(), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlOrigin,
                         ::testing::Values(OriginCase{"https://a.example:443/x", "https://a.example"},
                                           OriginCase{"ws://[::1]:81/", "ws://[::1]:81"},
                                           OriginCase{"ftp://h/", "ftp://h"},
                                           OriginCase{"blob:https://a.example:8080/uuid", "https://a.example:8080"},
                                           OriginCase{"blob:ftp://h/x", "null"}, OriginCase{"blob:not a url", "null"},
                                           OriginCase{"file:///etc/hosts", "null"}, OriginCase{"data:,x", "null"},
                                           OriginCase{"mailto:a@b", "null"}));

struct HostCase {
  const char* input;
  const char* hostname;  // nullptr: the parse fails
};

// Shown in the test's name.
inline void PrintTo(const HostCase& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class UrlHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlHost, IsNormalised) {
  const auto url = parse(GetParam().input);
  if (GetParam().hostname == nullptr) {
    EXPECT_FALSE(url.has_value()) << GetParam().input << " gave " << url->href();
  } else {
    ASSERT_TRUE(url.has_value()) << GetParam().input << ": " << url.error();
    EXPECT_EQ(url->hostname(), GetParam().hostname) << GetParam().input;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlHost,
    ::testing::Values(
        // IPv4 in its number forms.
        HostCase{"http://2130706433/", "127.0.0.1"}, HostCase{"http://0x7f.1/", "127.0.0.1"},
        HostCase{"http://0177.0.0.1/", "127.0.0.1"}, HostCase{"http://127.1/", "127.0.0.1"},
        HostCase{"http://127.0.1/", "127.0.0.1"}, HostCase{"http://0x7F.0X0.00.1./", "127.0.0.1"},
        HostCase{"http://0x/", "0.0.0.0"}, HostCase{"http://4294967295/", "255.255.255.255"},
        HostCase{"http://4294967296/", nullptr}, HostCase{"http://1.2.3.256/", nullptr},
        HostCase{"http://1.2.3.4.5/", nullptr}, HostCase{"http://08/", nullptr}, HostCase{"http://1.2.3.09/", nullptr},
        HostCase{"http://999999999999999999999/", nullptr}, HostCase{"http://1.2.3.a/", "1.2.3.a"},
        HostCase{"http://a.1/", nullptr},
        // Non-special hosts stay opaque.
        HostCase{"sc://0x7f.1/", "0x7f.1"}, HostCase{"sc://H%C3%A9/", "H%C3%A9"}, HostCase{"sc://a b/", nullptr},
        // IPv6: compression, embedded IPv4, case.
        HostCase{"http://[0:0:0:0:0:0:0:1]/", "[::1]"}, HostCase{"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        HostCase{"http://[1:0:0:0:2:0:0:3]/", "[1::2:0:0:3]"},
        HostCase{"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"}, HostCase{"http://[ABCD::1:0]/", "[abcd::1:0]"},
        HostCase{"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"}, HostCase{"http://[::1.2.3.4]/", "[::102:304]"},
        HostCase{"http://[::1.2.3]/", nullptr}, HostCase{"http://[1::2::3]/", nullptr},
        HostCase{"http://[12345::]/", nullptr}, HostCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        HostCase{"http://[::01.2.3.4]/", nullptr},
        // Domains: lower-cased, percent-decoded, IDNA.
        HostCase{"http://EXAMPLE.com./", "example.com."}, HostCase{"http://ex%61mple.com/", "example.com"},
        HostCase{"http://Bücher.example/", "xn--bcher-kva.example"}, HostCase{"http://faß.de/", "xn--fa-hia.de"},
        HostCase{"http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        HostCase{"http://\xE2\x80\x8B/", nullptr},  // only a zero-width space: empty after mapping
        HostCase{"http://a%00b/", nullptr}, HostCase{"http://a%25b/", nullptr}, HostCase{"http://a<b/", nullptr},
        HostCase{"file://LOCALHOST/x", ""}));

struct RelativeCase {
  const char* input;
  const char* href;
};

// Shown in the test's name.
inline void PrintTo(const RelativeCase& c, std::ostream* out) { *out << '"' << c.input << '"'; }

class UrlRelative : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(UrlRelative, ResolvesAgainstTheBase) {
  const auto base = parse("https://user@example.com:8080/dir/page.html?query#fragment");
  ASSERT_TRUE(base.has_value());
  const auto url = parse(GetParam().input, &*base);
  ASSERT_TRUE(url.has_value()) << GetParam().input << ": " << url.error();
  EXPECT_EQ(url->href(), GetParam().href) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlRelative,
    ::testing::Values(RelativeCase{"", "https://user@example.com:8080/dir/page.html?query"},
                      RelativeCase{"#other", "https://user@example.com:8080/dir/page.html?query#other"},
                      RelativeCase{"?q2", "https://user@example.com:8080/dir/page.html?q2"},
                      RelativeCase{"other.html", "https://user@example.com:8080/dir/other.html"},
                      RelativeCase{"../up", "https://user@example.com:8080/up"},
                      RelativeCase{"../../../../up", "https://user@example.com:8080/up"},
                      RelativeCase{"/abs", "https://user@example.com:8080/abs"},
                      RelativeCase{"\\abs", "https://user@example.com:8080/abs"},
                      RelativeCase{"//other.example/x", "https://other.example/x"},
                      RelativeCase{"https:rel", "https://user@example.com:8080/dir/rel"},
                      RelativeCase{"http:rel", "http://rel/"}, RelativeCase{"mailto:x", "mailto:x"},
                      RelativeCase{"./a/%2e%2E/b/.", "https://user@example.com:8080/dir/b/"}));

TEST(UrlParse, FailsWithoutSchemeOrBase) {
  for (const char* input : {"", "   ", "example.com", "/path", "//host/x", "1http://x/", "::"}) {
    EXPECT_FALSE(parse(input).has_value()) << input;
  }
  const auto opaque_base = parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque_base.has_value());
  EXPECT_FALSE(parse("other", &*opaque_base).has_value());
  EXPECT_EQ(parse("#f", &*opaque_base)->href(), "mailto:someone@example.com#f");
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
  // Stray continuation, truncated sequence, overlong form, encoded surrogate,
  // value above U+10FFFF, and a sequence cut at the end.
  const std::string bad = "\x80|\xE2\x82|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2";
  const auto url = parse("http://example.com/" + bad + "?" + bad + "#" + bad);
  ASSERT_TRUE(url.has_value());
  const std::string fffd = "%EF%BF%BD";
  const std::string expected =
      fffd + "|" + fffd + "|" + fffd + fffd + "|" + fffd + fffd + fffd + "|" + fffd + fffd + fffd + fffd + "|" + fffd;
  EXPECT_EQ(url->pathname(), "/" + expected);
  EXPECT_EQ(url->search(), "?" + expected);
  EXPECT_EQ(url->hash(), "#" + expected);
  // U+FFFD is not allowed in a domain.
  EXPECT_FALSE(parse("http://exa\xFFmple.com/").has_value());
  EXPECT_FALSE(parse("http://exa%FFmple.com/").has_value());
  // Opaque hosts keep it, percent-encoded.
  EXPECT_EQ(parse("sc://a\xFF/")->hostname(), "a" + fffd);
}

TEST(UrlParse, TheHrefOfEveryConformanceUrlParsesToItself) {
  std::size_t checked = 0;
  for (const auto& item : testing::load_json(testing::wpt_url_dir() / "urltestdata.json")) {
    if (!item.is_object() || item.value("failure", false)) continue;
    const std::string href = item.at("href").get<std::string>();
    const auto url = parse(href);
    ASSERT_TRUE(url.has_value()) << href;
    EXPECT_EQ(url->href(), href);
    ++checked;
  }
  EXPECT_GT(checked, 600u);
}

TEST(UrlParse, VeryLongInputsParseCompletely) {
  constexpr std::size_t kCount = 200000;
  const auto path = parse("http://example.com/" + std::string(kCount, 'a') + "?" + std::string(kCount, 'b') + "#" +
                          std::string(kCount, 'c'));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->pathname().size(), kCount + 1);
  EXPECT_EQ(path->search().size(), kCount + 1);
  EXPECT_EQ(path->hash().size(), kCount + 1);

  const auto dot_segments = parse("http://example.com/" + repeat("a/../", kCount) + "end");
  ASSERT_TRUE(dot_segments.has_value());
  EXPECT_EQ(dot_segments->pathname(), "/end");

  const auto at_signs = parse("http://" + std::string(kCount, '@') + "host/");
  ASSERT_TRUE(at_signs.has_value());
  EXPECT_EQ(at_signs->username(), repeat("%40", kCount - 1));
  EXPECT_EQ(at_signs->hostname(), "host");

  const auto slashes = parse("http://host" + std::string(kCount, '/'));
  ASSERT_TRUE(slashes.has_value());
  EXPECT_EQ(slashes->pathname().size(), kCount);

  const auto port = parse("http://host:" + std::string(kCount, '0') + "81/");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->port(), "81");
  EXPECT_FALSE(parse("http://host:" + std::string(kCount, '9') + "/").has_value());

  EXPECT_FALSE(parse(std::string(kCount, 'a') + "!").has_value());
  EXPECT_FALSE(parse("http://[" + std::string(kCount, ':') + "]/").has_value());
  EXPECT_FALSE(parse("http://" + repeat("1.", kCount) + "1/").has_value());
  EXPECT_EQ(parse("http://" + repeat("A.", kCount) + "b/")->hostname(), repeat("a.", kCount) + "b");
}

TEST(UrlParse, LongInternationalDomainsAreConvertedLabelByLabel) {
  // Many short non-ASCII labels: converted in chunks, same as one by one.
  const auto url = parse("http://" +
                         repeat("b\xC3\xBC"
                                "cher.",
                                20000) +
                         "example/");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->hostname(), repeat("xn--bcher-kva.", 20000) + "example");
  // Separators that map to "." cut chunks too.
  const auto ideographic = parse("http://" + repeat("\xC3\xA9\xE3\x80\x82", 20000) + "x/");
  ASSERT_TRUE(ideographic.has_value());
  EXPECT_EQ(ideographic->hostname(), repeat("xn--9ca.", 20000) + "x");
  // A right-to-left label anywhere makes every label obey the Bidi rule,
  // also in another chunk: the label "1a" far away is then refused.
  EXPECT_TRUE(parse("http://" + repeat("\xD7\x90.", 5000) + "ab/").has_value());
  EXPECT_FALSE(parse("http://1a." + repeat("\xC3\xA9.", 5000) + "\xD7\x90/").has_value());
  EXPECT_TRUE(parse("http://1a." + repeat("\xC3\xA9.", 5000) + "b/").has_value());
  // A huge run without any label separator is refused.
  EXPECT_FALSE(parse("http://a" + repeat("\xC2\xAD", 40000) + "/").has_value());
}

TEST(Uts46Chunks, GiveTheSameResultsAsOneCall) {
  std::size_t compared = 0;
  for (const char* file : {"IdnaTestV2.json", "toascii.json"}) {
    for (const auto& item : testing::load_json(testing::wpt_url_dir() / file)) {
      if (!item.is_object()) continue;
      const std::string input = item.at("input").get<std::string>();
      const auto whole = detail::uts46_to_ascii(input, 1u << 20);
      const auto chunked = detail::uts46_to_ascii(input, 1);  // cut at every separator
      ASSERT_EQ(whole.has_value(), chunked.has_value()) << file << ": " << item.dump();
      if (whole) {
        EXPECT_EQ(*whole, *chunked) << file << ": " << item.dump();
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 2500u);
}

}  // namespace
}  // namespace vemra::url
