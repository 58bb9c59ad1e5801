#pragma once

// A URL parser and serialiser following the WHATWG URL Standard: the basic
// URL parser (without state override), the host parser with IPv4, IPv6,
// opaque hosts and IDNA through ICU's UTS #46, and the URL serialiser with
// the getters of the URL API.
//
// Pure functions over values; safe to call from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vemra::url {

// A domain after domain-to-ASCII: lower-case ASCII, never empty.
struct DomainHost {
  std::string name;
  bool operator==(const DomainHost&) const = default;
};
// An IPv4 address as a number in host byte order (127.0.0.1 is 0x7F000001).
using Ipv4Address = std::uint32_t;
// An IPv6 address as eight 16-bit pieces, most significant first.
using Ipv6Address = std::array<std::uint16_t, 8>;
// The host of a non-special URL: percent-encoded text, never empty.
struct OpaqueHost {
  std::string text;
  bool operator==(const OpaqueHost&) const = default;
};
// The empty host ("file:///x", "sc://").
struct EmptyHost {
  bool operator==(const EmptyHost&) const = default;
};
using Host = std::variant<DomainHost, Ipv4Address, Ipv6Address, OpaqueHost, EmptyHost>;

std::string serialize_ipv4(Ipv4Address address);
// Lower-case hexadecimal pieces, the first longest run of two or more zero
// pieces compressed to "::"; without brackets.
std::string serialize_ipv6(const Ipv6Address& address);
// An IPv6 host is serialised in brackets.
std::string serialize_host(const Host& host);

// A URL path: the opaque path of a URL such as "mailto:x@y" or "data:...",
// or the list of segments of a hierarchical path.
using OpaquePath = std::string;
using PathSegments = std::vector<std::string>;
using Path = std::variant<OpaquePath, PathSegments>;

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A URL record. Every text member holds the serialised (percent-encoded)
// form; the getters return the forms of the URL API (`protocol()` is
// "https:", `search()` is "?q" or empty, and so on). The fields end in an
// underscore so that the getters can carry the API's names.
struct Url {
  std::string scheme_;  // lower-case, without ":"
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;  // none when absent or the scheme's default
  Path path_ = PathSegments{};
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  bool is_special() const { return is_special_scheme(scheme_); }
  bool has_opaque_path() const { return std::holds_alternative<OpaquePath>(path_); }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  const std::string& scheme() const { return scheme_; }
  std::string href() const;
  std::string href_without_fragment() const;
  std::string protocol() const;
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp, the inner URL's
  // origin for blob:, and "null" (an opaque origin) for everything else.
  std::string origin() const;

  bool operator==(const Url&) const = default;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) against an
// optional base URL. Returns the URL record, or a short reason on failure.
// Work and memory grow linearly with the input's length.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

}  // namespace vemra::url
