#pragma once

// Test-only entry points of the fetcher. The tests reach their own HTTP
// server on loopback through these: a public-looking host name is mapped to
// 127.0.0.1 and that one server's port is let through the address check.
//
// Only the fetcher's own source, the link previews' (link_previews.cpp) and
// the tests include this header. The program's fetches go through
// fetcher.h's functions and the default-constructed LinkPreviews, which
// always pass empty options, so the overrides cannot be reached from
// configuration, the environment or any input — only from C++ code that
// includes this header and passes them explicitly (make_link_previews).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/linkmeta/fetcher.h"

namespace vemra::linkmeta::seam {

// How long one request may take, redirects and reading the body included.
inline constexpr std::chrono::milliseconds kTimeLimit{8000};

struct FetchOptions {
  // Name-resolution overrides in the form "host:port:address".
  std::vector<std::string> resolve_override;
  // Ports on 127.0.0.1 that the address check lets through.
  std::vector<std::uint16_t> allow_loopback_ports_for_tests;
  // The limit on the whole request; the program's is kTimeLimit.
  std::chrono::milliseconds time_limit = kTimeLimit;
};

// The page as it was kept: at most kMaxPageBytes, decoded as UTF-8.
struct FetchedPage {
  std::string text;
  bool too_large = false;  // declared Content-Length above kMaxPageBytes; text empty
};

// GETs `url` as it is given (no address validation) with the fetcher's client
// settings.
std::expected<FetchedPage, std::string> fetch_page(std::string_view url, const FetchOptions& options);

// fetch_url_meta with test options.
std::expected<UrlMeta, std::string> fetch_url_meta(std::string_view url, const FetchOptions& options);

// fetch_image with test options.
std::expected<FetchedImage, std::string> fetch_image(std::string_view url, const FetchOptions& options);

// fetch_og_image with test options.
std::expected<std::optional<std::string>, std::string> fetch_og_image(std::string_view url,
                                                                      const FetchOptions& options);

}  // namespace vemra::linkmeta::seam
