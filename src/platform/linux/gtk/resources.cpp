/*
 * Finds an embedded file by comparing exact paths one after another; an empty path means the index
 * page.
 */
#include "platform/linux/gtk/resources.h"

namespace vemra::platform::linux_x11 {

const Resource* find_resource(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const Resource& resource : all_resources()) {
    if (resource.path == path) return &resource;
  }
  return nullptr;
}

}  // namespace vemra::platform::linux_x11
