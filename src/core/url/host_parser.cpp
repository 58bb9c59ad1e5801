#include "core/url/host_parser.h"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "core/url/code_points.h"
#include "core/url/percent_encode.h"

namespace vemra::url {

namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// The UTS #46 processor with the options that domain to ASCII asks for.
// ICU's UTS #46 object is immutable after creation and safe to share.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that CheckHyphens=false and VerifyDnsLength=false switch off.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct Uts46Result {
  std::string ascii;
  std::uint32_t errors = 0;
};

// One call of ICU's UTS #46 ToASCII; `errors` holds ICU's error bits.
std::expected<Uts46Result, std::string> call_uts46(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::unexpected("IDNA processor unavailable");
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 8)) {
    return std::unexpected("domain too long");
  }
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::unexpected("invalid domain");
    out.resize(static_cast<std::size_t>(length));
    return Uts46Result{std::move(out), static_cast<std::uint32_t>(info.errors)};
  }
  return std::unexpected("invalid domain");
}

struct Separator {
  std::size_t position;
  std::size_t length;  // 0: none found, position is the end
};

// The first label separator at or after `from`: "." or U+3002, U+FF0E,
// U+FF61, which UTS #46 maps to ".".
Separator find_label_separator(std::string_view domain, std::size_t from) {
  for (std::size_t i = from; i < domain.size(); ++i) {
    if (domain[i] == '.') return {i, 1};
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1")) {
      return {i, 3};
    }
  }
  return {domain.size(), 0};
}

}  // namespace

namespace detail {

std::expected<std::string, std::string> uts46_to_ascii(std::string_view domain, std::size_t chunk_bytes) {
  if (domain.size() <= chunk_bytes) {
    auto result = call_uts46(domain);
    if (!result) return std::unexpected(result.error());
    if ((result->errors & ~kIgnoredIdnaErrors) != 0) return std::unexpected("invalid domain");
    return std::move(result->ascii);
  }
  // ICU rewrites its output label by label in place, which costs time
  // quadratic in the length of a long domain with many labels. A long
  // domain is therefore converted in chunks of whole labels, cut at label
  // separators: the full stop and the three stops that UTS #46 maps to it
  // (mapping and normalisation never reach across one). Every check is per
  // label except the Bidi rule, which applies to all labels as soon as one
  // label is right-to-left; two probes per chunk recover that: a trailing
  // label "1" fails the rule only in a Bidi domain name, and a trailing
  // Hebrew label makes any domain a Bidi domain name.
  std::string out;
  out.reserve(domain.size() + domain.size() / 2);
  bool any_right_to_left = false;
  bool any_label_fails_bidi_rule = false;
  std::size_t start = 0;
  while (true) {
    Separator cut{domain.size(), 0};
    if (domain.size() - start > chunk_bytes) cut = find_label_separator(domain, start + chunk_bytes);
    if (cut.position - start > kMaxUts46ChunkRun) return std::unexpected("domain too long");
    const std::string chunk(domain.substr(start, cut.position - start));
    auto result = call_uts46(chunk);
    if (!result) return std::unexpected(result.error());
    if ((result->errors & ~(kIgnoredIdnaErrors | UIDNA_ERROR_BIDI)) != 0) {
      return std::unexpected("invalid domain");
    }
    auto with_digit_label = call_uts46(chunk + ".1");
    auto with_hebrew_label = call_uts46(chunk + ".\xD7\x90");
    if (!with_digit_label || !with_hebrew_label) return std::unexpected("invalid domain");
    any_right_to_left = any_right_to_left || (with_digit_label->errors & UIDNA_ERROR_BIDI) != 0;
    any_label_fails_bidi_rule = any_label_fails_bidi_rule || (with_hebrew_label->errors & UIDNA_ERROR_BIDI) != 0;
    if (start != 0) out.push_back('.');
    out += result->ascii;
    if (cut.length == 0) break;
    start = cut.position + cut.length;
  }
  if (any_right_to_left && any_label_fails_bidi_rule) return std::unexpected("invalid domain");
  return out;
}

}  // namespace detail

namespace {

// The IPv4 number parser: decimal, octal with a leading "0", hexadecimal
// with "0x"; the empty rest of "0x" is zero. Values are saturated just
// above 2^32, which is enough to reject them later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

std::expected<Host, std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::unexpected("forbidden host code point");
    append_percent_encoded(out, c, EncodeSet::kC0Control);
  }
  if (out.empty()) return EmptyHost{};
  return OpaqueHost{std::move(out)};
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  // Split on "." and drop one trailing empty item, unless it is the only one.
  if (domain.empty()) return false;
  if (domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<Ipv4Address, std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
    if (parts.size() > 5) return std::unexpected("invalid IPv4 address");
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<Ipv4Address>(address);
}

std::expected<Ipv6Address, std::string> parse_ipv6(std::u32string_view input) {
  const auto fail = [] { return std::unexpected(std::string("invalid IPv6 address")); };
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : kEndOfInput; };

  if (at(pointer) == U':') {
    if (at(pointer + 1) != U':') return fail();
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEndOfInput) {
    if (piece_index == 8) return fail();
    if (at(pointer) == U':') {
      if (compress) return fail();
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == U'.') {
      if (length == 0) return fail();
      pointer -= length;
      if (piece_index > 6) return fail();
      int numbers_seen = 0;
      while (at(pointer) != kEndOfInput) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail();
          }
        }
        if (!is_ascii_digit(at(pointer))) return fail();
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - U'0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(pointer) == U':') {
      ++pointer;
      if (at(pointer) == kEndOfInput) return fail();
    } else if (at(pointer) != kEndOfInput) {
      return fail();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail();
  }
  return address;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string result;
  if (ascii) {
    result.assign(domain);
    for (char& ch : result) ch = ascii_lower(ch);
  } else {
    auto converted = detail::uts46_to_ascii(domain, detail::kUts46ChunkBytes);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected("empty host");
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
      return std::unexpected("forbidden domain code point");
    }
  }
  return result;
}

std::expected<Host, std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    if (input.size() < 2 || input.back() != U']') return std::unexpected("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return *address;
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected("empty host");
  const std::string domain = to_valid_utf8(percent_decode(encode_utf8(input)));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::unexpected(address.error());
    return *address;
  }
  return DomainHost{std::move(*ascii_domain)};
}

}  // namespace vemra::url
