#pragma once

#include <string>
#include <string_view>

namespace vemra::url {

// The percent-encode sets of the URL Standard, each a superset of the one
// before it (the query sets branch off after the C0 control set).
enum class EncodeSet {
  kC0Control,     // C0 controls and everything above U+007E
  kFragment,      // + space " < > `
  kQuery,         // C0 control + space " # < >
  kSpecialQuery,  // query + '
  kPath,          // query + ? ^ ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] |
  kComponent,     // userinfo + $ % & + ,
};

// Whether an ASCII code point (or any code point above U+007E) belongs to `set`.
bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c` to `out`, UTF-8 encoded, with each byte in `set` written as
// "%XX" (upper-case hexadecimal).
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Replaces each "%XX" (two hexadecimal digits) by its byte; any other "%"
// stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace vemra::url
