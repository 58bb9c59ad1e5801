#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra {

// Parses a signed 64-bit decimal integer written as an optional "+" or "-"
// followed by at least one ASCII digit and nothing else (no spaces, no
// decimal point). Returns nothing on any other text and on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace vemra
