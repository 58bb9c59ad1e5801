#include "platform/linux/x11/clipboard_writer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/util/utf8.h"

namespace vemra::platform::linux_x11 {

namespace {

std::expected<GtkClipboard*, std::string> gtk_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("the clipboard needs a display"));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return std::unexpected(std::string("the clipboard is not available"));
  return clipboard;
}

// GTK sets the content without telling whether it became the owner; ask.
std::expected<void, std::string> check_owned() {
  GdkDisplay* display = gdk_display_get_default();
  if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) == nullptr) {
    return std::unexpected(std::string("could not take ownership of the clipboard"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> GtkClipboardWriter::write_text(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("the text is too large"));
  // GTK's text targets carry NUL-terminated UTF-8: refuse what they would
  // cut short or garble rather than paste something else.
  if (std::memchr(text.data(), 0, text.size()) != nullptr) {
    return std::unexpected(std::string("the text contains a NUL character, which the clipboard cannot carry"));
  }
  if (!vemra::is_valid_utf8(text)) {
    return std::unexpected(std::string("the text is not valid UTF-8"));
  }
  auto clipboard = gtk_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  gtk_clipboard_set_text(*clipboard, text.data(), static_cast<gint>(text.size()));
  return check_owned();
}

std::expected<void, std::string> GtkClipboardWriter::write_image(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("the image is empty"));
  const std::uint64_t stride = std::uint64_t{image.width} * 4;
  const std::uint64_t size = stride * image.height;
  if (image.width > static_cast<std::uint32_t>(INT_MAX / 4) || image.height > static_cast<std::uint32_t>(INT_MAX) ||
      size > image.pixels.size()) {
    return std::unexpected("the image data does not match its size " + std::to_string(image.width) + "x" +
                           std::to_string(image.height));
  }
  auto clipboard = gtk_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  GBytes* bytes = g_bytes_new(image.pixels.data(), static_cast<gsize>(size));
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(stride));
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return std::unexpected(std::string("the image could not be prepared for the clipboard"));
  gtk_clipboard_set_image(*clipboard, pixbuf);
  g_object_unref(pixbuf);
  return check_owned();
}

}  // namespace vemra::platform::linux_x11
