#include "wpt_data.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace vemra::url::testing {

namespace {

std::optional<unsigned> read_u_escape(std::string_view json, std::size_t at) {
  // Expects json[at] == '\\' and json[at + 1] == 'u' followed by four hex digits.
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char ch = json[i];
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  std::size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '\\') {
      out.push_back(json[i++]);
      continue;
    }
    const auto unit = read_u_escape(json, i);
    if (!unit) {
      // Some other escape: copy it whole so that "\\u" is not misread.
      out.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto next = read_u_escape(json, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        out.append(json.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\ufffd";
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(json.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

nlohmann::json load_json(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

}  // namespace vemra::url::testing
