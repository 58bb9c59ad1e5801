#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vemra {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::size_t kNone = std::string_view::npos;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

struct Sequence {
  char32_t code_point;  // U+FFFD when ill-formed
  std::size_t length;   // at least 1
  bool valid;
};

// The sequence that starts at p[pos] (pos < end), reading no byte at or
// after p[end]. ICU's U8_NEXT checks the second byte against the narrower
// ranges after E0, ED, F0 and F4 (overlongs, surrogates, values above
// U+10FFFF) and, on an ill-formed sequence, stops after its maximal valid
// prefix, which is what one U+FFFD replaces.
Sequence sequence_at(const unsigned char* p, std::size_t pos, std::size_t end) {
  std::size_t next = pos;
  UChar32 c = 0;
  U8_NEXT(p, next, end, c);
  if (c < 0) return {kReplacementCharacter, next - pos, false};
  return {static_cast<char32_t>(c), next - pos, true};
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

// Where the first ill-formed sequence at or after `from` starts; kNone when
// the rest is valid.
std::size_t first_ill_formed(const unsigned char* p, std::size_t n, std::size_t from) {
  std::size_t i = from;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i == n) break;
    const Sequence sequence = sequence_at(p, i, n);
    if (!sequence.valid) return i;
    i += sequence.length;
  }
  return kNone;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_ill_formed(bytes_of(bytes), bytes.size(), 0) == kNone; }

std::string to_valid_utf8(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::size_t bad = first_ill_formed(p, n, 0);
  if (bad == kNone) return std::string(bytes);
  std::string out;
  out.reserve(n + 16);
  std::size_t done = 0;
  while (bad != kNone) {
    out.append(bytes.substr(done, bad - done));
    out.append(kReplacementUtf8);
    done = bad + sequence_at(p, bad, n).length;
    bad = first_ill_formed(p, n, done);
  }
  out.append(bytes.substr(done));
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  std::u32string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(p[i++]);
      continue;
    }
    const Sequence sequence = sequence_at(p, i, n);
    out.push_back(sequence.code_point);
    i += sequence.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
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

bool is_unicode_whitespace(char32_t code_point) {
  return code_point <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  const unsigned char* p = bytes_of(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Sequence sequence = sequence_at(p, begin, text.size());
    if (!sequence.valid || !is_unicode_whitespace(sequence.code_point)) break;
    begin += sequence.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last sequence starts at the last byte that is not a continuation
    // byte, at most three bytes back; it must end exactly at `end`.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    const Sequence sequence = sequence_at(p, start, end);
    if (!sequence.valid || start + sequence.length != end || !is_unicode_whitespace(sequence.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

bool continues_a_sequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::int64_t count_code_points(std::string_view text) {
  std::int64_t points = 0;
  for (char byte : text) points += continues_a_sequence(byte) ? 0 : 1;
  return points;
}

std::string_view first_code_points(std::string_view text, std::int64_t max_points) {
  if (max_points <= 0) return text.substr(0, 0);
  std::int64_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues_a_sequence(text[i])) continue;
    if (points == max_points) return text.substr(0, i);
    ++points;
  }
  return text;
}

}  // namespace vemra
