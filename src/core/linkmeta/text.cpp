#include "core/linkmeta/text.h"

#include "core/util/utf8.h"

#include <cstdint>
#include <cstring>

namespace vemra::linkmeta {

namespace {


constexpr unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool equal_ascii_ci_at(std::string_view haystack, std::size_t pos, std::string_view needle) {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (fold(static_cast<unsigned char>(haystack[pos + k])) !=
        fold(static_cast<unsigned char>(needle[k]))) {
      return false;
    }
  }
  return true;
}

// The first byte of `needle` that is not an ASCII letter (and so has one
// form only), or npos when it has none. Searches jump between occurrences
// of that byte.
std::size_t anchor_index(std::string_view needle) {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    const auto c = static_cast<unsigned char>(needle[k]);
    if (fold(c) == c && !(c >= 'a' && c <= 'z')) return k;
  }
  return std::string_view::npos;
}

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The code point of the valid UTF-8 sequence at text[pos, pos + length).
char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
             (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) { return to_valid_utf8(bytes); }

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
    if (begin + length > text.size() || !is_unicode_whitespace(code_point_at(text, begin, length))) {
      break;
    }
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = end - start;
    if (length != sequence_length(static_cast<unsigned char>(text[start])) ||
        !is_unicode_whitespace(code_point_at(text, start, length))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t find_ascii_ci(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.size() > haystack.size() || from > haystack.size() - needle.size()) {
    return std::string_view::npos;
  }
  const std::size_t last = haystack.size() - needle.size();
  const std::size_t anchor = anchor_index(needle);
  if (anchor == std::string_view::npos) {
    for (std::size_t pos = from; pos <= last; ++pos) {
      if (equal_ascii_ci_at(haystack, pos, needle)) return pos;
    }
    return std::string_view::npos;
  }
  // Jump from one occurrence of the anchor byte to the next.
  const char anchor_byte = needle[anchor];
  std::size_t pos = from;
  while (pos <= last) {
    const void* hit = std::memchr(haystack.data() + pos + anchor, anchor_byte, last - pos + 1);
    if (hit == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) - anchor;
    if (equal_ascii_ci_at(haystack, pos, needle)) return pos;
    ++pos;
  }
  return std::string_view::npos;
}

std::size_t rfind_ascii_ci_before(std::string_view haystack, std::string_view needle,
                                  std::size_t end) {
  if (end > haystack.size()) end = haystack.size();
  if (needle.size() > end) return std::string_view::npos;
  const std::size_t anchor = anchor_index(needle);
  std::size_t count = end - needle.size() + 1;  // candidate positions 0 .. count - 1
  if (anchor == std::string_view::npos) {
    while (count-- > 0) {
      if (equal_ascii_ci_at(haystack, count, needle)) return count;
    }
    return std::string_view::npos;
  }
  const char anchor_byte = needle[anchor];
  while (count > 0) {
    const void* hit = ::memrchr(haystack.data() + anchor, anchor_byte, count);
    if (hit == nullptr) break;
    const std::size_t pos =
        static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) - anchor;
    if (equal_ascii_ci_at(haystack, pos, needle)) return pos;
    count = pos;
  }
  return std::string_view::npos;
}

}  // namespace vemra::linkmeta
