#include "app/cli/cli_format.h"

#include <sys/ioctl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/int_parse.h"
#include "base/utf8.h"

namespace vemra::cli {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string format_age(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(std::max<std::int64_t>(seconds, 0)) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

int char_columns(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  const auto category = static_cast<UCharCategory>(u_charType(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) return 0;
  if (code_point >= 0x1160 && code_point <= 0x11FF) return 0;  // Hangul vowels and finals join the syllable
  const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
  // Emoji shown as pictures take two columns in terminals.
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

std::string first_line_cut(std::string_view text, int columns) {
  const std::u32string points = decode_utf8(text);
  std::u32string line;
  for (char32_t c : points) {
    if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029 || c == 0x85) break;
    line.push_back(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) ? U' ' : c);
  }
  int used = 0;
  for (char32_t c : line) used += char_columns(c);
  if (used <= columns) return encode_utf8(line);
  // Cut so that the text and the ellipsis fit.
  std::string out;
  int width = 0;
  const int room = std::max(columns - 1, 0);
  for (char32_t c : line) {
    const int w = char_columns(c);
    if (width + w > room) break;
    append_utf8(out, c);
    width += w;
  }
  if (columns > 0) out += kEllipsis;
  return out;
}

std::string pad_to(std::string_view text, int columns) {
  std::string cut = first_line_cut(text, columns);
  int used = 0;
  for (char32_t c : decode_utf8(cut)) used += char_columns(c);
  if (used < columns) cut.append(static_cast<std::size_t>(columns - used), ' ');
  return cut;
}

std::string entry_line(const nlohmann::ordered_json& entry, std::int64_t now, int columns, int id_columns) {
  const std::string id = std::to_string(entry.value("id", std::int64_t{0}));
  std::string line;
  if (static_cast<int>(id.size()) < id_columns) line.append(static_cast<std::size_t>(id_columns) - id.size(), ' ');
  line += id;
  line += "  ";
  line += pad_to(entry.value("contentType", std::string("text")), 5);
  line += "  ";
  line += pad_to(format_age(now - entry.value("createdAt", now)), 4);
  line += "  ";
  const auto& source = entry.contains("sourceApp") ? entry["sourceApp"] : nlohmann::ordered_json();
  line += pad_to(source.is_string() ? source.get<std::string>() : std::string("-"), kSourceColumns);
  line += "  ";
  const int before = id_columns + 2 + 5 + 2 + 4 + 2 + kSourceColumns + 2;
  const auto& text = entry.contains("contentText") ? entry["contentText"] : nlohmann::ordered_json();
  std::string shown = first_line_cut(text.is_string() ? text.get<std::string>() : std::string(), columns - before);
  line += shown;
  // No trailing spaces.
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

int terminal_columns() {
  if (const char* env = std::getenv("COLUMNS"); env != nullptr) {
    if (auto value = parse_i64(env); value && *value > 0) {
      return static_cast<int>(std::clamp<std::int64_t>(*value, kMinColumns, 10000));
    }
  }
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return std::max<int>(size.ws_col, kMinColumns);
  }
  return kDefaultColumns;
}

}  // namespace vemra::cli
