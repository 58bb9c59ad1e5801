// Fuzzes the URL parser: any input, alone and against three kinds of base,
// must parse or fail without a sanitizer report, and every URL it accepts
// must serialise to an address that parses back to itself. The public-URL
// check runs on the same input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/public_url.h"
#include "core/url/url.h"

namespace {

using vemra::url::Url;

const Url& base(const char* text) {
  // Bases that fail to parse would be a bug in the parser itself.
  auto parsed = vemra::url::parse(text);
  if (!parsed) std::abort();
  return *new Url(std::move(*parsed));
}

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  // Every getter must be computable.
  const std::string parts = url.protocol() + url.username() + url.password() + url.host() + url.hostname() +
                            url.port() + url.pathname() + url.search() + url.hash() + url.origin();
  (void)parts;
  const auto again = vemra::url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "href does not parse back to itself: %s -> %s\n", href.c_str(),
                 again ? again->href().c_str() : again.error().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url& http_base = base("https://user:pass@example.com:8080/a/b/c?q=1#frag");
  static const Url& file_base = base("file:///C:/dir/file.txt");
  static const Url& opaque_base = base("mailto:someone@example.com");
  static const Url& non_special_base = base("sc://host/a/b");

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const Url* with : {static_cast<const Url*>(nullptr), &http_base, &file_base, &opaque_base, &non_special_base}) {
    const auto url = vemra::url::parse(input, with);
    if (url) check_round_trip(*url);
  }

  const auto validated = vemra::url::validate_public_url(input, false);
  if (validated && validated->scheme() != "http" && validated->scheme() != "https") std::abort();
  return 0;
}
