#pragma once

// The folded form of a text that search compares: each character is case
// folded (Unicode full case folding, so "ß" and "SS" both become "ss"),
// decomposed (NFD) and stripped of its non-spacing marks, so that "É",
// "é", "e" + U+0301 and "E" all fold to "e". NUL folds to a line feed,
// which no search word holds. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

// The folded form of `text` (UTF-8; ill-formed sequences read as U+FFFD).
std::string fold_for_search(std::string_view text);

// Appends the folded form of `text` to `out`. With `origin` given, appends
// for each appended byte the index of the character of `text` (counted in
// code points from 0) that it comes from, so that a range of the folded
// form maps back to the characters it covers.
void append_folded(std::string_view text, std::string& out, std::vector<std::uint32_t>* origin = nullptr);

// The UTF-16 offset of each code point of `text` (UTF-8), with the whole
// length in UTF-16 code units after the last: JavaScript string indices.
std::vector<std::uint32_t> utf16_offsets(std::string_view text);

}  // namespace vemra
