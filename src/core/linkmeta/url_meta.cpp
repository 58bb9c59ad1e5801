/*
 * Builds the JSON form of a UrlMeta; ordered_json keeps members in insertion order, so the order
 * of the assignments in to_json is the order a reader of the output sees.
 */
#include "core/linkmeta/url_meta.h"

namespace vemra::linkmeta {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

nlohmann::ordered_json to_json(const UrlMeta& meta) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["title"] = optional_text(meta.title);
  json["description"] = optional_text(meta.description);
  json["image"] = optional_text(meta.image);
  json["site_name"] = optional_text(meta.site_name);
  json["favicon"] = optional_text(meta.favicon);
  return json;
}

}  // namespace vemra::linkmeta
