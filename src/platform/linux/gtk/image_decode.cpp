#include "platform/linux/gtk/image_decode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

#include "base/png_codec.h"

namespace vemra::platform::linux_x11 {

namespace {

struct SizeCheck {
  std::size_t max_bytes = 0;
  bool too_large = false;
  int width = 0;
  int height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  if (width <= 0 || height <= 0 || bytes > check->max_bytes) {
    check->too_large = true;
    // Keep the loader from allocating the full image; the result is thrown away.
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

}  // namespace

std::expected<RgbaImage, std::string> decode_image(const std::vector<std::uint8_t>& bytes, const std::string& mime,
                                                   std::size_t max_image_bytes) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mime.c_str(), &error);
  if (loader == nullptr) {
    g_clear_error(&error);
    loader = gdk_pixbuf_loader_new();
  }
  SizeCheck check{max_image_bytes};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(&on_size_prepared), &check);

  // Written in pieces, so that an image whose header announces a size
  // beyond the limit is given up before the rest is decoded.
  constexpr std::size_t kPiece = 64 * 1024;
  bool ok = true;
  for (std::size_t offset = 0; offset < bytes.size() && ok && !check.too_large; offset += kPiece) {
    const std::size_t length = std::min(kPiece, bytes.size() - offset);
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + offset, length, &error) != FALSE;
  }
  std::string message;
  if (!ok) message = error != nullptr ? error->message : "the image does not decode";
  g_clear_error(&error);
  const bool closed = gdk_pixbuf_loader_close(loader, ok && !check.too_large ? &error : nullptr) != FALSE;
  if (ok && !check.too_large && !closed) {
    message = error != nullptr ? error->message : "the image does not decode";
    ok = false;
  }
  g_clear_error(&error);
  if (check.too_large) {
    g_object_unref(loader);
    return std::unexpected("the clipboard image is too large (" + std::to_string(check.width) + "x" +
                           std::to_string(check.height) + ")");
  }
  if (!ok) {
    g_object_unref(loader);
    return std::unexpected("the clipboard image (" + mime + ") does not decode: " + message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    g_object_unref(loader);
    return std::unexpected("the clipboard image (" + mime + ") does not decode");
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    const guchar* row = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    if (channels == 4) {
      std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
      out += static_cast<std::size_t>(width) * 4;
    } else {
      for (int x = 0; x < width; ++x) {
        *out++ = row[x * channels];
        *out++ = row[x * channels + 1];
        *out++ = row[x * channels + 2];
        *out++ = 255;
      }
    }
  }
  g_object_unref(loader);
  return image;
}

std::string too_large(std::uint32_t width, std::uint32_t height) {
  return "the clipboard image is too large (" + std::to_string(width) + "x" + std::to_string(height) + ")";
}

// A PNG, decoded with libpng: several times faster than the pixbuf loader
// for a screenshot (3840 × 2160: about 40 ms against 230 ms, in memory
// already in use), and a capture waits for it. What libpng refuses is
// damaged, and refused: the pixbuf loader would make up the pixels it
// cannot read. Bytes that are no PNG at all (another format under the PNG's
// name) go to the pixbuf loader, which tells their format by their bytes.
std::expected<RgbaImage, std::string> decode_png(const std::vector<std::uint8_t>& bytes, std::size_t max_image_bytes) {
  if (auto size = png_dimensions(bytes)) {
    const auto [width, height] = *size;
    if (std::uint64_t{width} * height * 4 > max_image_bytes) return std::unexpected(too_large(width, height));
    auto decoded = decode_png_to_rgba(bytes);
    if (!decoded) return std::unexpected("the clipboard image (image/png) does not decode: " + decoded.error());
    return decoded;
  }
  return decode_image(bytes, "image/png", max_image_bytes);
}

bool gdk_pixbuf_reads(const std::string& mime) {
  bool found = false;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item != nullptr && !found; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar** types = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** type = types; type != nullptr && *type != nullptr; ++type) {
      if (g_ascii_strcasecmp(*type, mime.c_str()) == 0) found = true;
    }
    g_strfreev(types);
  }
  g_slist_free(formats);
  return found;
}

}  // namespace vemra::platform::linux_x11
