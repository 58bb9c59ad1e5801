#pragma once

#include <string>
#include <string_view>

namespace vemra {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD: one replacement
// for each maximal prefix of a valid sequence, or for a lone bad byte. Text
// that reaches JSON must be valid UTF-8.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace vemra
