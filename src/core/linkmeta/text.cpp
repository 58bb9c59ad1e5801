#include "core/linkmeta/text.h"

#include <cstring>

namespace vemra::linkmeta {

namespace {

constexpr unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool equal_ascii_ci_at(std::string_view haystack, std::size_t pos, std::string_view needle) {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (fold(static_cast<unsigned char>(haystack[pos + k])) != fold(static_cast<unsigned char>(needle[k]))) {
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

}  // namespace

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

std::size_t rfind_ascii_ci_before(std::string_view haystack, std::string_view needle, std::size_t end) {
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
    const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) - anchor;
    if (equal_ascii_ci_at(haystack, pos, needle)) return pos;
    count = pos;
  }
  return std::string_view::npos;
}

std::string_view trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vemra::linkmeta
