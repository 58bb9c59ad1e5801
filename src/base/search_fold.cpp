#include "base/search_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unordered_map>

#include "base/utf8.h"

namespace vemra {
namespace {

// The folded form of one character outside ASCII, from ICU.
std::string fold_char(char32_t c) {
  std::string out;
  icu::UnicodeString folded(static_cast<UChar32>(c));
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(folded, status) : folded;
  if (U_FAILURE(status)) decomposed = folded;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 point = decomposed.char32At(i);
    i += U16_LENGTH(point);
    if (u_charType(point) == U_NON_SPACING_MARK) continue;
    append_utf8(out, static_cast<char32_t>(point));
  }
  return out;
}

// Appends the folded form of one character. Folding a character through
// ICU costs about a microsecond; the answers are kept per thread (a text
// uses few distinct characters; at most kCachedChars are kept).
void append_folded_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    if (c == 0) {
      out.push_back('\n');
    } else {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    }
    return;
  }
  constexpr std::size_t kCachedChars = 4096;
  thread_local std::unordered_map<char32_t, std::string> cache;
  if (auto found = cache.find(c); found != cache.end()) {
    out += found->second;
    return;
  }
  std::string folded = fold_char(c);
  out += folded;
  if (cache.size() >= kCachedChars) cache.clear();
  cache.emplace(c, std::move(folded));
}

}  // namespace

void append_folded(std::string_view text, std::string& out, std::vector<std::uint32_t>* origin) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::uint32_t index = 0;
  for (std::int32_t i = 0; i < length; ++index) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = static_cast<UChar32>(kReplacementCharacter);
    const std::size_t before = out.size();
    append_folded_char(static_cast<char32_t>(c), out);
    if (origin) origin->insert(origin->end(), out.size() - before, index);
  }
}

std::string fold_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_folded(text, out);
  return out;
}

std::vector<std::uint32_t> utf16_offsets(std::string_view text) {
  std::vector<std::uint32_t> offsets;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::uint32_t unit = 0;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = static_cast<UChar32>(kReplacementCharacter);
    offsets.push_back(unit);
    unit += c > 0xFFFF ? 2 : 1;
  }
  offsets.push_back(unit);
  return offsets;
}

}  // namespace vemra
