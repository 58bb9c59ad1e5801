#include "core/linkmeta/scanner.h"

#include <array>
#include <initializer_list>

#include "base/utf8.h"
#include "core/linkmeta/text.h"

namespace vemra::linkmeta {

namespace {

constexpr auto npos = std::string_view::npos;

// The value after the first `content=` + quote in `tag`, up to the next such
// quote; none when either quote is missing or the value is empty.
std::optional<std::string> content_value(std::string_view tag, char quote) {
  std::string needle = "content=";
  needle.push_back(quote);
  const std::size_t start = find_ascii_ci(tag, needle);
  if (start == npos) return std::nullopt;
  const std::size_t value_begin = start + needle.size();
  const std::size_t value_end = tag.find(quote, value_begin);
  if (value_end == npos || value_end == value_begin) return std::nullopt;
  return std::string(tag.substr(value_begin, value_end - value_begin));
}

std::optional<std::string> first_meta(std::string_view page, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = extract_meta_content(page, key)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> extract_meta_content(std::string_view page, std::string_view key) {
  struct Candidate {
    std::string_view attribute;
    char quote;
  };
  static constexpr std::array<Candidate, 4> kCandidates{{
      {"property", '"'},
      {"name", '"'},
      {"property", '\''},
      {"name", '\''},
  }};
  for (const Candidate& candidate : kCandidates) {
    std::string needle;
    needle.reserve(candidate.attribute.size() + key.size() + 3);
    needle.append(candidate.attribute);
    needle.push_back('=');
    needle.push_back(candidate.quote);
    needle.append(key);
    needle.push_back(candidate.quote);

    const std::size_t occurrence = find_ascii_ci(page, needle);
    if (occurrence == npos) continue;
    const std::size_t tag_begin = rfind_ascii_ci_before(page, "<meta", occurrence);
    if (tag_begin == npos) return std::nullopt;
    const std::size_t tag_end = page.find('>', tag_begin);
    if (tag_end == npos) return std::nullopt;
    const std::string_view tag = page.substr(tag_begin, tag_end - tag_begin + 1);

    if (auto value = content_value(tag, '"')) return value;
    if (auto value = content_value(tag, '\'')) return value;
  }
  return std::nullopt;
}

std::optional<std::string> extract_title_tag(std::string_view page) {
  const std::size_t open = find_ascii_ci(page, "<title");
  if (open == npos) return std::nullopt;
  const std::size_t open_end = page.find('>', open);
  if (open_end == npos) return std::nullopt;
  const std::size_t title_begin = open_end + 1;
  const std::size_t close = find_ascii_ci(page, "</title>", title_begin);
  if (close == npos) return std::nullopt;
  const std::string_view title = trim_unicode_whitespace(page.substr(title_begin, close - title_begin));
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

std::string make_absolute(std::string_view candidate, std::string_view origin) {
  if (candidate.starts_with("http://") || candidate.starts_with("https://")) {
    return std::string(candidate);
  }
  std::string result;
  if (candidate.starts_with("//")) {
    result = "https:";
  } else if (candidate.starts_with("/")) {
    result = origin;
  } else {
    result = origin;
    result.push_back('/');
  }
  result.append(candidate);
  return result;
}

UrlMeta extract_url_meta(std::string_view page, std::string_view origin) {
  UrlMeta meta;
  meta.image = first_meta(page, {"og:image", "twitter:image"});
  meta.title = first_meta(page, {"og:title", "twitter:title"});
  if (!meta.title) meta.title = extract_title_tag(page);
  meta.description = first_meta(page, {"og:description", "twitter:description", "description"});
  meta.site_name = extract_meta_content(page, "og:site_name");
  meta.favicon = std::string(origin) + "/favicon.ico";
  if (meta.image) meta.image = make_absolute(*meta.image, origin);
  return meta;
}

}  // namespace vemra::linkmeta
