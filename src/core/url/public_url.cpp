#include "core/url/public_url.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vemra::url {

namespace {

bool is_local_hostname(std::string_view name) {
  // "localhost." and "localhost" name the same host: DNS names may end in
  // the root's empty label. Every name under "localhost" is the local
  // machine (resolvers, the HTTP client among them, answer loopback for
  // them without asking DNS); ".local" names are on the local network.
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local");
}

std::array<std::uint8_t, 16> to_bytes(const Ipv6Address& pieces) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
  }
  return bytes;
}

// The IPv4 address in bytes [at, at + 4).
std::uint32_t ipv4_at(const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

struct Ipv4Range {
  std::uint32_t base;
  int prefix;
};

constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The ranges of the IANA IPv4 Special-Purpose Address Registry that are not
// globally reachable, and multicast.
constexpr std::array<Ipv4Range, 14> kBlockedIpv4 = {{
    {v4(0, 0, 0, 0), 8},        // "this network"
    {v4(10, 0, 0, 0), 8},       // private use
    {v4(100, 64, 0, 0), 10},    // shared address space (carrier-grade NAT)
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link local
    {v4(172, 16, 0, 0), 12},    // private use
    {v4(192, 0, 0, 0), 24},     // IETF protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation (TEST-NET-1)
    {v4(192, 168, 0, 0), 16},   // private use
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation (TEST-NET-2)
    {v4(203, 0, 113, 0), 24},   // documentation (TEST-NET-3)
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, with the limited broadcast 255.255.255.255
}};

bool in_ipv4_range(std::uint32_t address, Ipv4Range range) {
  const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
  return (address & mask) == range.base;
}

// Whether the first `prefix` bits of `bytes` are those of `base`.
bool in_ipv6_prefix(const std::array<std::uint8_t, 16>& bytes, const std::array<std::uint8_t, 16>& base, int prefix) {
  for (std::size_t i = 0; prefix > 0; ++i, prefix -= 8) {
    const auto mask = static_cast<std::uint8_t>(prefix >= 8 ? 0xFF : 0xFF << (8 - prefix));
    if ((bytes[i] & mask) != (base[i] & mask)) return false;
  }
  return true;
}

using Bytes16 = std::array<std::uint8_t, 16>;

constexpr Bytes16 kNat64{0x00, 0x64, 0xff, 0x9b};                   // 64:ff9b::/96
constexpr Bytes16 kNat64Local{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};  // 64:ff9b:1::/48
constexpr Bytes16 kDiscard{0x01, 0x00};                             // 100::/64
constexpr Bytes16 kTeredo{0x20, 0x01, 0x00, 0x00};                  // 2001::/32
constexpr Bytes16 kIetfProtocol{0x20, 0x01};                        // 2001::/23
constexpr Bytes16 kAmt{0x20, 0x01, 0x00, 0x03};                     // 2001:3::/32
constexpr Bytes16 kAs112{0x20, 0x01, 0x00, 0x04, 0x01, 0x12};       // 2001:4:112::/48
constexpr Bytes16 kDroneTags{0x20, 0x01, 0x00, 0x30};               // 2001:30::/28
constexpr Bytes16 kSixToFour{0x20, 0x02};                           // 2002::/16
constexpr Bytes16 kDocumentation{0x20, 0x01, 0x0d, 0xb8};           // 2001:db8::/32
constexpr Bytes16 kDocumentation2{0x3f, 0xff};                      // 3fff::/20
constexpr Bytes16 kSegmentRouting{0x5f, 0x00};                      // 5f00::/16
constexpr Bytes16 kGlobalUnicast{0x20};                             // 2000::/3

// The anycast addresses of 2001:1::/48 that the registry lists as globally
// reachable: 2001:1::1 (PCP), 2001:1::2 (TURN), 2001:1::3 (DNS-SD SRP).
bool is_reachable_anycast(const Bytes16& bytes) {
  const Bytes16 base{0x20, 0x01, 0x00, 0x01};
  return in_ipv6_prefix(bytes, base, 120) && bytes[15] >= 1 && bytes[15] <= 3;
}

}  // namespace

bool is_blocked_ipv4(std::uint32_t address) {
  return std::any_of(kBlockedIpv4.begin(), kBlockedIpv4.end(),
                     [address](Ipv4Range range) { return in_ipv4_range(address, range); });
}

bool is_blocked_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  // Forms that carry an IPv4 address are judged by that address: whoever
  // connects to them reaches it (through the kernel, a translator or a
  // tunnel). ::/96 holds :: and ::1, which 0.0.0.0 and 0.0.0.1 block.
  const Bytes16 zero{};
  const Bytes16 mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};      // ::ffff:0:0/96
  const Bytes16 translated{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};  // ::ffff:0:0:0/96
  if (in_ipv6_prefix(bytes, zero, 96) || in_ipv6_prefix(bytes, mapped, 96) || in_ipv6_prefix(bytes, translated, 96) ||
      in_ipv6_prefix(bytes, kNat64, 96)) {
    return is_blocked_ipv4(ipv4_at(bytes, 12));
  }
  // 6to4: the IPv4 address follows the prefix.
  if (in_ipv6_prefix(bytes, kSixToFour, 16)) return is_blocked_ipv4(ipv4_at(bytes, 2));
  // Teredo: the server's IPv4 address follows the prefix; the client's is
  // the last 32 bits, inverted. Either may point inside.
  if (in_ipv6_prefix(bytes, kTeredo, 32)) {
    return is_blocked_ipv4(ipv4_at(bytes, 4)) || is_blocked_ipv4(~ipv4_at(bytes, 12));
  }
  // 2001::/23 is not globally reachable except for a few assignments
  // within it. ORCHIDv2 (2001:20::/28) is not among them here: its
  // identifiers are not routable addresses.
  if (in_ipv6_prefix(bytes, kIetfProtocol, 23)) {
    return !(is_reachable_anycast(bytes) || in_ipv6_prefix(bytes, kAmt, 32) || in_ipv6_prefix(bytes, kAs112, 48) ||
             in_ipv6_prefix(bytes, kDroneTags, 28));
  }
  if (in_ipv6_prefix(bytes, kNat64Local, 48) || in_ipv6_prefix(bytes, kDiscard, 64) ||
      in_ipv6_prefix(bytes, kDocumentation, 32) || in_ipv6_prefix(bytes, kDocumentation2, 20) ||
      in_ipv6_prefix(bytes, kSegmentRouting, 16)) {
    return true;
  }
  // Everything outside the global unicast block 2000::/3 is local
  // (unique local fc00::/7, link-local fe80::/10, site-local fec0::/10),
  // multicast (ff00::/8), or not handed out at all.
  return !in_ipv6_prefix(bytes, kGlobalUnicast, 3);
}

bool is_blocked_sockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return true;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, address, sizeof ipv4);
    return is_blocked_ipv4(ntohl(ipv4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, address, sizeof ipv6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
    return is_blocked_ipv6(bytes);
  }
  return true;
}

std::expected<Url, std::string> validate_public_url(std::string_view text, bool https_only) {
  auto url = parse(text);
  if (!url) return std::unexpected(std::string(kInvalidUrl));
  const std::string& scheme = url->scheme();
  if (!(scheme == "https" || (scheme == "http" && !https_only))) {
    return std::unexpected(std::string(kBlockedSchemePrefix) + scheme);
  }
  if (!url->host_ || std::holds_alternative<EmptyHost>(*url->host_)) {
    return std::unexpected(std::string(kNoHost));
  }
  const Host& host = *url->host_;
  if (const auto* domain = std::get_if<DomainHost>(&host); domain != nullptr && is_local_hostname(domain->name)) {
    return std::unexpected(std::string(kBlockedLocalHostname));
  }
  if (const auto* ipv4 = std::get_if<Ipv4Address>(&host); ipv4 != nullptr && is_blocked_ipv4(*ipv4)) {
    return std::unexpected(std::string(kBlockedPrivateIp));
  }
  if (const auto* ipv6 = std::get_if<Ipv6Address>(&host); ipv6 != nullptr && is_blocked_ipv6(to_bytes(*ipv6))) {
    return std::unexpected(std::string(kBlockedPrivateIp));
  }
  return url;
}

}  // namespace vemra::url
