#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemra {

// The kind of one history entry. The watcher produces only text and image;
// html and rtf pass through the store and the commands unchanged.
enum class ContentType { text, image, html, rtf };

// The stored and JSON spelling: "text", "image", "html", "rtf".
std::string_view to_string(ContentType type);
// Maps "image", "html" and "rtf" to their kinds and every other text to text.
ContentType content_type_from_string(std::string_view text);

// One history entry. `id` is 0 in an entry about to be inserted.
struct ClipboardItem {
  std::int64_t id = 0;
  ContentType content_type = ContentType::text;
  std::optional<std::string> content_text;
  std::optional<std::vector<std::uint8_t>> content_blob;  // PNG bytes of an image
  std::optional<std::string> source_app;
  std::string hash;             // SHA-256, 64 lower-case hex digits
  std::int64_t created_at = 0;  // whole seconds since the Unix epoch
  std::int64_t byte_size = 0;

  bool operator==(const ClipboardItem&) const = default;
};

// The JSON form the page receives: exactly the eight members id, contentType,
// contentText, contentBlob (array of byte values), sourceApp, hash, createdAt,
// byteSize, in that order, with null for every absent value.
nlohmann::ordered_json to_json(const ClipboardItem& item);

// The bytes as a JSON array of numbers 0 to 255.
nlohmann::ordered_json bytes_to_json(const std::vector<std::uint8_t>& bytes);

}  // namespace vemra
