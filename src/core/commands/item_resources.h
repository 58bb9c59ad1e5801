#pragma once

// The entries' images as the page loads them from the program's own scheme:
//   /items/<id>/thumbnail  the card's thumbnail (PNG), made on first request
//                          for an entry recorded before thumbnails were kept
//   /items/<id>/image      the stored image itself (PNG)
// Binary, so that a large screenshot never travels as JSON.
//
// Thread rules: any thread but the main one (it uses the store).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.h"
#include "platform/host.h"

namespace vemra {

// The resource at `path`, or nothing when the path is not one of the forms
// above or no image entry has that id. Errors are the store's, with their
// kinds.
Outcome<std::optional<platform::PageResource>> load_item_resource(Database& db, std::string_view path);

}  // namespace vemra
