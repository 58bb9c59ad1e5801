// The guarded proxy's reading of HTTP: a CONNECT authority, an absolute-form
// request turned into the head a server gets, and the proxy credential.

#include "core/net/proxy_http.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/int_parse.h"
#include "core/url/url.h"

namespace vemra::net::proxy_http {

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (ascii_iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string base64(std::string_view bytes) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= left ? kDigits[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
  }
  return out;
}

// The run's secret: 32 bytes from the kernel's random source, in hex, so
// that it is plain text wherever a credential is written.
std::expected<std::string, std::string> random_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("no random bytes: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  bytes.fill(0);
  return secret;
}

// Equal strings of the same length, in a time that depends only on the
// length (which is no secret: every credential of the proxy has one size).
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  auto value = parse_i64(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// "host:port" or "[v6]:port", as CONNECT names its target.
std::optional<Target> parse_authority(std::string_view authority) {
  Target target;
  target.tunnel = true;
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || authority.substr(close + 1, 1) != ":") return std::nullopt;
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 2);
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  auto number = parse_port(port);
  if (host.empty() || !number) return std::nullopt;
  target.host = std::string(host);
  target.port = *number;
  return target;
}

// Turns an absolute-form request's head into the origin-form head the
// server gets: no proxy headers, and "Connection: close" unless the client
// asks to upgrade the connection (a WebSocket), which then keeps it.
std::optional<Target> forwarded_request(std::string_view method, std::string_view target_text, std::string_view version,
                                        std::string_view header_block) {
  auto address = url::parse(target_text);
  if (!address || address->protocol() != "http:" || address->hostname().empty()) return std::nullopt;
  Target target;
  target.host = address->hostname();
  if (target.host.starts_with('[') && target.host.ends_with(']'))
    target.host = target.host.substr(1, target.host.size() - 2);
  if (address->port().empty()) {
    target.port = 80;
  } else if (auto port = parse_port(address->port())) {
    target.port = *port;
  } else {
    return std::nullopt;
  }
  std::string head =
      std::string(method) + " " + address->pathname() + address->search() + " " + std::string(version) + "\r\n";
  bool upgrade = false;
  std::string kept;
  while (!header_block.empty()) {
    const std::size_t line_end = header_block.find("\r\n");
    std::string_view line = header_block.substr(0, line_end);
    header_block.remove_prefix(line_end == std::string_view::npos ? header_block.size() : line_end + 2);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (ascii_iequals(name, "Connection")) {
      upgrade = upgrade || contains_token(line.substr(colon + 1), "upgrade");
      continue;
    }
    if (ascii_iequals(name, "Proxy-Connection") || ascii_iequals(name, "Proxy-Authorization") ||
        ascii_iequals(name, "Keep-Alive")) {
      continue;
    }
    kept.append(line).append("\r\n");
  }
  head += kept;
  head += upgrade ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
  target.first_bytes = std::move(head);
  return target;
}

bool carries_credential(std::string_view header_block, std::string_view credential) {
  bool found = false;
  while (!header_block.empty()) {
    const std::size_t line_end = header_block.find("\r\n");
    const std::string_view line = header_block.substr(0, line_end);
    header_block.remove_prefix(line_end == std::string_view::npos ? header_block.size() : line_end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !ascii_iequals(line.substr(0, colon), "Proxy-Authorization")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !ascii_iequals(value.substr(0, space), "Basic")) continue;
    // Every header is compared, so the time taken does not tell which one
    // came close.
    found = equal_in_constant_time(trimmed(value.substr(space + 1)), credential) || found;
  }
  return found;
}

}  // namespace vemra::net::proxy_http
