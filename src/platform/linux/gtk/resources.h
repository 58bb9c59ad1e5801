#pragma once

// The page's files (everything under ui/), embedded into the program at
// build time and served to the popup from the program's own scheme.
// Immutable data: any thread.

#include <span>
#include <string_view>

namespace vemra::platform::linux_x11 {

struct Resource {
  std::string_view path;  // "/index.html", "/src/main.js", ...
  std::string_view mime;  // the Content-Type to answer with
  std::span<const unsigned char> data;
};

// Every embedded file, sorted by path.
std::span<const Resource> all_resources();

// The file at `path` ("/" means "/index.html"), or nullptr.
const Resource* find_resource(std::string_view path);

}  // namespace vemra::platform::linux_x11
