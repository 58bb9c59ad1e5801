#pragma once

// UTF-8 for the whole program: validation, repair, decoding to code points,
// encoding, and trimming of Unicode white space. Pure functions of their
// arguments; any thread.
//
// Every function here reads UTF-8 the same way: a well-formed sequence is
// one code point; anything else (a stray continuation byte, a lead byte
// that can start no sequence, a sequence cut short, an overlong form, an
// encoded surrogate, a value above U+10FFFF) is ill-formed, and each
// maximal prefix of a well-formed sequence, or else each single bad byte,
// counts as one U+FFFD. This is the decoding of the WHATWG Encoding
// Standard and of web browsers. NUL is an ordinary character.

#include <cstdint>
#include <string>
#include <string_view>

namespace vemra {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, as described
// above. A sequence cut off at the end of `bytes` (for example by a size
// limit) becomes one U+FFFD. Valid text comes back unchanged. Text that
// reaches JSON, the store or the clipboard must be valid UTF-8.
std::string to_valid_utf8(std::string_view bytes);

// The code points of `bytes`, ill-formed sequences read as U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point`. Surrogates and values above
// U+10FFFF are written as U+FFFD, so the result is always valid.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 form of `code_points`, written as append_utf8 does.
std::string encode_utf8(std::u32string_view code_points);

// The number of code points of valid UTF-8 `text` (its bytes that do not
// continue a sequence). Ill-formed text gives a number, not a crash.
std::int64_t count_code_points(std::string_view text);

// The first `max_points` code points of valid UTF-8 `text` (all of it when
// it has no more; none for 0 or a negative number), never cutting a
// sequence apart.
std::string_view first_code_points(std::string_view text, std::int64_t max_points);

// True for the characters of the Unicode White_Space property: TAB to CR,
// space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000. Not U+200B (zero-width space) nor U+FEFF (byte order
// mark), which are not white space.
bool is_unicode_whitespace(char32_t code_point);

// `text` without Unicode white space at either end. Only well-formed
// sequences are trimmed: an ill-formed sequence at an end stops the trim
// and is kept as it is (an overlong form of a space is not a space).
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vemra
