#include "core/commands/item_resources.h"

#include <charconv>
#include <span>
#include <utility>

#include "core/clipboard/thumbnail.h"

namespace vemra {
namespace {

constexpr std::string_view kPng = "image/png";

struct ItemPath {
  std::int64_t id = 0;
  bool thumbnail = false;
};

// "/items/<id>/thumbnail" or "/items/<id>/image", the id a positive decimal
// number without sign or leading zero.
std::optional<ItemPath> parse_item_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/items/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view number = path.substr(0, slash);
  const std::string_view what = path.substr(slash + 1);
  if (number.front() == '0') return std::nullopt;
  ItemPath parsed;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.id);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (what == "thumbnail") {
    parsed.thumbnail = true;
  } else if (what != "image") {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

Outcome<std::optional<platform::PageResource>> load_item_resource(Database& db, std::string_view path) {
  const auto parsed = parse_item_path(path);
  if (!parsed) return std::optional<platform::PageResource>();
  if (parsed->thumbnail) {
    auto stored = db.get_thumbnail(parsed->id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return platform::PageResource{std::string(kPng), std::move((*stored)->png)};
  }
  auto item = db.get_by_id(parsed->id);
  if (!item) return std::unexpected(item.error());
  if (!*item || (*item)->content_type != ContentType::image || !(*item)->content_blob) {
    return std::optional<platform::PageResource>();
  }
  std::vector<std::uint8_t>& png = *(*item)->content_blob;
  if (!parsed->thumbnail) return platform::PageResource{std::string(kPng), std::move(png)};
  // An entry from before thumbnails were kept: make it now, once.
  auto made = make_thumbnail_from_png(std::span<const std::uint8_t>(png));
  if (!made) return std::optional<platform::PageResource>();
  (void)db.put_thumbnail(parsed->id, made->width, made->height, made->png);
  return platform::PageResource{std::string(kPng), std::move(made->png)};
}

}  // namespace vemra
