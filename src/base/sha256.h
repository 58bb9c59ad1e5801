#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vemra {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits. This is the content
// digest the store keys entries by: of a text's UTF-8 bytes, or of PNG bytes.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

}  // namespace vemra
