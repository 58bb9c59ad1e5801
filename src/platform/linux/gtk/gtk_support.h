#pragma once

// Small helpers shared by the GTK host's files.

#include <glib.h>

#include <functional>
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

// Runs `task` on the main thread soon (at the default priority, after what
// runs now). An exception it throws ends there. Any thread.
inline void post_to_main(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vemra::platform::linux_x11
