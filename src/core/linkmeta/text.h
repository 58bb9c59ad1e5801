#pragma once

// ASCII case-insensitive search and trimming, for the page scanner, the
// fetcher and the link previews.

#include <cstddef>
#include <string_view>

namespace vemra::linkmeta {

// The first position at or after `from` where `needle` occurs in `haystack`,
// comparing the ASCII letters A to Z without regard to case and every other
// byte exactly; npos when there is none.
std::size_t find_ascii_ci(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// The last position where `needle` occurs wholly inside haystack[0, end);
// npos when there is none.
std::size_t rfind_ascii_ci_before(std::string_view haystack, std::string_view needle, std::size_t end);

// `text` without the ASCII white space at its ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace vemra::linkmeta
