#include "core/commands/item_resources.h"

#include <span>
#include <utility>

#include "core/clipboard/thumbnail.h"
#include "platform/item_path.h"

namespace vemra {
namespace {

constexpr std::string_view kPng = "image/png";

}  // namespace

Outcome<std::optional<platform::PageResource>> load_item_resource(Database& db, std::string_view path) {
  const auto parsed = platform::parse_item_path(path);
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
