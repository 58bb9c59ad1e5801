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
    EXPECT_TRUE(result.has_value()) << c.text << " refused: " << result.error();
  } else {
    ASSERT_FALSE(result.has_value()) << c.text << " accepted as " << result->href();
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
}

constexpr const char* kLocal = "Blocked: local hostname";
constexpr const char* kPrivate = "Blocked: private IP range";

INSTANTIATE_TEST_SUITE_P(
    Table, ValidatePublicUrl,
    ::testing::Values(
        // Public addresses.
        ValidationCase{"https://example.com/page", false, nullptr},
        ValidationCase{"https://example.com/page", true, nullptr},
        ValidationCase{"http://example.com/", false, nullptr}, ValidationCase{"http://172.32.0.1/", false, nullptr},
        ValidationCase{"http://100.64.0.1/", false, nullptr}, ValidationCase{"http://172.15.255.255/", false, nullptr},
        ValidationCase{"http://8.8.8.8/", false, nullptr}, ValidationCase{"https://[2001:db8::1]/", true, nullptr},
        ValidationCase{"https://localhost.example.com/", true, nullptr},
        ValidationCase{"https://mylocal/", true, nullptr},
        ValidationCase{"https://example.localhost.com/", true, nullptr},
        // Local names, as written and as the parser normalises them.
        ValidationCase{"http://localhost/", false, kLocal}, ValidationCase{"https://localhost:8443/x", true, kLocal},
        ValidationCase{"HTTP://LOCALHOST./", false, kLocal}, ValidationCase{"http://localhost../", false, kLocal},
        ValidationCase{"http://printer.local/", false, kLocal}, ValidationCase{"http://Printer.LOCAL/", false, kLocal},
        ValidationCase{"http://printer.local./", false, kLocal}, ValidationCase{"http://lo%63alhost/", false, kLocal},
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
        ValidationCase{"http://１２７.０.０.１/", false, kPrivate},  // full-width digits
        // IPv6 loopback, unspecified, and the IPv6 forms of private IPv4.
        ValidationCase{"http://[::1]/", false, kPrivate}, ValidationCase{"http://[::]/", false, kPrivate},
        ValidationCase{"http://[0:0:0:0:0:0:0:1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:127.0.0.1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:7f00:1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:192.168.0.1]/", false, kPrivate},
        ValidationCase{"http://[::10.0.0.1]/", false, kPrivate}, ValidationCase{"http://[fd00::1]/", false, kPrivate},
        ValidationCase{"http://[fc00::1]/", false, kPrivate}, ValidationCase{"http://[fe80::1]/", false, kPrivate},
        ValidationCase{"http://[febf::1]/", false, kPrivate},
        ValidationCase{"http://[::ffff:8.8.8.8]/", false, nullptr}, ValidationCase{"http://[fec0::1]/", false, nullptr},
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

TEST(ValidatePublicUrlResult, IsTheParsedAndNormalisedUrl) {
  const auto result = validate_public_url("  HTTPS://Example.COM:443/a/../b?q#f  ", true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->href(), "https://example.com/b?q#f");
  EXPECT_EQ(result->scheme(), "https");
  EXPECT_EQ(result->hostname(), "example.com");
}

TEST(BlockedIpv4, CoversExactlyTheListedRanges) {
  const auto ip = [](const char* text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return ntohl(address.s_addr);
  };
  for (const char* blocked :
       {"10.0.0.0", "10.255.255.255", "127.0.0.1", "127.255.0.9", "169.254.0.1", "169.254.255.255", "172.16.0.0",
        "172.31.255.255", "192.168.0.0", "192.168.255.255", "0.0.0.0"}) {
    EXPECT_TRUE(is_blocked_ipv4(ip(blocked))) << blocked;
  }
  for (const char* allowed :
       {"9.255.255.255", "11.0.0.0", "126.255.255.255", "128.0.0.0", "169.253.255.255", "169.255.0.0", "172.15.255.255",
        "172.32.0.0", "192.167.255.255", "192.169.0.0", "0.0.0.1", "100.64.0.1", "8.8.8.8", "255.255.255.255"}) {
    EXPECT_FALSE(is_blocked_ipv4(ip(allowed))) << allowed;
  }
}

std::array<std::uint8_t, 16> ipv6(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

TEST(BlockedIpv6, CoversLoopbackMappedPrivateAndLocalRanges) {
  for (const char* blocked :
       {"::", "::1", "::ffff:127.0.0.1", "::ffff:10.9.8.7", "::ffff:0.0.0.0", "::ffff:169.254.3.4", "::ffff:172.16.0.1",
        "::ffff:192.168.1.1", "::127.0.0.1", "::10.0.0.1", "::192.168.0.1", "fc00::", "fdff:ffff::1", "fe80::1",
        "fe80::1:2:3:4", "febf:ffff::"}) {
    EXPECT_TRUE(is_blocked_ipv6(ipv6(blocked))) << blocked;
  }
  for (const char* allowed : {"::2", "::ffff:8.8.8.8", "::ffff:172.32.0.1", "::8.8.8.8", "2001:db8::1",
                              "2606:4700::1111", "fbff::1", "fec0::1", "ff02::1", "::1:0:0:1", "1::1"}) {
    EXPECT_FALSE(is_blocked_ipv6(ipv6(allowed))) << allowed;
  }
}

TEST(BlockedSockaddr, JudgesTheAddressOfEachFamily) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  inet_pton(AF_INET, "93.184.216.34", &v4.sin_addr);
  EXPECT_FALSE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  // A truncated address is not trusted.
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v4), sizeof v4 - 4));

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:192.168.1.1", &v6.sin6_addr);
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  EXPECT_FALSE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&v6), sizeof v6));

  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  std::strcpy(unix_address.sun_path, "/tmp/socket");
  EXPECT_TRUE(is_blocked_sockaddr(reinterpret_cast<const sockaddr*>(&unix_address), sizeof unix_address));
  EXPECT_TRUE(is_blocked_sockaddr(nullptr, 0));
}

}  // namespace
}  // namespace vemra::url
