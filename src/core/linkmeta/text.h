#pragma once

// Text helpers of the page scanner: lossy UTF-8 decoding, Unicode white-space
// trimming and ASCII case-insensitive search.

#include <cstddef>
#include <string>
#include <string_view>

namespace vemra::linkmeta {

// Decodes bytes as UTF-8, replacing each invalid sequence (the longest prefix
// of a valid sequence, or one stray byte) with U+FFFD, as web browsers do.
// A sequence cut off at the end of the bytes becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space (the White_Space
// property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first position at or after `from` where `needle` occurs in `haystack`,
// comparing the ASCII letters A to Z without regard to case and every other
// byte exactly; npos when there is none.
std::size_t find_ascii_ci(std::string_view haystack, std::string_view needle,
                          std::size_t from = 0);

// The last position where `needle` occurs wholly inside haystack[0, end);
// npos when there is none.
std::size_t rfind_ascii_ci_before(std::string_view haystack, std::string_view needle,
                                  std::size_t end);

}  // namespace vemra::linkmeta
