#pragma once

// The link-metadata fetcher: fetches a public web page and extracts the
// metadata of its link preview.
//
// Thread rules: both functions may run on any number of threads at once; each
// call has its own HTTP client and its own copy of the page and shares nothing.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/linkmeta/url_meta.h"

namespace vemra::linkmeta {

// At most this many bytes of a page are read and scanned; a page declaring a
// larger Content-Length is not read at all.
inline constexpr std::size_t kMaxPageBytes = 1048576;

// Validates `url` as a public http or https address, GETs it (8 s limit on
// the whole request, redirects followed, any status code, User-Agent
// "Vemra/" and the program's version) and extracts the metadata. Errors: the texts of url::validate_public_url,
// "Blocked: private IP range" when the address actually connected to (after name resolution, on any redirect) is local
// or private, or the HTTP client's description.
std::expected<UrlMeta, std::string> fetch_url_meta(std::string_view url);

// The `image` of fetch_url_meta for `url` (none when the page has none), or
// its error.
std::expected<std::optional<std::string>, std::string> fetch_og_image(std::string_view url);

}  // namespace vemra::linkmeta
