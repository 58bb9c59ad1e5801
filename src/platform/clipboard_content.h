#pragma once

// What every clipboard reader makes of the bytes an owner sends, whatever
// carries them (an X selection, a Wayland data offer): the texts it answers
// with, text in the two encodings owners use, the image types it asks for
// after PNG, the answers it keeps per change of the clipboard, and copies
// of a kept image. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/image.h"

namespace vemra::platform::clipboard_content {

inline constexpr const char* kSecretContent = "secret content";
inline constexpr const char* kOwnerTimedOut = "the clipboard owner did not answer in time";
inline constexpr const char* kNoOwner = "the clipboard is empty";
inline constexpr const char* kNoText = "the clipboard holds no text";
inline constexpr const char* kNoImage = "the clipboard holds no image";
inline constexpr const char* kNoPng = "the clipboard offers no PNG";

// Image types tried after image/png, in this order; other image types the
// owner offers follow when the image decoder has a loader for them.
inline constexpr std::array kImagePreference = {
    "image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/jpeg", "image/gif", "image/tiff", "image/webp",
};

// Latin-1 (the X STRING type) as UTF-8. As for UTF-8 text, trailing NULs
// are dropped and other NULs become U+FFFD.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes);

// The bytes as UTF-8 text: trailing NULs (which some owners append) are
// dropped, and invalid sequences and other NULs become U+FFFD, so the text
// can always be stored, sent to the page and written back.
std::string utf8_text(const std::vector<std::uint8_t>& bytes);

// A copy of a kept answer. A screenshot's pixels are tens of megabytes, in
// memory fresh from the system (see release_free_memory()): the copy's pages
// are made present in one call, not faulted in one by one.
std::expected<RgbaImage, std::string> copy_of(const std::expected<RgbaImage, std::string>& kept);

// One answer kept for the clipboard's change (generation) it was read in.
template <typename T>
struct Cached {
  std::uint64_t generation = 0;  // 0: nothing cached
  std::expected<T, std::string> value = std::unexpected(std::string());

  // The answer kept for `current`, fetched first when the one kept is of
  // another generation (or there is none).
  template <typename Fetch>
  const std::expected<T, std::string>& get(std::uint64_t current, Fetch&& fetch) {
    if (generation != current) {
      value = fetch();
      generation = current;
    }
    return value;
  }

  // Forgets the answer, its memory included (a moved-from or cleared
  // vector would keep its capacity).
  void reset() {
    generation = 0;
    value = std::unexpected(std::string());
  }
};

}  // namespace vemra::platform::clipboard_content
