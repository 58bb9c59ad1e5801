#pragma once

// The host parser of the URL Standard and its parts. Used by the URL
// parser; exposed for tests and for callers that judge hosts.

#include <expected>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace vemra::url {

// Parses the host part of a URL, given as code points with tab and
// newline already removed. `is_opaque` is true for non-special schemes.
std::expected<Host, std::string> parse_host(std::u32string_view input, bool is_opaque);

// Domain to ASCII, not strict: an all-ASCII domain is only lower-cased;
// anything else goes through UTS #46 ToASCII (non-transitional, no STD3
// rules, hyphen and DNS-length checks off, Bidi and ContextJ checks on).
// `domain` is valid UTF-8. Fails on IDNA errors, on an empty result and on
// forbidden domain code points.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

// Whether the last label of a domain (ignoring one trailing dot) is a
// number, which makes the whole domain an IPv4 address or a failure.
bool ends_in_a_number(std::string_view domain);

std::expected<Ipv4Address, std::string> parse_ipv4(std::string_view input);
std::expected<Ipv6Address, std::string> parse_ipv6(std::u32string_view input);

namespace detail {

// Domains longer than this go through ICU in chunks of whole labels.
inline constexpr std::size_t kUts46ChunkBytes = 4096;
// A run this long without a label separator is refused ("domain too long")
// instead of being handed to ICU, whose time on it grows with the square of
// its length. It can only be valid if characters such as U+2488 expand to
// many labels; real host names are at most 253 bytes.
inline constexpr std::size_t kMaxUts46ChunkRun = 65536;

// UTS #46 ToASCII with the options above, for a domain that is valid
// UTF-8; `chunk_bytes` is exposed so that tests can check that chunked
// conversion gives the same results as one call.
std::expected<std::string, std::string> uts46_to_ascii(std::string_view domain, std::size_t chunk_bytes);

}  // namespace detail

}  // namespace vemra::url
