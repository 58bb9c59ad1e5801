// The public-address rules: validate_public_url on the host as written,
// and the address checks used when connecting.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "core/url/public_url.h"

namespace vemra::url {
namespace {

// One address and the verdict on it. The text is passed on exactly as written, including spellings
// that the parser has to normalise before the host can be judged.
struct ValidationCase {
  const char* text;
  bool https_only;
  const char* error;  // nullptr: accepted
};

// Shown in the test's name.
inline void PrintTo(const ValidationCase& c, std::ostream* out) {
  *out << '"' << c.text << (c.https_only ? " (https only)" : "");
}

class ValidatePublicUrl : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidatePublicUrl, GivesTheExpectedVerdict) {
  const ValidationCase& c = GetParam();
  const auto result = validate_public_url(c.text, c.https_only);
  if (c.error == nullptr) {
    // error() is evaluated only when the check fails, which is just when the result holds an
    // error.
    EXPECT_TRUE(result.has_value()) << c.text << " refused: " << result.error();
  } else {
    // An ASSERT, because the next line reads the error, which an accepted address does not have.
    // The message shows the parsed form, so it is plain what the parser made of the text.
    ASSERT_FALSE(result.has_value()) << c.text << " accepted as " << result->href();
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

// Written out as literals, so a change in the wording of the messages fails the table.
constexpr const char* kLocal = "Blocked: local hostname";
constexpr const char* kPrivate = "Blocked: private IP range";

INSTANTIATE_TEST_SUITE_P(
    Table, ValidatePublicUrl,
    ::testing::Values(
        // Public addresses.
        ValidationCase{"https://example.com/page", false, nullptr},
        ValidationCase{"https://example.com/page", true, nullptr},
        ValidationCase{"http://example.com/", false, nullptr}, ValidationCase{"http://172.32.0.1/", false, nullptr},
        ValidationCase{"http://100.128.0.1/", false, nullptr}, ValidationCase{"http://172.15.255.255/", false, nullptr},
        ValidationCase{"http://8.8.8.8/", false, nullptr}, ValidationCase{"https://[2606:4700::1111]/", true, nullptr},
        ValidationCase{"https://[::ffff:8.8.8.8]/", true, nullptr},
        ValidationCase{"https://[64:ff9b::808:808]/", true, nullptr},
        ValidationCase{"https://[2002:808:808::1]/", true, nullptr},
        ValidationCase{"https://localhost.example.com/", true, nullptr},
        ValidationCase{"https://mylocal/", true, nullptr},
        ValidationCase{"https://example.localhost.com/", true, nullptr},
        // Local names, as written and as the parser normalises them.
        ValidationCase{"http://localhost/", false, kLocal}, ValidationCase{"https://localhost:8443/x", true, kLocal},
        ValidationCase{"HTTP://LOCALHOST./", false, kLocal}, ValidationCase{"http://localhost../", false, kLocal},
        ValidationCase{"http://printer.local/", false, kLocal}, ValidationCase{"http://Printer.LOCAL/", false, kLocal},
        ValidationCase{"http://printer.local./", false, kLocal}, ValidationCase{"http://lo%63alhost/", false, kLocal},
        ValidationCase{"http://app.localhost/", false, kLocal},
        ValidationCase{"https://a.b.LOCALHOST:3000/", true, kLocal},
        ValidationCase{"http://app.localhost./", false, kLocal},
        // Private and loopback IPv4, in every number form.
        ValidationCase{"http://127.0.0.1/", false, kPrivate}, ValidationCase{"http://10.1.2.3/", false, kPrivate},
        ValidationCase{"http://172.20.0.1/", false, kPrivate},
        ValidationCase{"http://172.31.255.255/", false, kPrivate},
        ValidationCase{"http://192.168.1.1/", false, kPrivate}, ValidationCase{"http://169.254.1.1/", false, kPrivate},
        ValidationCase{"http://0.0.0.0/", false, kPrivate}, ValidationCase{"http://2130706433/", false, kPrivate},
        ValidationCase{"http://0x7f.1/", false, kPrivate}, ValidationCase{"http://0177.0.0.1/", false, kPrivate},
        ValidationCase{"http://127.1/", false, kPrivate}, ValidationCase{"http://0/", false, kPrivate},
        ValidationCase{"http://0x7F000001/", false, kPrivate}, ValidationCase{"http://127.0.0.1./", false, kPrivate},
        ValidationCase{"http://%31%32%37.0.0.1/", false, kPrivate},
        // Shared, benchmarking, documentation, reserved and multicast ranges.
        ValidationCase{"http://100.64.0.1/", false, kPrivate},
        ValidationCase{"http://100.127.255.254/", false, kPrivate},
        ValidationCase{"http://198.18.0.1/", false, kPrivate}, ValidationCase{"http://192.0.0.8/", false, kPrivate},
        ValidationCase{"http://192.0.2.1/", false, kPrivate}, ValidationCase{"http://203.0.113.9/", false, kPrivate},
        ValidationCase{"http://240.0.0.1/", false, kPrivate}, ValidationCase{"http://224.0.0.251/", false, kPrivate},
        ValidationCase{"http://255.255.255.255/", false, kPrivate}, ValidationCase{"http://0.1.2.3/", false, kPrivate},
        ValidationCase{"http://１２７.０.０.１/", false, kPrivate},  // full-width digits
        // IPv6 loopback, unspecified, and the IPv6 forms of private IPv4.
        ValidationCase{"http://[::1]/", false, kPrivate}, ValidationCase{"http://[::]/", false, kPrivate},
        ValidationCase{"http://[0:0:0:0:0:0:0:1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:127.0.0.1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:7f00:1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:192.168.0.1]/", false, kPrivate},
        ValidationCase{"http://[::10.0.0.1]/", false, kPrivate}, ValidationCase{"http://[fd00::1]/", false, kPrivate},
        ValidationCase{"http://[fc00::1]/", false, kPrivate}, ValidationCase{"http://[fe80::1]/", false, kPrivate},
        ValidationCase{"http://[febf::1]/", false, kPrivate}, ValidationCase{"http://[fec0::1]/", false, kPrivate},
        ValidationCase{"http://[ff02::1]/", false, kPrivate}, ValidationCase{"https://[2001:db8::1]/", true, kPrivate},
        // IPv4 carried in IPv6, in disguise.
        ValidationCase{"http://[64:ff9b::7f00:1]/", false, kPrivate},
        ValidationCase{"http://[2002:c0a8:101::1]/", false, kPrivate},
        ValidationCase{"http://[2001:0:4136:e378:8000:63bf:80ff:fffe]/", false, kPrivate},  // Teredo, client 127.0.0.1
        ValidationCase{"http://[::ffff:0:a00:1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:100.64.0.1]/", false, kPrivate},
        // Schemes.
        ValidationCase{"file:///etc/passwd", false, "Blocked scheme: file"},
        ValidationCase{"ftp://example.com/", false, "Blocked scheme: ftp"},
        ValidationCase{"FTP://example.com/", false, "Blocked scheme: ftp"},
        ValidationCase{"http://example.com/", true, "Blocked scheme: http"},
        ValidationCase{"javascript:alert(1)", false, "Blocked scheme: javascript"},
        ValidationCase{"data:text/html,hi", true, "Blocked scheme: data"},
        ValidationCase{"mailto:someone@example.com", false, "Blocked scheme: mailto"},
        // Not an absolute URL.
        ValidationCase{"example.com", false, "Invalid URL"}, ValidationCase{"/relative/path", false, "Invalid URL"},
        ValidationCase{"", false, "Invalid URL"}, ValidationCase{"http://", false, "Invalid URL"},
        ValidationCase{"http://exa mple.com/", false, "Invalid URL"},
        ValidationCase{"http://[::1/", false, "Invalid URL"},
        ValidationCase{"http://256.256.256.256/", false, "Invalid URL"},
        ValidationCase{"https://example.com:99999/", true, "Invalid URL"}));

// The caller gets the parsed address back and not the text it passed in, so what is used later is
// the same thing that was checked.
TEST(ValidatePublicUrlResult, IsTheParsedAndNormalisedUrl) {
  // The outer spaces go, scheme and host become lower case, 443 is dropped as the default port of
  // https, and /a/../b shrinks to /b. The query and the fragment stay.
  const auto result = validate_public_url("  HTTPS://Example.COM:443/a/../b?q#f  ", true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->href(), "https://example.com/b?q#f");
  // The scheme comes without its colon.
  EXPECT_EQ(result->scheme(), "https");
  EXPECT_EQ(result->hostname(), "example.com");
}

std::uint32_t ipv4(const char* text) {
  in_addr address{};
  // A mistyped entry would leave the address at zero, which is itself a blocked one and would pass
  // unnoticed in the blocked list. This check makes it fail.
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

// The edges of every range of the special-purpose registry that is not
// globally reachable, and the addresses just outside them.
TEST(BlockedIpv4, CoversEveryRangeThatIsNotGloballyReachable) {
  for (const char* blocked :
       {"0.0.0.0",         "0.0.0.1",         "0.255.255.255",  "10.0.0.0",        "10.255.255.255",  "100.64.0.0",
        "100.64.0.1",      "100.127.255.255", "127.0.0.1",      "127.255.0.9",     "169.254.0.1",     "169.254.169.254",
        "169.254.255.255", "172.16.0.0",      "172.31.255.255", "192.0.0.0",       "192.0.0.8",       "192.0.0.170",
        "192.0.0.255",     "192.0.2.0",       "192.0.2.255",    "192.168.0.0",     "192.168.255.255", "198.18.0.0",
        "198.19.255.255",  "198.51.100.0",    "198.51.100.255", "203.0.113.0",     "203.0.113.255",   "224.0.0.1",
        "239.255.255.250", "240.0.0.0",       "250.1.2.3",      "255.255.255.254", "255.255.255.255"}) {
    EXPECT_TRUE(is_blocked_ipv4(ipv4(blocked))) << blocked;
  }
  for (const char* allowed :
       {"1.0.0.0",    "9.255.255.255",   "11.0.0.0",     "100.63.255.255",  "100.128.0.0", "126.255.255.255",
        "128.0.0.0",  "169.253.255.255", "169.255.0.0",  "172.15.255.255",  "172.32.0.0",  "191.255.255.255",
        "192.0.1.0",  "192.0.3.0",       "192.88.99.1",  "192.167.255.255", "192.169.0.0", "198.17.255.255",
        "198.20.0.0", "198.51.99.255",   "198.51.101.0", "203.0.112.255",   "203.0.114.0", "223.255.255.255",
        "8.8.8.8",    "93.184.216.34"}) {
    EXPECT_FALSE(is_blocked_ipv4(ipv4(allowed))) << allowed;
  }
}

std::array<std::uint8_t, 16> ipv6(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

// An address and the verdict expected for it, used by both IPv6 tables below.
struct Ipv6Case {
  const char* address;
  bool blocked;
};

// Several IPv6 forms carry an IPv4 address, and a connection to them may end at that address.
// Judging the IPv6 prefix alone would let a private target through in such a form.
TEST(BlockedIpv6, JudgesEmbeddedIpv4ByTheAddressItCarries) {
  const Ipv6Case cases[] = {
      // IPv4-mapped.
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.9.8.7", true},
      {"::ffff:0.0.0.0", true},
      {"::ffff:169.254.3.4", true},
      {"::ffff:100.64.0.1", true},
      {"::ffff:198.18.0.1", true},
      {"::ffff:224.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:172.32.0.1", false},
      // IPv4-compatible, with :: and ::1 among them.
      {"::", true},
      {"::1", true},
      {"::2", true},
      {"::127.0.0.1", true},
      {"::192.168.0.1", true},
      {"::8.8.8.8", false},
      // IPv4-translated.
      {"::ffff:0:127.0.0.1", true},
      {"::ffff:0:192.0.2.1", true},
      {"::ffff:0:8.8.8.8", false},
      // NAT64, well-known prefix.
      {"64:ff9b::127.0.0.1", true},
      {"64:ff9b::10.0.0.1", true},
      {"64:ff9b::100.64.0.1", true},
      {"64:ff9b::8.8.8.8", false},
      // 6to4: the address follows 2002:.
      {"2002:7f00:1::", true},
      {"2002:c0a8:0101::1", true},
      {"2002:a00:1:1::1", true},
      {"2002:0808:0808::1", false},
      // Teredo: server after 2001:0:, client in the last 32 bits, inverted.
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", true},   // client 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:3f57:fefe", true},   // client 192.168.1.1
      {"2001:0:7f00:1:8000:63bf:f7f7:f7f7", true},      // server 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},  // client 8.8.8.8, server 65.54.227.120
  };
  // Compares with the expected verdict instead of asserting one side, so refusing too much fails
  // as surely as refusing too little.
  for (const Ipv6Case& c : cases) EXPECT_EQ(is_blocked_ipv6(ipv6(c.address)), c.blocked) << c.address;
}

// Here the prefix decides, not a carried address, and narrow exceptions sit inside wider blocked
// ranges.
TEST(BlockedIpv6, CoversEveryRangeThatIsNotGloballyReachable) {
  const Ipv6Case cases[] = {
      {"64:ff9b:1::1", true},
      {"64:ff9b:1:ffff::8.8.8.8", true},  // local-use translation
      {"100::", true},
      {"100::ffff:ffff:ffff:ffff", true},  // discard
      {"2001:2::1", true},
      {"2001:2:0:ffff::1", true},  // benchmarking
      {"2001:10::1", true},
      {"2001:20::1", true},       // ORCHID, ORCHIDv2
      {"2001:2f:ffff::1", true},  // ORCHIDv2's last block
      {"2001:100::1", true},
      {"2001:1ff:ffff::1", true},  // the rest of 2001::/23
      {"2001:1::4", true},
      {"2001:4::1", true},
      {"2001:db8::1", true},
      {"2001:db8:ffff::1", true},  // documentation
      {"3fff::1", true},
      {"3fff:fff::1", true},  // documentation
      {"5f00::1", true},      // segment routing
      {"fc00::1", true},
      {"fd12:3456::1", true},  // unique local
      {"fe80::1", true},
      {"febf:ffff::1", true},  // link-local
      {"fec0::1", true},
      {"feff::1", true},  // site-local
      {"ff02::1", true},
      {"ff0e::1", true},  // multicast
      {"::1:0:0:1", true},
      {"1::1", true},
      {"fbff::1", true},  // not handed out
      // Globally reachable: ordinary unicast and the registry's exceptions.
      {"2606:4700::1111", false},
      {"2a00:1450:4001::200e", false},
      {"2001:4860::8888", false},
      {"2001:200::1", false},
      {"2001:1::1", false},
      {"2001:1::2", false},
      {"2001:1::3", false},
      {"2001:3::1", false},
      {"2001:4:112::1", false},
      {"2001:30::1", false},
      {"2001:db9::1", false},
      {"3fff:1000::1", false},
      {"3ffe::1", false},
      {"2620:4f:8000::1", false},
  };
  for (const Ipv6Case& c : cases) EXPECT_EQ(is_blocked_ipv6(ipv6(c.address)), c.blocked) << c.address;
}

// This check takes the address in the form handed to connect, so it must look at the family and
// the length before reading any address bytes.
TEST(BlockedSockaddr, JudgesTheAddressOfEachFamily) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  // Only the address changes; family and port stay as set above, so the different verdict comes
  // from the address alone.
  inet_pton(AF_INET, "93.184.216.34", &v4.sin_addr);
  EXPECT_FALSE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  // A truncated address is not trusted.
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4 - 4));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  // The mapped form of a private address: the IPv6 branch must apply the same rule for carried
  // IPv4 as is_blocked_ipv6.
  inet_pton(AF_INET6, "::ffff:192.168.1.1", &v6.sin6_addr);
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));
  inet_pton(AF_INET6, "2606:4700::1111", &v6.sin6_addr);
  EXPECT_FALSE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));
  inet_pton(AF_INET6, "64:ff9b::7f00:1", &v6.sin6_addr);
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));

  // A family that is neither IPv4 nor IPv6 has no address to judge, so the answer must be blocked
  // and not allowed by default.
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  std::strcpy(unix_address.sun_path, "/tmp/socket");
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&unix_address), sizeof unix_address));
  // No address at all counts as blocked too, and must be answered without reading through the
  // pointer.
  EXPECT_TRUE(is_blocked_sockaddr(nullptr, 0));
}

}  // namespace
}  // namespace vemra::url
