#pragma once

// The guarded proxy's reading of HTTP, apart from its sockets: pure
// functions of the bytes a client sent, and the run's credential. Any
// thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vemra::net::proxy_http {

// A request's target, split: where to connect and what to send first.
struct Target {
  std::string host;  // as written, without brackets around an IPv6 literal
  std::uint16_t port = 0;
  bool tunnel = false;      // CONNECT
  std::string first_bytes;  // for a forwarded request: its rewritten head and body bytes already read
};

// Header names and tokens compare without regard to ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether a comma-separated header value has `token` as one of its items.
bool contains_token(std::string_view list, std::string_view token);
// Without the spaces and tabs at either end.
std::string_view trimmed(std::string_view text);

std::optional<std::uint16_t> parse_port(std::string_view text);
// "host:port" or "[v6]:port", as CONNECT names its target.
std::optional<Target> parse_authority(std::string_view authority);
// Turns an absolute-form request's head into the origin-form head the
// server gets: no proxy headers, and "Connection: close" unless the client
// asks to upgrade the connection (a WebSocket), which then keeps it.
// Nothing for a target that is not an http address or a malformed header.
std::optional<Target> forwarded_request(std::string_view method, std::string_view target_text, std::string_view version,
                                        std::string_view header_block);

std::string base64(std::string_view bytes);
// The run's secret: 32 bytes from the kernel's random source, in hex, so
// that it is plain text wherever a credential is written.
std::expected<std::string, std::string> random_secret();
// Equal strings of the same length, in a time that depends only on the
// length (which is no secret: every credential of the proxy has one size).
bool equal_in_constant_time(std::string_view a, std::string_view b);
// Whether a Proxy-Authorization header of the block is Basic with exactly
// `credential`; every such header is compared, so the time taken does not
// tell which one came close.
bool carries_credential(std::string_view header_block, std::string_view credential);

}  // namespace vemra::net::proxy_http
