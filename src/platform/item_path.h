#pragma once

// The paths under "/items/" of the page's own scheme, which name an entry's
// pictures: "/items/<id>/thumbnail" and "/items/<id>/image". The shell
// answers "not found" for any other path without asking the core; the core
// reads the picture the path names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra::platform {

inline constexpr std::string_view kItemsPrefix = "/items/";

struct ItemPath {
  std::int64_t id = 0;
  bool thumbnail = false;
};

// The id is a positive decimal number without sign or leading zero; the
// last part is "thumbnail" or "image". Anything else is nothing.
std::optional<ItemPath> parse_item_path(std::string_view path);

}  // namespace vemra::platform
