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
// "localhost" or a name ending in ".local" (a trailing dot, as in
// "localhost.", makes no difference), and it is not a blocked IP address
// (see below). Errors are the texts above; the scheme error names the
// scheme as parsed, e.g. "Blocked scheme: ftp". Host names are not resolved.
std::expected<Url, std::string> validate_public_url(std::string_view text, bool https_only);

// 10.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, 192.168.0.0/16
// and exactly 0.0.0.0.
bool is_blocked_ipv4(std::uint32_t address_host_order);

// :: and ::1; the IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible
// (::a.b.c.d) forms of blocked IPv4 addresses; unique local fc00::/7 and
// link-local fe80::/10. `address` is in network byte order.
bool is_blocked_ipv6(const std::array<std::uint8_t, 16>& address);

// Judges a socket address by the two functions above. Null, short and
// non-IP addresses are blocked.
bool is_blocked_sockaddr(const sockaddr* address, socklen_t length);

}  // namespace vemra::url
