#pragma once

// The page scanner: finds link metadata in HTML text with plain text
// searches, without an HTML parser. Tag names, attribute names, keys and
// "content=" are matched without regard to the case of the ASCII letters;
// values are copied from the page as written (not trimmed, no character
// references decoded).

#include <optional>
#include <string>
#include <string_view>

#include "core/linkmeta/url_meta.h"

namespace vemra::linkmeta {

// The content of the meta tag whose property or name attribute has exactly
// the value `key` (e.g. "og:title"); none when no such tag with a non-empty
// content is found.
std::optional<std::string> extract_meta_content(std::string_view page, std::string_view key);

// The text of the first title element, trimmed of Unicode white space; none
// when there is no complete title element or the title is empty.
std::optional<std::string> extract_title_tag(std::string_view page);

// `candidate` as an absolute address: unchanged when it starts with
// "http://" or "https://"; "https:" + candidate when it starts with "//";
// otherwise resolved against the site's root `origin` (scheme "://" host).
std::string make_absolute(std::string_view candidate, std::string_view origin);

// All link metadata of a page served from `origin`: the meta tags with their
// fallbacks, the favicon at origin + "/favicon.ico", the image made absolute.
UrlMeta extract_url_meta(std::string_view page, std::string_view origin);

}  // namespace vemra::linkmeta
