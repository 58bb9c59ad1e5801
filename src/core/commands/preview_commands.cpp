#include "core/commands/preview_commands.h"

#include "core/url/public_url.h"
#include "core/url/url.h"

namespace vemra {

namespace {

constexpr std::string_view kPreviewLabel = "preview";

// Closes the open preview window, if any; a failure to close is ignored.
// Returns whether there was one. The host releases a window's label when it
// is closed, so a new window with the same label can be created right after.
bool close_preview(platform::Host& host) {
  std::shared_ptr<platform::Window> window = host.get_window(kPreviewLabel);
  if (!window) return false;
  (void)window->close();
  return true;
}

Outcome<void> create_preview(platform::Host& host, const url::Url& address) {
  platform::WindowSpec spec;
  spec.label = std::string(kPreviewLabel);
  spec.url = std::string(address.href());
  spec.title = "Preview";
  spec.logical_width = 800;
  spec.logical_height = 600;
  auto created = host.create_window(spec);
  if (!created) return std::unexpected(Error{ErrorKind::unavailable, created.error()});
  return {};
}

}  // namespace

Outcome<void> open_preview(platform::Host& host, std::string_view url) {
  auto address = url::validate_public_url(url, /*https_only=*/true);
  if (!address) return std::unexpected(Error{ErrorKind::invalid_argument, address.error()});
  close_preview(host);
  return create_preview(host, *address);
}

Outcome<bool> toggle_preview(platform::Host& host, std::string_view url) {
  if (close_preview(host)) return false;
  auto address = url::validate_public_url(url, /*https_only=*/true);
  if (!address) return std::unexpected(Error{ErrorKind::invalid_argument, address.error()});
  auto created = create_preview(host, *address);
  if (!created) return std::unexpected(created.error());
  return true;
}

}  // namespace vemra
