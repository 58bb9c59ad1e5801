#include "core/url/public_url.h"

#include <netinet/in.h>

#include <cstring>

namespace vemra::url {

namespace {

bool is_local_hostname(std::string_view name) {
  // "localhost." and "localhost" name the same host: DNS names may end in
  // the root's empty label.
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name == "localhost" || name.ends_with(".local");
}

std::array<std::uint8_t, 16> to_bytes(const Ipv6Address& pieces) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
  }
  return bytes;
}

std::uint32_t embedded_ipv4(const std::array<std::uint8_t, 16>& bytes) {
  return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) | (std::uint32_t{bytes[14]} << 8) |
         std::uint32_t{bytes[15]};
}

}  // namespace

bool is_blocked_ipv4(std::uint32_t address) {
  const std::uint32_t first = address >> 24;
  return first == 10 || first == 127 || (address >> 16) == 0xA9FE /* 169.254 */ ||
         (address >> 20) == 0xAC1 /* 172.16-31 */ || (address >> 16) == 0xC0A8 /* 192.168 */ || address == 0;
}

bool is_blocked_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  bool first_ten_zero = true;
  for (std::size_t i = 0; i < 10; ++i) first_ten_zero = first_ten_zero && bytes[i] == 0;
  if (first_ten_zero) {
    const bool compatible = bytes[10] == 0 && bytes[11] == 0;
    const bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
    const std::uint32_t ipv4 = embedded_ipv4(bytes);
    if (compatible && (ipv4 == 0 || ipv4 == 1)) return true;  // :: and ::1
    if ((compatible || mapped) && is_blocked_ipv4(ipv4)) return true;
  }
  if ((bytes[0] & 0xFE) == 0xFC) return true;                      // fc00::/7
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return false;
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
