#include "platform/linux/x11/clipboard_writer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"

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

// An image offered with its own PNG bytes: "image/png" is answered with
// exactly those bytes (so that what is pasted, and what a clipboard reader
// records again, is the stored image byte for byte), every other image type
// GTK knows is made from the pixels on request.
struct ImageOffer {
  std::vector<std::uint8_t> png;
  GdkPixbuf* pixbuf = nullptr;  // owned
};

void answer_image_request(GtkClipboard* /*clipboard*/, GtkSelectionData* data, guint /*info*/, gpointer user) {
  const auto* offer = static_cast<const ImageOffer*>(user);
  static const GdkAtom kPng = gdk_atom_intern_static_string("image/png");
  if (gtk_selection_data_get_target(data) == kPng && !offer->png.empty() && offer->png.size() <= INT_MAX) {
    gtk_selection_data_set(data, kPng, 8, offer->png.data(), static_cast<gint>(offer->png.size()));
    return;
  }
  gtk_selection_data_set_pixbuf(data, offer->pixbuf);
}

void forget_image_offer(GtkClipboard* /*clipboard*/, gpointer user) {
  auto* offer = static_cast<ImageOffer*>(user);
  g_object_unref(offer->pixbuf);
  delete offer;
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
  if (image.png.empty()) {
    gtk_clipboard_set_image(*clipboard, pixbuf);
    g_object_unref(pixbuf);
    return check_owned();
  }
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* offer = new ImageOffer{image.png, pixbuf};
  // On failure GTK does not call the clear function: the offer is ours then.
  if (!gtk_clipboard_set_with_data(*clipboard, targets, static_cast<guint>(count), answer_image_request,
                                   forget_image_offer, offer)) {
    forget_image_offer(*clipboard, offer);
    gtk_target_table_free(targets, count);
    return std::unexpected(std::string("could not take ownership of the clipboard"));
  }
  // Like gtk_clipboard_set_image: a clipboard manager may keep the image
  // after the program ends.
  gtk_clipboard_set_can_store(*clipboard, nullptr, 0);
  gtk_target_table_free(targets, count);
  return check_owned();
}

}  // namespace vemra::platform::linux_x11
