#include "app/preview_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <optional>

#include "base/int_parse.h"
#include "core/net/guarded_proxy.h"
#include "core/url/public_url.h"

namespace vemra::app {
namespace {

struct StandIn {
  std::string name;
  std::uint16_t port = 0;
};

std::optional<StandIn> parse_stand_in(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return std::nullopt;
  auto port = parse_i64(std::string_view(text).substr(equals + 1));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return StandIn{text.substr(0, equals), static_cast<std::uint16_t>(*port)};
}

net::ProxyOptions options_for(const std::optional<StandIn>& stand_in) {
  net::ProxyOptions options;
  if (!stand_in) return options;
  options.resolve = [stand_in = *stand_in](
                        const std::string& host,
                        std::uint16_t port) -> std::expected<std::vector<net::SocketAddress>, std::string> {
    if (host != stand_in.name) return net::system_resolve(host, port);
    net::SocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof(sockaddr_in);
    return std::vector<net::SocketAddress>{address};
  };
  options.allow = [port = stand_in->port](const sockaddr* address, socklen_t length) {
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      if (v4->sin_addr.s_addr == htonl(INADDR_LOOPBACK) && v4->sin_port == htons(port)) return true;
    }
    return !url::is_blocked_sockaddr(address, length);
  };
  return options;
}

}  // namespace

std::function<std::expected<platform::PreviewProxy, std::string>()> preview_guard(const std::string& test_public_host) {
  auto guard = std::make_shared<std::unique_ptr<net::GuardedProxy>>();
  const std::optional<StandIn> stand_in = parse_stand_in(test_public_host);
  return [guard, stand_in]() -> std::expected<platform::PreviewProxy, std::string> {
    if (!*guard) {
      auto started = net::GuardedProxy::start(options_for(stand_in));
      if (!started) return std::unexpected(started.error());
      *guard = std::move(*started);
    }
    return platform::PreviewProxy{(*guard)->url(), std::string(net::kProxyUser), (*guard)->secret()};
  };
}

}  // namespace vemra::app
