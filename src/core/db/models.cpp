#include "core/db/models.h"

namespace vemra {

std::string_view to_string(ContentType type) {
  switch (type) {
    case ContentType::text:
      return "text";
    case ContentType::image:
      return "image";
    case ContentType::html:
      return "html";
    case ContentType::rtf:
      return "rtf";
  }
  return "text";
}

ContentType content_type_from_string(std::string_view text) {
  if (text == "rtf") return ContentType::rtf;
  if (text == "image") return ContentType::image;
  if (text == "html") return ContentType::html;
  return ContentType::text;
}

nlohmann::ordered_json bytes_to_json(const std::vector<std::uint8_t>& bytes) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  array.get_ref<nlohmann::ordered_json::array_t&>().reserve(bytes.size());
  for (std::uint8_t b : bytes) array.push_back(b);
  return array;
}

namespace {
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const ClipboardItem& item) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = item.id;
  j["contentType"] = std::string(to_string(item.content_type));
  j["contentText"] = or_null(item.content_text);
  j["contentBlob"] = item.content_blob ? bytes_to_json(*item.content_blob) : nlohmann::ordered_json(nullptr);
  j["sourceApp"] = or_null(item.source_app);
  j["hash"] = item.hash;
  j["createdAt"] = item.created_at;
  j["byteSize"] = item.byte_size;
  return j;
}

}  // namespace vemra
