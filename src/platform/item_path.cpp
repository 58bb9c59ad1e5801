/*
 * Turns a request path into the picture it names by text checks alone, with no percent-decoding
 * and no lookup.
 */
#include "platform/item_path.h"

#include <charconv>
#include <system_error>

namespace vemra::platform {

std::optional<ItemPath> parse_item_path(std::string_view path) {
  if (!path.starts_with(kItemsPrefix)) return std::nullopt;
  path.remove_prefix(kItemsPrefix.size());
  const auto slash = path.find('/');
  // An empty id stops here, so number.front() below has a character to read.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view number = path.substr(0, slash);
  const std::string_view what = path.substr(slash + 1);
  // from_chars alone would take "-5" and "007".
  if (number.front() < '1' || number.front() > '9') return std::nullopt;
  ItemPath parsed;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.id);
  // "12x" parses as 12 without an error but ends early; an id beyond 64 bits sets the error.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (what == "thumbnail") {
    parsed.thumbnail = true;
  } else if (what != "image") {
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::string_view> parse_link_image_path(std::string_view path) {
  if (!path.starts_with(kLinkImagesPrefix)) return std::nullopt;
  path.remove_prefix(kLinkImagesPrefix.size());
  if (path.empty() || path.size() > 64) return std::nullopt;
  for (char c : path) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return std::nullopt;
  }
  // The token is a view into the caller's characters and is valid only while they are.
  return path;
}

}  // namespace vemra::platform
