#pragma once

// Link metadata of one web page, as the link preview shows it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vemra::linkmeta {

struct UrlMeta {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> image;  // absolute address
  std::optional<std::string> site_name;
  std::optional<std::string> favicon;

  bool operator==(const UrlMeta&) const = default;
};

// The JSON form: exactly the members title, description, image, site_name and
// favicon, in that order; an absent value is written as null.
nlohmann::ordered_json to_json(const UrlMeta& meta);

}  // namespace vemra::linkmeta
