#include "core/util/utf8.h"

#include <cstdint>
#include <cstring>

namespace vemra {
namespace {

// The length of the well-formed sequence at `p` (of `n` bytes available), or
// 0 when there is none; in that case `*prefix` is the length of the longest
// prefix of a valid sequence (at least 1), which one U+FFFD replaces.
std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t* prefix) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  // The second byte's range narrows after E0, ED, F0 and F4 so that overlong
  // forms, surrogates and values above U+10FFFF are ill-formed.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t valid = length == 0 ? 0 : 1;
  for (std::size_t k = 1; valid == k && k < length && k < n; ++k) {
    const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (p[k] >= lo && p[k] <= hi) ++valid;
  }
  if (length != 0 && valid == length) return length;
  *prefix = valid == 0 ? 1 : valid;
  return 0;
}

// The number of ASCII bytes at the start of [p, p + n), eight at a time.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i == n) break;
    std::size_t prefix = 0;
    const std::size_t length = sequence_at(p + i, n - i, &prefix);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t ascii = ascii_prefix(p + i, n - i);
    out.append(bytes.substr(i, ascii));
    i += ascii;
    if (i == n) break;
    std::size_t prefix = 0;
    const std::size_t length = sequence_at(p + i, n - i, &prefix);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += prefix;
    }
  }
  return out;
}

}  // namespace vemra
