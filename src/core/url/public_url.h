#pragma once

// The public-address rules for links that the program fetches or shows:
// only http(s) URLs whose host is not the local machine or a private
// network. `validate_public_url` judges the host as written; the
// `is_blocked_*` functions judge the addresses actually connected to.
//
// Pure functions; safe to call from any thread.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace vemra::url {

inline constexpr std::string_view kInvalidUrl = "Invalid URL";
inline constexpr std::string_view kBlockedSchemePrefix = "Blocked scheme: ";
inline constexpr std::string_view kNoHost = "No host in URL";
inline constexpr std::string_view kBlockedLocalHostname = "Blocked: local hostname";
inline constexpr std::string_view kBlockedPrivateIp = "Blocked: private IP range";

// Parses `text` as an absolute URL and accepts it only when its scheme is
// https (or http, unless `https_only`), it has a host, the host is not
// "localhost", a name under it ("app.localhost") or a name ending in
// ".local" (a trailing dot, as in "localhost.", makes no difference), and it
// is not a blocked IP address (see below). Errors are the texts above; the
// scheme error names the scheme as parsed, e.g. "Blocked scheme: ftp". Host
// names are not resolved.
std::expected<Url, std::string> validate_public_url(std::string_view text, bool https_only);

// Every range of the IANA IPv4 Special-Purpose Address Registry that is not
// globally reachable: 0.0.0.0/8, 10.0.0.0/8, 100.64.0.0/10 (shared address
// space), 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, 192.0.0.0/24,
// 192.0.2.0/24, 192.168.0.0/16, 198.18.0.0/15, 198.51.100.0/24,
// 203.0.113.0/24 and 240.0.0.0/4 (with 255.255.255.255); and multicast
// 224.0.0.0/4.
bool is_blocked_ipv4(std::uint32_t address_host_order);

// The same for IPv6, after the IANA IPv6 Special-Purpose Address Registry:
// - forms that carry an IPv4 address are judged by that address:
//   IPv4-mapped ::ffff:0:0/96, IPv4-compatible ::/96 (so :: and ::1 are
//   blocked), IPv4-translated ::ffff:0:0:0/96, NAT64 64:ff9b::/96, 6to4
//   2002::/16 (the address after the prefix), Teredo 2001::/32 (the
//   server's address after the prefix and the client's, the last 32 bits
//   inverted; blocked when either is);
// - blocked: 64:ff9b:1::/48, discard 100::/64, 2001::/23 but for its
//   globally reachable assignments (2001:1::1 to 2001:1::3, 2001:3::/32,
//   2001:4:112::/48, 2001:30::/28; ORCHIDv2 2001:20::/28 stays blocked),
//   documentation 2001:db8::/32 and 3fff::/20, 5f00::/16, and everything
//   outside global unicast 2000::/3: unique local fc00::/7, link-local
//   fe80::/10, site-local fec0::/10, multicast ff00::/8, and what is not
//   handed out.
// `address` is in network byte order.
bool is_blocked_ipv6(const std::array<std::uint8_t, 16>& address);

// Judges a socket address by the two functions above. Null, short and
// non-IP addresses are blocked.
bool is_blocked_sockaddr(const sockaddr* address, socklen_t length);

}  // namespace vemra::url
