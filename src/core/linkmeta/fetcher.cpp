#include "core/linkmeta/fetcher.h"

#include <sys/socket.h>

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "base/utf8.h"
#include "core/linkmeta/fetcher_testing.h"
#include "core/linkmeta/scanner.h"
#include "core/linkmeta/text.h"
#include "core/url/public_url.h"
#include "core/url/url.h"
#include "core/version.h"

namespace vemra::linkmeta {

namespace {

constexpr long kMaxRedirects = 10;

// libcurl's process-wide set-up, done once by whichever thread fetches first.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool ascii_ci_starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && find_ascii_ci(text.substr(0, prefix.size()), prefix) == 0;
}

// The state of one transfer, owned by the calling thread and handed to
// libcurl's callbacks, which run on that same thread inside curl_easy_perform.
struct Transfer {
  CURL* easy = nullptr;
  const seam::FetchOptions* options = nullptr;

  // At most this many bytes are kept; a page is cut there, an image that
  // reaches it is refused.
  std::size_t limit = kMaxPageBytes;
  bool cut_at_limit = true;

  std::string body;              // raw bytes, at most `limit`
  bool reached_limit = false;    // stopped on purpose at `limit`
  bool too_large = false;        // the answer declared more than `limit`, or an image reached it
  bool blocked = false;          // a connection to a refused address was attempted
  std::string refused_redirect;  // why a redirect's target was refused, as validate_public_url says

  // Headers of the response being received (one per redirect hop).
  long status = 0;
  bool has_location = false;
  bool declared_too_large = false;

  std::array<char, CURL_ERROR_SIZE> error{};
};

bool address_allowed(const Transfer& transfer, const sockaddr* address, socklen_t length) {
  if (!url::is_blocked_sockaddr(address, length)) return true;
  // Only the tests' own server on 127.0.0.1 may pass (see fetcher_testing.h).
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    if (ntohl(in.sin_addr.s_addr) == INADDR_LOOPBACK) {
      const auto& ports = transfer.options->allow_loopback_ports_for_tests;
      return std::find(ports.begin(), ports.end(), ntohs(in.sin_port)) != ports.end();
    }
  }
  return false;
}

// Called for every socket libcurl is about to connect, after name resolution
// and on every redirect hop: the address judged is the one connected to.
curl_socket_t open_socket(void* clientp, curlsocktype /*purpose*/, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(clientp);
  if (!address_allowed(transfer, &address->addr, address->addrlen)) {
    transfer.blocked = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Whether the response whose header block just ended is the one whose body
// will be delivered (not an interim 1xx, not a redirect that is followed).
bool is_final_response(const Transfer& transfer) {
  if (transfer.status >= 100 && transfer.status < 200) return false;
  if (transfer.status >= 300 && transfer.status < 400 && transfer.status != 304 && transfer.has_location) {
    return false;
  }
  return true;
}

bool content_length_too_large(std::string_view value, std::size_t limit) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
  if (digits == 0) return false;
  unsigned long long length = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + digits, length);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) return true;
  return ec == std::errc{} && length > limit;
}

// A redirect's target, as written, is judged by the same rule as the
// address the user gave: "Blocked: local hostname" for a name under
// localhost or ending in ".local", the private-range text for an address
// literal, the scheme text for a scheme other than http(s). The reason, or
// nothing when it may be followed. A target that does not parse is left to
// the client, whose every connection is judged by open_socket anyway.
std::optional<std::string> refuse_redirect(const Transfer& transfer, std::string_view location) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!location.empty() && is_blank(location.front())) location.remove_prefix(1);
  while (!location.empty() && is_blank(location.back())) location.remove_suffix(1);
  const char* current = nullptr;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) {
    return std::nullopt;
  }
  auto base = url::parse(current);
  if (!base) return std::nullopt;
  auto target = url::parse(location, &*base);
  if (!target) return std::nullopt;
  auto allowed = url::validate_public_url(target->href(), /*https_only=*/false);
  if (allowed) return std::nullopt;
  return std::move(allowed.error());
}

size_t on_header(char* buffer, size_t size, size_t count, void* userdata) {
  auto& transfer = *static_cast<Transfer*>(userdata);
  const size_t total = size * count;
  const std::string_view line(buffer, total);
  if (line.starts_with("HTTP/")) {
    // A new response: a redirect hop or an interim answer starts over.
    transfer.status = 0;
    transfer.has_location = false;
    transfer.declared_too_large = false;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      long status = 0;
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
      transfer.status = status;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (transfer.declared_too_large && is_final_response(transfer)) {
      // Stop before the body: returning a short count ends the transfer.
      transfer.too_large = true;
      return 0;
    }
  } else if (ascii_ci_starts_with(line, "content-length:")) {
    if (content_length_too_large(line.substr(15), transfer.limit)) transfer.declared_too_large = true;
  } else if (ascii_ci_starts_with(line, "location:")) {
    transfer.has_location = true;
    if (transfer.status >= 300 && transfer.status < 400 && transfer.status != 304) {
      if (auto refused = refuse_redirect(transfer, line.substr(9))) {
        transfer.refused_redirect = std::move(*refused);
        return 0;  // ends the transfer before the redirect is followed
      }
    }
  }
  return total;
}

size_t on_body(char* data, size_t size, size_t count, void* userdata) {
  auto& transfer = *static_cast<Transfer*>(userdata);
  const size_t total = size * count;
  if (transfer.body.empty()) {
    curl_off_t declared = -1;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared > static_cast<curl_off_t>(transfer.limit)) {
      transfer.too_large = true;
      return 0;
    }
  }
  const size_t room = transfer.limit - transfer.body.size();
  if (!transfer.cut_at_limit) {
    // An image is whole or nothing: one longer than the limit is refused.
    if (total > room) {
      transfer.too_large = true;
      return 0;
    }
    transfer.body.append(data, total);
    return total;
  }
  transfer.body.append(data, std::min(room, total));
  if (transfer.body.size() >= transfer.limit) {
    // Everything that is scanned has arrived; the rest is not downloaded.
    transfer.reached_limit = true;
    return 0;
  }
  return total;
}

template <typename T>
CURLcode set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value);
}

std::string describe(CURLcode code, const Transfer& transfer) {
  if (transfer.error[0] != '\0') return std::string(transfer.error.data());
  return curl_easy_strerror(code);
}

// What one GET gave: the body (at most `limit` bytes) and the final status.
struct RawAnswer {
  std::string body;
  long status = 0;
  bool too_large = false;
};

// GETs `url` as it is given with the fetcher's client settings, keeping at
// most `limit` bytes of the body: a longer one is cut (`cut_at_limit`) or
// refused as too large.
std::expected<RawAnswer, std::string> fetch_raw(std::string_view url, const seam::FetchOptions& options,
                                                std::size_t limit, bool cut_at_limit) {
  if (const CURLcode init = global_init(); init != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(init)));
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.options = &options;
  transfer.limit = limit;
  transfer.cut_at_limit = cut_at_limit;
  const std::string url_text(url);
  const std::string user_agent = std::string(kProductName) + "/" + kAppVersion;

  Slist resolve;
  for (const std::string& entry : options.resolve_override) {
    curl_slist* head = resolve.release();
    curl_slist* extended = curl_slist_append(head, entry.c_str());
    if (extended == nullptr) {
      resolve.reset(head);
      return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }
    resolve.reset(extended);
  }

  CURL* handle = easy.get();
  const CURLcode setup[] = {
      set(handle, CURLOPT_ERRORBUFFER, transfer.error.data()),
      set(handle, CURLOPT_NOSIGNAL, 1L),
      set(handle, CURLOPT_URL, url_text.c_str()),
      set(handle, CURLOPT_HTTPGET, 1L),
      set(handle, CURLOPT_USERAGENT, user_agent.c_str()),
      set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count())),
      set(handle, CURLOPT_FOLLOWLOCATION, 1L),
      set(handle, CURLOPT_MAXREDIRS, kMaxRedirects),
      set(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
      set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      // No proxy, from the environment or elsewhere: a proxy would hide the
      // real target from the address check.
      set(handle, CURLOPT_PROXY, ""),
      set(handle, CURLOPT_NOPROXY, "*"),
      set(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket),
      set(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&transfer)),
      set(handle, CURLOPT_HEADERFUNCTION, &on_header),
      set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer)),
      set(handle, CURLOPT_WRITEFUNCTION, &on_body),
      set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer)),
      set(handle, CURLOPT_RESOLVE, resolve.get()),
  };
  for (const CURLcode code : setup) {
    if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  }

  const CURLcode result = curl_easy_perform(handle);
  if (transfer.too_large) return RawAnswer{.body = {}, .status = transfer.status, .too_large = true};
  if (!transfer.refused_redirect.empty()) return std::unexpected(std::move(transfer.refused_redirect));
  if (result != CURLE_OK && !transfer.reached_limit) {
    if (transfer.blocked) return std::unexpected(std::string(url::kBlockedPrivateIp));
    return std::unexpected(describe(result, transfer));
  }
  return RawAnswer{.body = std::move(transfer.body), .status = transfer.status, .too_large = false};
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
  if (bytes.size() < at + signature.size()) return false;
  return std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::optional<std::string_view> image_type(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a"sv) || starts_with_bytes(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with_bytes(bytes, "RIFF"sv) && starts_with_bytes(bytes, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(bytes, "BM"sv) && bytes.size() >= 26) return "image/bmp";
  if (starts_with_bytes(bytes, "\0\0\x01\0"sv) && bytes.size() >= 22) return "image/x-icon";
  return std::nullopt;
}

namespace seam {

std::expected<FetchedPage, std::string> fetch_page(std::string_view url, const FetchOptions& options) {
  auto answer = fetch_raw(url, options, kMaxPageBytes, /*cut_at_limit=*/true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->too_large) return FetchedPage{.text = {}, .too_large = true};
  return FetchedPage{.text = to_valid_utf8(answer->body), .too_large = false};
}

std::expected<FetchedImage, std::string> fetch_image(std::string_view url, const FetchOptions& options) {
  auto parsed = url::validate_public_url(url, /*https_only=*/false);
  if (!parsed) return std::unexpected(parsed.error());
  auto answer = fetch_raw(parsed->href(), options, kMaxImageBytes, /*cut_at_limit=*/false);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->too_large) return std::unexpected(std::string(kImageTooLarge));
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("The image's server answered " + std::to_string(answer->status));
  }
  std::vector<std::uint8_t> bytes(answer->body.begin(), answer->body.end());
  const auto type = image_type(bytes);
  if (!type) return std::unexpected(std::string(kNotAnImage));
  return FetchedImage{.mime = std::string(*type), .bytes = std::move(bytes)};
}

std::expected<UrlMeta, std::string> fetch_url_meta(std::string_view url, const FetchOptions& options) {
  auto parsed = url::validate_public_url(url, /*https_only=*/false);
  if (!parsed) return std::unexpected(parsed.error());

  // Scheme "://" host, without port, path or query.
  std::string protocol(parsed->protocol());
  if (protocol.ends_with(':')) protocol.pop_back();
  const std::string origin = protocol + "://" + std::string(parsed->hostname());

  auto page = fetch_page(parsed->href(), options);
  if (!page) return std::unexpected(page.error());
  if (page->too_large) return UrlMeta{};
  return extract_url_meta(page->text, origin);
}

std::expected<std::optional<std::string>, std::string> fetch_og_image(std::string_view url,
                                                                      const FetchOptions& options) {
  auto meta = fetch_url_meta(url, options);
  if (!meta) return std::unexpected(meta.error());
  return std::move(meta->image);
}

}  // namespace seam

// The program's entry points: never any test option.
std::expected<UrlMeta, std::string> fetch_url_meta(std::string_view url) {
  return seam::fetch_url_meta(url, seam::FetchOptions{});
}

std::expected<std::optional<std::string>, std::string> fetch_og_image(std::string_view url) {
  return seam::fetch_og_image(url, seam::FetchOptions{});
}

std::expected<FetchedImage, std::string> fetch_image(std::string_view url) {
  return seam::fetch_image(url, seam::FetchOptions{});
}

}  // namespace vemra::linkmeta
