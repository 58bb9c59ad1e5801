#pragma once

// The paths of the page's own scheme that the core answers: under
// "/items/", an entry's pictures ("/items/<id>/thumbnail" and
// "/items/<id>/image"); under "/link-images/", the image or site icon of a
// link preview, which the core fetched and keeps ("/link-images/<token>").
// The shell answers "not found" for any other path under these without
// asking the core; the core reads the picture the path names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra::platform {

inline constexpr std::string_view kItemsPrefix = "/items/";
inline constexpr std::string_view kLinkImagesPrefix = "/link-images/";

struct ItemPath {
  std::int64_t id = 0;
  bool thumbnail = false;
};

// The id is a positive decimal number without sign or leading zero; the
// last part is "thumbnail" or "image". Anything else is nothing.
std::optional<ItemPath> parse_item_path(std::string_view path);

// The token of a "/link-images/<token>" path: 1 to 64 of A-Z, a-z, 0-9, "_"
// and "-", nothing after it. Anything else is nothing.
std::optional<std::string_view> parse_link_image_path(std::string_view path);

}  // namespace vemra::platform
