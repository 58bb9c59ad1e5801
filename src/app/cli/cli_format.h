#pragma once

// How the `vemra` command shows entries on a terminal: one line each, with
// the id, the kind, the age, the source application and the text's first
// line cut to the terminal's width. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vemra::cli {

// The width of a terminal without one to ask (and the least one used).
inline constexpr int kDefaultColumns = 80;
inline constexpr int kMinColumns = 20;
// The source column is cut to this many columns.
inline constexpr int kSourceColumns = 16;

// An age in the largest whole unit that fits: "42s", "5m", "2h", "3d".
// A time in the future counts as "0s".
std::string format_age(std::int64_t seconds);

// The columns a code point takes on a terminal: 0 for combining marks and
// format characters, 2 for East Asian wide and full-width characters, else 1.
int char_columns(char32_t code_point);

// The first line of `text` (up to the first line break), with tabs and other
// control characters shown as spaces, cut to at most `columns` terminal
// columns; a cut line ends in "…" (within the width). Never splits a
// character; ill-formed UTF-8 is shown as U+FFFD.
std::string first_line_cut(std::string_view text, int columns);

// `text` padded with spaces to `columns` columns (or cut like first_line_cut).
std::string pad_to(std::string_view text, int columns);

// One entry of the page's list form as one line of at most `columns`
// columns: id (right-aligned to `id_columns`), kind, age at `now`, source
// ("-" without one) and the text's first line.
std::string entry_line(const nlohmann::ordered_json& entry, std::int64_t now, int columns, int id_columns);

// The terminal width: $COLUMNS when it is a number, else the terminal's own
// (standard output), else kDefaultColumns; never below kMinColumns.
int terminal_columns();

}  // namespace vemra::cli
