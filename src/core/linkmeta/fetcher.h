#pragma once

// The link-metadata fetcher: fetches a public web page and extracts the
// metadata of its link preview.
//
// Thread rules: both functions may run on any number of threads at once; each
// call has its own HTTP client and its own copy of the page and shares nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/linkmeta/url_meta.h"

namespace vemra::linkmeta {

// At most this many bytes of a page are read and scanned; a page declaring a
// larger Content-Length is not read at all.
inline constexpr std::size_t kMaxPageBytes = 1048576;

// At most this many bytes of an image are read; a larger one (declared or
// received) is refused.
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

inline constexpr std::string_view kImageTooLarge = "The image is too large";
inline constexpr std::string_view kNotAnImage = "Not an image";

// An image as its bytes say it is: "image/png", "image/jpeg", "image/gif",
// "image/webp", "image/bmp" or "image/x-icon", judged by the signature the
// bytes start with, never by what the server declared; nothing for
// anything else (SVG, HTML, text and unknown bytes included).
std::optional<std::string_view> image_type(std::span<const std::uint8_t> bytes);

struct FetchedImage {
  std::string mime;  // one of image_type's
  std::vector<std::uint8_t> bytes;

  bool operator==(const FetchedImage&) const = default;
};

// Validates `url` as a public http or https address, GETs it (8 s limit on
// the whole request, redirects followed, any status code, User-Agent
// "Vemra/" and the program's version) and extracts the metadata. Errors: the texts of url::validate_public_url,
// "Blocked: private IP range" when the address actually connected to (after name resolution, on any redirect) is local
// or private, or the HTTP client's description.
std::expected<UrlMeta, std::string> fetch_url_meta(std::string_view url);

// The `image` of fetch_url_meta for `url` (none when the page has none), or
// its error.
std::expected<std::optional<std::string>, std::string> fetch_og_image(std::string_view url);

// GETs the image at `url` under the same address rules, client settings and
// time limit as fetch_url_meta (every connection and redirect judged the
// same way). Errors: those of fetch_url_meta, kImageTooLarge when the image
// declares or sends more than kMaxImageBytes (a declared length above it is
// not read at all), "The image's server answered N" for a final status
// outside 2xx, and kNotAnImage when the bytes are none of image_type's.
std::expected<FetchedImage, std::string> fetch_image(std::string_view url);

}  // namespace vemra::linkmeta
