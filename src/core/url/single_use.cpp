#include "core/url/single_use.h"

#include <algorithm>
#include <array>
#include <string>
#include <variant>
#include <vector>

#include "core/url/url.h"

namespace vemra::url {
namespace {

constexpr std::array<std::string_view, 14> kSecretNames = {
    "code",   "key",     "sig",    "sid",      "auth", "otp",      "nonce",
    "ticket", "session", "secret", "password", "pwd",  "passcode", "hmac",
};

constexpr std::array<std::string_view, 15> kSecretNameEndings = {
    "token",          "signature", "secret",     "sessionid",        "apikey",
    "accesskey",      "authkey",   "authcode",   "verificationcode", "confirmationcode",
    "activationcode", "resetcode", "invitecode", "logincode",        "otpcode",
};

constexpr std::array<std::string_view, 27> kStepWords = {
    "login",         "signin",          "logon",        "signon",       "reset",
    "resetpassword", "passwordreset",   "verify",       "verifyemail",  "emailverification",
    "verification",  "confirm",         "confirmemail", "confirmation", "activate",
    "activation",    "activateaccount", "unsubscribe",  "magiclink",    "invite",
    "invitation",    "acceptinvite",    "auth",         "oauth",        "oauth2",
    "sso",           "passwordless",
};

// Parameters whose values say where a click came from or what a page
// shows, never a secret.
constexpr std::array<std::string_view, 17> kPlainParameters = {
    "fbclid", "gclid",  "dclid", "msclkid", "igshid", "mc_eid", "si", "ref",  "q",
    "query",  "search", "v",     "list",    "t",      "page",   "p",  "lang",
};

constexpr std::size_t kRandomRun = 20;
constexpr std::size_t kLongRandomRun = 32;
constexpr int kRandomSwitches = 4;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Lower case, without "-", "_" and ".".
std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '-' && c != '_' && c != '.') out.push_back(lower(c));
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_secret_name(std::string_view name) {
  const std::string plain = squeezed(name);
  if (contains(kSecretNames, plain)) return true;
  return std::any_of(kSecretNameEndings.begin(), kSecretNameEndings.end(),
                     [&](std::string_view ending) { return plain.ends_with(ending); });
}

bool is_plain_parameter(std::string_view name) {
  const std::string plain = lowered(name);
  return plain.starts_with("utm_") || plain == "hl" || contains(kPlainParameters, plain);
}

// Whether one run of letters and digits looks random.
bool random_run(std::string_view run, bool hex_counts) {
  if (run.size() < kRandomRun) return false;
  const bool letters = std::any_of(run.begin(), run.end(), is_letter);
  const bool digits = std::any_of(run.begin(), run.end(), is_digit);
  if (!letters || !digits) return false;
  if (!hex_counts && std::all_of(run.begin(), run.end(), is_hex)) return false;
  if (run.size() >= kLongRandomRun) return true;
  int switches = 0;
  for (std::size_t i = 1; i < run.size(); ++i) {
    if (is_digit(run[i]) != is_digit(run[i - 1])) ++switches;
  }
  return switches >= kRandomSwitches;
}

bool holds_random_value(std::string_view value, bool hex_counts) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const bool part = i < value.size() && (is_letter(value[i]) || is_digit(value[i]));
    if (part) continue;
    if (random_run(value.substr(start, i - start), hex_counts)) return true;
    start = i + 1;
  }
  return false;
}

// Whether a path segment's first words name a sign-in, reset or
// confirmation step.
bool names_a_step(std::string_view segment) {
  const std::size_t dot = segment.find('.');
  if (dot != std::string_view::npos) segment = segment.substr(0, dot);
  std::string joined;
  std::size_t start = 0;
  for (int words = 0; words < 3 && start <= segment.size(); ++words) {
    std::size_t end = segment.find_first_of("-_", start);
    if (end == std::string_view::npos) end = segment.size();
    joined += lowered(segment.substr(start, end - start));
    if (contains(kStepWords, joined)) return true;
    if (end == segment.size()) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool looks_single_use(std::string_view link) {
  auto parsed = parse(link);
  if (!parsed) return false;
  if (parsed->has_credentials()) return true;
  if (const auto* segments = std::get_if<PathSegments>(&parsed->path_)) {
    for (const std::string& segment : *segments) {
      if (names_a_step(segment) || holds_random_value(segment, /*hex_counts=*/false)) return true;
    }
  }
  const std::string_view query = parsed->query_ ? std::string_view(*parsed->query_) : std::string_view();
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (value.empty()) continue;
    if (is_secret_name(name)) return true;
    if (!is_plain_parameter(name) && holds_random_value(value, /*hex_counts=*/true)) return true;
  }
  return false;
}

}  // namespace vemra::url
