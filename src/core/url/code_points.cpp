/*
 * Converts between UTF-8 bytes and code points without ever failing: malformed bytes and values
 * that UTF-8 cannot carry become kReplacementCharacter. sanitize_utf8 is a decode followed by an
 * encode, so well-formed text passes through it unchanged.
 */
#include "core/url/code_points.h"

#include <cstdint>

namespace vemra::url {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each turn of the loop consumes at least one byte and adds one code point, so this is always
  // enough.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int needed = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the first one
    // only: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to stay within
    // U+10FFFF.
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
      needed = 2;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
      needed = 3;
      value = lead & 0x07;
    } else {
      out.push_back(kReplacementCharacter);
      ++i;
      continue;
    }
    ++i;
    bool valid = true;
    for (int k = 0; k < needed; ++k) {
      if (i >= n) {
        valid = false;
        break;
      }
      const auto byte = static_cast<std::uint8_t>(bytes[i]);
      if (byte < lower || byte > upper) {
        // The offending byte is not consumed: it may start the next sequence.
        valid = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      // E2 82 AC: 0x2, then 0x82, then 0x20AC.
      value = (value << 6) | (byte & 0x3F);
      ++i;
    }
    out.push_back(valid ? value : kReplacementCharacter);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced up front, so the branches below only see values that have a valid encoding.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string sanitize_utf8(std::string_view bytes) { return encode_utf8(decode_utf8(bytes)); }

}  // namespace vemra::url
