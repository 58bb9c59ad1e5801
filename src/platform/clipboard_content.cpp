#include "platform/clipboard_content.h"

#include <algorithm>
#include <string_view>

#include "base/free_memory.h"
#include "base/utf8.h"

namespace vemra::platform::clipboard_content {

std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == 0) --length;
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = bytes[i];
    vemra::append_utf8(out, byte == 0 ? vemra::kReplacementCharacter : char32_t{byte});
  }
  return out;
}

// The bytes as UTF-8 text: trailing NULs (which some owners append) are
// dropped, and invalid sequences and other NULs become U+FFFD, so the text
// can always be stored, sent to the page and written back.
std::string utf8_text(const std::vector<std::uint8_t>& bytes) {
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == 0) --length;
  std::string repaired = vemra::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
  if (repaired.find('\0') == std::string::npos) return repaired;
  std::string out;
  out.reserve(repaired.size() + 8);
  for (char c : repaired) {
    if (c == '\0') {
      vemra::append_utf8(out, vemra::kReplacementCharacter);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<RgbaImage, std::string> copy_of(const std::expected<RgbaImage, std::string>& kept) {
  if (!kept) return kept;
  RgbaImage copy;
  copy.width = kept->width;
  copy.height = kept->height;
  vemra::resize_prefaulted(copy.pixels, kept->pixels.size());
  std::copy(kept->pixels.begin(), kept->pixels.end(), copy.pixels.begin());
  vemra::resize_prefaulted(copy.png, kept->png.size());
  std::copy(kept->png.begin(), kept->png.end(), copy.png.begin());
  return copy;
}

}  // namespace vemra::platform::clipboard_content
