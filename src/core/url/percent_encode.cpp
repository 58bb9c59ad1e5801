#include "core/url/percent_encode.h"

#include <cstdint>

#include "base/utf8.h"
#include "core/url/code_points.h"

namespace vemra::url {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

void append_byte_escape(std::string& out, std::uint8_t byte) {
  out.push_back('%');
  out.push_back(kHexUpper[byte >> 4]);
  out.push_back(kHexUpper[byte & 0x0F]);
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::kSpecialQuery:
      if (c == U'\'') return true;
      [[fallthrough]];
    case EncodeSet::kQuery:
      return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
    case EncodeSet::kComponent:
      if (c == U'$' || c == U'%' || c == U'&' || c == U'+' || c == U',') return true;
      [[fallthrough]];
    case EncodeSet::kUserinfo:
      if (c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' || c == U'[' || c == U'\\' || c == U']' ||
          c == U'|') {
        return true;
      }
      [[fallthrough]];
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
  }
  return true;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    if (in_encode_set(c, set)) {
      append_byte_escape(out, static_cast<std::uint8_t>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
    return;
  }
  // Every byte of a multi-byte sequence is above 0x7E and so in every set.
  std::string bytes;
  append_utf8(bytes, c);
  for (char byte : bytes) append_byte_escape(out, static_cast<std::uint8_t>(byte));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(static_cast<unsigned char>(text[i + 1]));
      const int low = hex_value(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace vemra::url
