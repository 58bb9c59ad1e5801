#pragma once

// Small helpers shared by the GTK host's files.

#include <glib.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vemra::platform::linux_x11 {

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// JSON text that is always valid UTF-8: invalid bytes become U+FFFD instead
// of throwing.
template <typename JsonValue>
std::string dump_json(const JsonValue& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Takes ownership of a g_malloc'ed string.
inline std::string take_gstring(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  g_free(text);
  return copy;
}

}  // namespace vemra::platform::linux_x11
