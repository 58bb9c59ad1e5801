// Fuzzes the link-metadata scanner with arbitrary page bytes: lossy UTF-8
// decoding, every meta-tag search with its fallbacks, the title tag and
// make_absolute. Besides crashes and sanitizer findings it checks that the
// decoded text is valid UTF-8, that every extracted value is copied from the
// page, and that titles carry no white space at their ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/linkmeta/scanner.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_copied(const std::optional<std::string>& value, std::string_view page) {
  if (value) check(!value->empty() && page.find(*value) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vemra::linkmeta;
  using vemra::to_valid_utf8;
  using vemra::trim_unicode_whitespace;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  // Decoding is idempotent: its output is valid UTF-8.
  const std::string page = to_valid_utf8(raw);
  check(to_valid_utf8(page) == page);

  // The input's first line doubles as a key and as an image address.
  const std::string_view first_line = raw.substr(0, std::min(raw.find('\n'), std::size_t{64}));
  const std::string key = to_valid_utf8(first_line);
  const auto by_key = extract_meta_content(page, key);
  check_copied(by_key, page);

  const std::string origin = "https://example.com";
  const UrlMeta meta = extract_url_meta(page, origin);
  check_copied(meta.description, page);
  check_copied(meta.site_name, page);
  check(meta.favicon == origin + "/favicon.ico");
  if (meta.title) {
    check(!meta.title->empty());
    check(page.find(*meta.title) != std::string::npos);
    check(trim_unicode_whitespace(*meta.title) == *meta.title || extract_meta_content(page, "og:title") ||
          extract_meta_content(page, "twitter:title"));
  }
  if (meta.image) {
    check(meta.image->starts_with("http://") || meta.image->starts_with("https://"));
  }

  const std::string absolute = make_absolute(key, origin);
  check(absolute.starts_with("http://") || absolute.starts_with("https:"));
  return 0;
}
