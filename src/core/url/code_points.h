#pragma once

#include <string>
#include <string_view>

namespace vemra::url {

// Past-the-end marker of the parsers' code point streams; no valid code
// point has this value.
inline constexpr char32_t kEndOfInput = 0x110000;

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes UTF-8 text into code points. Each maximal invalid subsequence
// (a stray continuation byte, a sequence cut short, an overlong form, an
// encoded surrogate, a value above U+10FFFF) becomes one U+FFFD, as the
// WHATWG Encoding Standard's UTF-8 decoder does.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`. Surrogates and values above
// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

std::string encode_utf8(std::u32string_view code_points);

// Replaces invalid UTF-8 sequences by U+FFFD, returning valid UTF-8.
std::string sanitize_utf8(std::string_view bytes);

constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_upper_alpha(char32_t c) { return c >= U'A' && c <= U'Z'; }
constexpr bool is_ascii_lower_alpha(char32_t c) { return c >= U'a' && c <= U'z'; }
constexpr bool is_ascii_alpha(char32_t c) {
  return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c);
}
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
constexpr char32_t ascii_lower(char32_t c) { return is_ascii_upper_alpha(c) ? c + 0x20 : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
constexpr int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

}  // namespace vemra::url
