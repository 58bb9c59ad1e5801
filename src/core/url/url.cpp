#include "core/url/url.h"

#include <algorithm>
#include <cstddef>

#include "base/utf8.h"
#include "core/url/code_points.h"
#include "core/url/host_parser.h"
#include "core/url/percent_encode.h"

namespace vemra::url {

namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_windows_drive_letter(char32_t first, char32_t second) {
  return is_ascii_alpha(first) && (second == U':' || second == U'|');
}

bool is_windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_windows_drive_letter(text[0], text[1]);
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 &&
         is_windows_drive_letter(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]));
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Whether `text` begins with a drive letter ("c:", "C|") that is the
// whole text or is followed by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text[0], text[1])) return false;
  if (text.size() == 2) return true;
  const char32_t third = text[2];
  return third == U'/' || third == U'\\' || third == U'?' || third == U'#';
}

bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") || equals_ascii_case_insensitive(segment, "%2e%2e");
}

PathSegments& segments(Url& url) {
  if (!std::holds_alternative<PathSegments>(url.path_)) url.path_ = PathSegments{};
  return std::get<PathSegments>(url.path_);
}

void shorten_path(Url& url) {
  PathSegments& path = segments(url);
  if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

// Leading and trailing C0 controls and spaces are cut; tabs and newlines
// anywhere are removed.
std::u32string preprocess(std::string_view input) {
  std::u32string code_points = decode_utf8(input);
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && code_points[begin] <= 0x20) ++begin;
  while (end > begin && code_points[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = code_points[i];
    if (c != U'\t' && c != U'\n' && c != U'\r') out.push_back(c);
  }
  return out;
}

std::unexpected<std::string> failure(const char* reason) { return std::unexpected(std::string(reason)); }

// The basic URL parser, without the state override used by the URL API's
// setters.
std::expected<Url, std::string> run_parser(const std::u32string& input, const Url* base) {
  Url url;
  State state = State::kSchemeStart;
  std::string text_buffer;     // scheme and path
  std::u32string code_buffer;  // authority and hosts
  std::uint32_t port_value = 0;
  bool port_digits_seen = false;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  const auto at = [&](std::ptrdiff_t i) -> char32_t {
    return i >= 0 && i < n ? input[static_cast<std::size_t>(i)] : kEndOfInput;
  };
  const auto rest = [&](std::ptrdiff_t from) {
    return std::u32string_view(input).substr(static_cast<std::size_t>(from));
  };

  while (true) {
    const char32_t c = at(pointer);
    const bool special = url.is_special();
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          text_buffer.push_back(static_cast<char>(ascii_lower(c)));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --pointer;
        }
        break;

      case State::kScheme:
        if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
          text_buffer.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == U':') {
          url.scheme_ = std::move(text_buffer);
          text_buffer.clear();
          if (url.scheme_ == "file") {
            state = State::kFile;
          } else if (url.is_special() && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(pointer + 1) == U'/') {
            state = State::kPathOrAuthority;
            ++pointer;
          } else {
            url.path_ = OpaquePath{};
            state = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          text_buffer.clear();
          state = State::kNoScheme;
          pointer = -1;
        }
        break;

      case State::kNoScheme:
        if (base == nullptr || (base->has_opaque_path() && c != U'#')) {
          return failure("missing scheme");
        }
        if (base->has_opaque_path()) {
          url.scheme_ = base->scheme_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (base->scheme_ != "file") {
          state = State::kRelative;
          --pointer;
        } else {
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == U'/' && at(pointer + 1) == U'/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == U'/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        url.scheme_ = base->scheme_;
        if (c == U'/' || (url.is_special() && c == U'\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == U'?') {
            url.query_ = std::string();
            state = State::kQuery;
          } else if (c == U'#') {
            url.fragment_ = std::string();
            state = State::kFragment;
          } else if (c != kEndOfInput) {
            url.query_.reset();
            shorten_path(url);
            state = State::kPath;
            --pointer;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == U'/' || c == U'\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == U'/') {
          state = State::kAuthority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == U'/' && at(pointer + 1) == U'/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != U'/' && c != U'\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        if (c == U'@') {
          if (at_sign_seen) code_buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : code_buffer) {
            if (code_point == U':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password_ : url.username_, code_point,
                                   EncodeSet::kUserinfo);
          }
          code_buffer.clear();
        } else if (c == kEndOfInput || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\')) {
          if (at_sign_seen && code_buffer.empty()) return failure("missing host");
          // Go back to the start of the host and parse it in the host state.
          pointer -= static_cast<std::ptrdiff_t>(code_buffer.size()) + 1;
          code_buffer.clear();
          state = State::kHost;
        } else {
          code_buffer.push_back(c);
        }
        break;

      case State::kHost:
        if (c == U':' && !inside_brackets) {
          if (code_buffer.empty()) return failure("missing host");
          auto host = parse_host(code_buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          code_buffer.clear();
          state = State::kPort;
        } else if (c == kEndOfInput || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\')) {
          --pointer;
          if (special && code_buffer.empty()) return failure("missing host");
          auto host = parse_host(code_buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          code_buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == U'[') inside_brackets = true;
          if (c == U']') inside_brackets = false;
          code_buffer.push_back(c);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          port_digits_seen = true;
          // Saturate: any value above 65535 fails below, however long.
          port_value = std::min<std::uint32_t>(port_value * 10 + (c - U'0'), 100000);
        } else if (c == kEndOfInput || c == U'/' || c == U'?' || c == U'#' || (special && c == U'\\')) {
          if (port_digits_seen) {
            if (port_value > 65535) return failure("port out of range");
            const auto port = static_cast<std::uint16_t>(port_value);
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = port;
            }
            port_digits_seen = false;
            port_value = 0;
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return failure("invalid port");
        }
        break;

      case State::kFile:
        url.scheme_ = "file";
        url.host_ = EmptyHost{};
        if (c == U'/' || c == U'\\') {
          state = State::kFileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == U'?') {
            url.query_ = std::string();
            state = State::kQuery;
          } else if (c == U'#') {
            url.fragment_ = std::string();
            state = State::kFragment;
          } else if (c != kEndOfInput) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest(pointer))) {
              shorten_path(url);
            } else {
              url.path_ = PathSegments{};
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == U'/' || c == U'\\') {
          state = State::kFileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            const auto* base_path = std::get_if<PathSegments>(&base->path_);
            if (!starts_with_windows_drive_letter(rest(pointer)) && base_path != nullptr && !base_path->empty() &&
                is_normalized_windows_drive_letter(base_path->front())) {
              segments(url).push_back(base_path->front());
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEndOfInput || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --pointer;
          if (is_windows_drive_letter(code_buffer)) {
            // "file://C|/x": the drive letter is the first path segment.
            text_buffer = encode_utf8(code_buffer);
            code_buffer.clear();
            state = State::kPath;
          } else if (code_buffer.empty()) {
            url.host_ = EmptyHost{};
            state = State::kPathStart;
          } else {
            auto host = parse_host(code_buffer, !special);
            if (!host) return std::unexpected(host.error());
            if (const auto* domain = std::get_if<DomainHost>(&*host);
                domain != nullptr && domain->name == "localhost") {
              *host = EmptyHost{};
            }
            url.host_ = std::move(*host);
            code_buffer.clear();
            state = State::kPathStart;
          }
        } else {
          code_buffer.push_back(c);
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != U'/' && c != U'\\') --pointer;
        } else if (c == U'?') {
          url.query_ = std::string();
          state = State::kQuery;
        } else if (c == U'#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c != kEndOfInput) {
          state = State::kPath;
          if (c != U'/') --pointer;
        }
        break;

      case State::kPath: {
        const bool slash = c == U'/' || (special && c == U'\\');
        if (c == kEndOfInput || slash || c == U'?' || c == U'#') {
          PathSegments& path = segments(url);
          if (is_double_dot_segment(text_buffer)) {
            shorten_path(url);
            if (!slash) path.emplace_back();
          } else if (is_single_dot_segment(text_buffer)) {
            if (!slash) path.emplace_back();
          } else {
            if (url.scheme_ == "file" && path.empty() && is_windows_drive_letter(text_buffer)) {
              text_buffer[1] = ':';
            }
            path.push_back(std::move(text_buffer));
          }
          text_buffer.clear();
          if (c == U'?') {
            url.query_ = std::string();
            state = State::kQuery;
          } else if (c == U'#') {
            url.fragment_ = std::string();
            state = State::kFragment;
          }
        } else {
          append_percent_encoded(text_buffer, c, EncodeSet::kPath);
        }
        break;
      }

      case State::kOpaquePath: {
        auto& path = std::get<OpaquePath>(url.path_);
        if (c == U'?') {
          url.query_ = std::string();
          state = State::kQuery;
        } else if (c == U'#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c == U' ') {
          // A space right before the query or fragment is escaped so that
          // it survives the trimming of trailing spaces in opaque paths.
          const char32_t next = at(pointer + 1);
          path += (next == U'?' || next == U'#') ? "%20" : " ";
        } else if (c != kEndOfInput) {
          append_percent_encoded(path, c, EncodeSet::kC0Control);
        }
        break;
      }

      case State::kQuery:
        if (c == U'#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c != kEndOfInput) {
          append_percent_encoded(*url.query_, c, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEndOfInput) append_percent_encoded(*url.fragment_, c, EncodeSet::kFragment);
        break;
    }
    if (pointer >= n) break;
    ++pointer;
  }
  return url;
}

// "?query" or "#fragment"; empty when the part is absent or empty.
std::string prefixed(char prefix, const std::optional<std::string>& part) {
  std::string out;
  if (part && !part->empty()) {
    out.reserve(part->size() + 1);
    out.push_back(prefix);
    out += *part;
  }
  return out;
}

std::string serialize_path(const Path& path) {
  if (const auto* opaque = std::get_if<OpaquePath>(&path)) return *opaque;
  std::string out;
  for (const std::string& segment : std::get<PathSegments>(path)) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string serialize_ipv4(Ipv4Address address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Find the first longest run of at least two zero pieces.
  int compress = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    if (ignore_zero && piece == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string serialize_host(const Host& host) {
  struct Visitor {
    std::string operator()(const DomainHost& domain) const { return domain.name; }
    std::string operator()(Ipv4Address address) const { return serialize_ipv4(address); }
    std::string operator()(const Ipv6Address& address) const {
      std::string out = "[";
      out += serialize_ipv6(address);
      out.push_back(']');
      return out;
    }
    std::string operator()(const OpaqueHost& opaque) const { return opaque.text; }
    std::string operator()(const EmptyHost&) const { return {}; }
  };
  return std::visit(Visitor{}, host);
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += serialize_host(*host_);
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (const auto* path = std::get_if<PathSegments>(&path_);
             path != nullptr && path->size() > 1 && path->front().empty()) {
    // Without this "/." the path "//x" would read back as a host.
    out += "/.";
  }
  out += serialize_path(path_);
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (!host_) return {};
  std::string out = serialize_host(*host_);
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::hostname() const { return host_ ? serialize_host(*host_) : std::string(); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const { return serialize_path(path_); }

std::string Url::search() const { return prefixed('?', query_); }

std::string Url::hash() const { return prefixed('#', fragment_); }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://";
    if (host_) out += serialize_host(*host_);
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  return run_parser(preprocess(input), base);
}

}  // namespace vemra::url
