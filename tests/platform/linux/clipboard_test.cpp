// The X11 clipboard against real X clients (xclip and the test client) on
// the test's own Xvfb.

#include "platform/linux/x11/clipboard.h"
#include "platform/linux/x11/clipboard_writer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/desktop_test_support.h"

namespace vemra::platform::linux_x11 {
namespace {

using namespace std::chrono_literals;
using test::Child;

// Gives each test a temporary directory and helpers that make other processes the clipboard's
// owner. Keep the returned Child in a variable for as long as its content is needed, since the
// content is served by that process and not by the X server.
class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::gtk_ready()) << "no X display"; }

  // The temporary stream is closed before the path is returned, so a child process started with it
  // finds the complete file.
  std::string write_file(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Puts a file on the clipboard with xclip; the returned child serves it
  // until it is destroyed or another client takes the clipboard.
  std::unique_ptr<Child> xclip_copy(const std::string& file, const std::string& target = "UTF8_STRING") {
    // The previous owner is noted before xclip starts, so that the loop below can tell when it has
    // been replaced. If that takes more than five seconds the loop just ends, and the reads that
    // follow show the failure.
    const ::Window before = owner();
    // With -quiet xclip stays in the foreground and prints the waiting line that is read next;
    // otherwise it would fork into the background and the child would end early.
    auto child = std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file}, true);
    EXPECT_TRUE(child->started());
    auto line = child->read_line();
    EXPECT_TRUE(line && line->find("Waiting for selection") != std::string::npos) << line.value_or("(nothing)");
    // xclip may say so before the server has made it the owner.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (owner() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return child;
  }

  // The CLIPBOARD's owner window as the server sees it now.
  ::Window owner() {
    // Opened on first use and kept until TearDown. This connection is separate from that of the
    // clipboard under test, so asking for the owner takes no events away from it.
    if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
    return XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False));
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::unique_ptr<Child> xclip_copy_text(const std::string& text, const std::string& target = "UTF8_STRING") {
    // The counter gives every copy its own file (copy-1, copy-2), so a new copy never overwrites
    // the file of an earlier one.
    return xclip_copy(write_file("copy-" + std::to_string(++files_), text), target);
  }

  // The test client as the clipboard's owner; see x11_test_client.cpp.
  std::unique_ptr<Child> own(std::vector<std::string> args) {
    // The program and its mode go in front of the caller's arguments: {"UTF8_STRING=first"}
    // becomes {client, "own", "UTF8_STRING=first"}.
    args.insert(args.begin(), {test::test_client_path(), "own"});
    auto child = std::make_unique<Child>(std::move(args));
    EXPECT_TRUE(child->started());
    // Blocks until the client reports that it is ready, so that a test does not read the clipboard
    // before the new content is offered.
    EXPECT_EQ(child->read_line(), "ready");
    return child;
  }

  // Records a failure and returns null when the clipboard cannot be opened. ASSERT_TRUE is not
  // possible here because it needs a function that returns void.
  std::unique_ptr<X11Clipboard> open(ClipboardLimits limits = {}) {
    auto clipboard = X11Clipboard::open(limits);
    EXPECT_TRUE(clipboard) << clipboard.error();
    return clipboard ? std::move(*clipboard) : nullptr;
  }

  test::TempDir dir_;
  int files_ = 0;
  Display* display_ = nullptr;
};

// RGBA pixels with every channel varied; `noise` makes them incompressible.
RgbaImage make_image(std::uint32_t width, std::uint32_t height, bool noise, bool opaque = false) {
  // The cast comes first so that the whole product is computed as size_t and not in 32 bits.
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // The fixed seed gives the same noise on every run.
  std::mt19937 random(42);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // Without noise the bytes step by 7 and wrap at 256: index 1 gives 7, index 37 gives 259 &
    // 0xff = 3. The i / 4099 term shifts the pattern slowly, so it does not simply repeat every
    // 256 bytes.
    image.pixels[i] =
        noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((i * 7 + i / 4099) & 0xff);
    // Every fourth byte is alpha. Formats without an alpha channel need an opaque source if the
    // pixels are to compare equal afterwards.
    if (opaque && i % 4 == 3) image.pixels[i] = 255;
  }
  return image;
}

// The image encoded by GdkPixbuf as `type` ("png", "bmp", "jpeg").
std::string encode(const RgbaImage& image, const char* type) {
  // The pixbuf borrows the pixels without copying them, and the null destroy function means that
  // it does not free them. The image therefore has to stay alive until the unref below.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // The compression option belongs to PNG, so other types are saved without it. Level 1 trades
  // size for speed, which counts for the large noise images.
  gboolean ok = std::strcmp(type, "png") == 0
                    ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, "compression", "1", nullptr)
                    : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  g_clear_error(&error);
  // The size is passed explicitly because encoded images contain zero bytes. After a failed save
  // the buffer is null and the size 0, which gives an empty string.
  std::string bytes(buffer != nullptr ? buffer : "", size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// Turns an encoded image back into RGBA without using the code under test. Bytes that cannot be
// decoded give an image of width and height 0, so the caller's size checks fail.
RgbaImage decode(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  RgbaImage image;
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        // Rows are found through the stride, which may be larger than width times channels because
        // of padding at the end of a row.
        const guchar* p = data + std::size_t{y} * static_cast<std::size_t>(stride) +
                          std::size_t{x} * static_cast<std::size_t>(channels);
        // Pixels with three channels get alpha 255, so the result has four bytes per pixel
        // whatever was decoded.
        image.pixels.insert(image.pixels.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
      }
    }
  }
  // The loader owns the pixbuf, so it is released only after the pixels have been copied.
  g_object_unref(loader);
  return image;
}

TEST_F(X11ClipboardTest, EmptyClipboardHasNoContent) {
  auto clipboard = open();
  // A clipboard without an owner is an error result. An owner that offers empty text is a success
  // with an empty string, as the next test checks.
  EXPECT_FALSE(clipboard->read_text());
  EXPECT_FALSE(clipboard->read_image());
}

TEST_F(X11ClipboardTest, TextFromAnotherClientArrivesExactly) {
  struct Case {
    const char* name;
    std::string bytes;   // as the owner offers them
    std::string target;  // the only text type offered
    std::string text;    // as read
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xa35"
  // would be read as one escape. Each invalid byte becomes its own U+FFFD (ef bf bd). In the five
  // bytes a, NUL, b, NUL, NUL the last two are dropped and the inner one is replaced.
  const Case cases[] = {
      {"ascii", "hello clipboard", "UTF8_STRING", "hello clipboard"},
      {"multi-byte UTF-8", "Grüße — 日本語 🎉\nzweite Zeile\t", "UTF8_STRING", "Grüße — 日本語 🎉\nzweite Zeile\t"},
      {"Latin-1 STRING",
       "caf\xe9 \xa3"
       "5 \xfc"
       "ber",
       "STRING", "café £5 über"},
      {"text/plain;charset=utf-8", "ünïcode", "text/plain;charset=utf-8", "ünïcode"},
      {"empty text", "", "UTF8_STRING", ""},
      {"invalid UTF-8 is repaired", "ok \xff\xfe end", "UTF8_STRING", "ok \xef\xbf\xbd\xef\xbf\xbd end"},
      {"NULs: trailing dropped, inner replaced", std::string("a\0b\0\0", 5), "UTF8_STRING",
       "a\xef\xbf\xbd"
       "b"},
      {"NULs in Latin-1", std::string("x\0\xe9\0", 4), "STRING", "x\xef\xbf\xbd\xc3\xa9"},
  };
  // One reader serves all cases, so each case also checks that the answer for the previous owner
  // is not given again.
  auto clipboard = open();
  for (const Case& c : cases) {
    auto owner = xclip_copy_text(c.bytes, c.target);
    clipboard->wait_for_change(5s);
    auto text = clipboard->read_text();
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.name;
    EXPECT_FALSE(clipboard->read_image()) << c.name;
  }
}

TEST_F(X11ClipboardTest, ImageFromAnotherClientArrivesAsRgba) {
  struct Case {
    const char* mime;
    const char* encoder;
    bool exact;  // lossless format: pixels compare equal
  };
  const Case cases[] = {
      {"image/png", "png", true},
      {"image/bmp", "bmp", true},
      {"image/jpeg", "jpeg", false},
  };
  auto clipboard = open();
  // Opaque, because JPEG cannot store alpha and the exact comparison for the other formats needs
  // pixels that survive without it.
  const RgbaImage source = make_image(61, 37, false, /*opaque=*/true);
  for (const Case& c : cases) {
    const std::string offered = encode(source, c.encoder);
    auto owner = own({std::string(c.mime) + "=@" + write_file(std::string("image.") + c.encoder, offered)});
    clipboard->wait_for_change(5s);
    auto image = clipboard->read_image();
    ASSERT_TRUE(image) << c.mime << ": " << image.error();
    EXPECT_EQ(image->width, 61u) << c.mime;
    EXPECT_EQ(image->height, 37u) << c.mime;
    ASSERT_EQ(image->pixels.size(), source.pixels.size()) << c.mime;
    // JPEG changes pixel values, so for it only the dimensions and the buffer size are compared.
    if (c.exact) {
      EXPECT_TRUE(image->pixels == source.pixels) << c.mime;
    }
    // The owner's own bytes come along when they are a PNG.
    EXPECT_EQ(image->png == std::vector<std::uint8_t>(offered.begin(), offered.end()),
              std::string_view(c.mime) == "image/png")
        << c.mime;
    EXPECT_FALSE(clipboard->read_text()) << c.mime;
  }
}

TEST_F(X11ClipboardTest, PngIsPreferredAndAlphaIsKept) {
  auto clipboard = open();
  const RgbaImage translucent = make_image(20, 10, false);
  const RgbaImage other = make_image(5, 5, false, true);
  // The BMP is listed first and has another size, so a reader that took the first image offered
  // would return width 5 instead of 20.
  auto owner = own({"image/bmp=@" + write_file("other.bmp", encode(other, "bmp")),
                    "image/png=@" + write_file("translucent.png", encode(translucent, "png"))});
  auto image = clipboard->read_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 20u);
  EXPECT_TRUE(image->pixels == translucent.pixels);
}

// read_png answers the owner's bytes untouched from one transfer, which a
// following read_image decodes without asking the owner again; an owner
// without image/png gets a clear error from read_png only.
TEST_F(X11ClipboardTest, PngIsReadAsSentAndDecodedFromTheSameTransfer) {
  auto clipboard = open();
  const RgbaImage source = make_image(30, 20, false);
  const std::string offered = encode(source, "png");
  {
    auto owner = own({"image/png=@" + write_file("sent.png", offered)});
    clipboard->wait_for_change(5s);
    // Taken after the wait and before the first read, so the difference below counts the transfers
    // of these two reads alone.
    const auto asked = clipboard->transfers();
    auto png = clipboard->read_png();
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->width, 30u);
    EXPECT_EQ(png->height, 20u);
    EXPECT_TRUE(png->bytes == std::vector<std::uint8_t>(offered.begin(), offered.end()));
    auto image = clipboard->read_image();
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(image->pixels == source.pixels);
    EXPECT_EQ(clipboard->transfers(), asked + 2);  // the targets, then the PNG
  }
  auto owner = own({"image/bmp=@" + write_file("only.bmp", encode(source, "bmp"))});
  clipboard->wait_for_change(5s);
  auto png = clipboard->read_png();
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "the clipboard offers no PNG");
  EXPECT_TRUE(clipboard->read_image());
}

TEST_F(X11ClipboardTest, LargeContentArrivesWholeInPieces) {
  // Generous limits: this is about completeness, on however busy a machine.
  ClipboardLimits limits;
  limits.step_timeout = 10s;
  limits.total_timeout = 120s;
  auto clipboard = open(limits);
  // 10 MB of text from xclip, which sends it with INCR.
  std::string big_text(10'000'000, 'x');
  // Puts a changing letter at every 997th place: a at 0, b at 997, and a again at 25922. The marks
  // make a lost, repeated or swapped piece show up, which a plain run of x would hide.
  for (std::size_t i = 0; i < big_text.size(); i += 997) big_text[i] = static_cast<char>('a' + (i / 997) % 26);
  {
    auto owner = xclip_copy_text(big_text);
    auto text = clipboard->read_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->size(), big_text.size());
    EXPECT_TRUE(*text == big_text);
  }
  // A 3840×2160 PNG of noise (tens of MB), also with INCR.
  const RgbaImage big_image = make_image(3840, 2160, true);
  {
    auto owner = xclip_copy(write_file("big.png", encode(big_image, "png")), "image/png");
    auto image = clipboard->read_image();
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3840u);
    EXPECT_EQ(image->height, 2160u);
    EXPECT_TRUE(image->pixels == big_image.pixels);
  }
  // Many small pieces from an owner with a small piece size.
  std::string pieces(300'001, 'p');
  // 300,001 bytes in pieces of 4096 make 73 full pieces and a last one of 993 bytes. The final
  // mark shows that this short piece arrived too.
  pieces.back() = '!';
  {
    auto owner = own({"--chunk", "4096", "UTF8_STRING=@" + write_file("pieces.txt", pieces)});
    auto text = clipboard->read_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(*text == pieces);
  }
}

TEST_F(X11ClipboardTest, ContentOverTheSizeLimitIsAClearErrorAndLaterCopiesStillArrive) {
  ClipboardLimits limits;
  // The limit is 65,536 bytes and the file has 100,000. Sent in pieces of 8192, eight pieces reach
  // the limit exactly and the ninth goes over it.
  limits.max_bytes = 64 * 1024;
  auto clipboard = open(limits);
  struct Case {
    const char* name;
    std::vector<std::string> owner_args;
  };
  const std::string file = write_file("big.txt", std::string(100'000, 'b'));
  const Case cases[] = {
      {"one property", {"UTF8_STRING=@" + file}},
      {"in pieces", {"--chunk", "8192", "UTF8_STRING=@" + file}},
  };
  for (const Case& c : cases) {
    auto owner = own(c.owner_args);
    auto text = clipboard->read_text();
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error(), "the clipboard content is larger than 64 KiB") << c.name;
  }
  // The same reader is used again, so a refused transfer must leave nothing behind that disturbs
  // the next one.
  auto owner = xclip_copy_text("small again");
  EXPECT_EQ(clipboard->read_text(), "small again");
}

// PNGs are decoded with libpng, anything it refuses by the pixbuf loader;
// either way a bad or oversized image is a clear error and the next copy
// is read.
TEST_F(X11ClipboardTest, BadOrOversizedPngsAreClearErrorsAndLaterImagesStillArrive) {
  ClipboardLimits limits;
  limits.max_image_bytes = 100 * 100 * 4 - 1;
  auto clipboard = open(limits);
  std::string corrupt = encode(make_image(50, 40, true), "png");
  for (std::size_t i = 60; i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  // A damaged zlib checksum at the end of the image data, under a chunk
  // checksum made to match: GdkPixbuf would read it as an image.
  std::string unchecked = encode(make_image(50, 40, true), "png");
  {
    auto get32 = [&](std::size_t at) {
      return (std::uint32_t{static_cast<unsigned char>(unchecked[at])} << 24) |
             (std::uint32_t{static_cast<unsigned char>(unchecked[at + 1])} << 16) |
             (std::uint32_t{static_cast<unsigned char>(unchecked[at + 2])} << 8) |
             std::uint32_t{static_cast<unsigned char>(unchecked[at + 3])};
    };
    std::size_t idat = 8;
    while (unchecked.compare(idat + 4, 4, "IDAT") != 0) idat += 12 + get32(idat);
    const std::uint32_t length = get32(idat);
    unchecked[idat + 8 + length - 2] = static_cast<char>(unchecked[idat + 8 + length - 2] ^ 0x55);
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(unchecked.data()) + idat + 4, length + 4));
    for (std::size_t i = 0; i < 4; ++i) unchecked[idat + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;       // empty: any message
    bool by_header = false;  // refused from the header alone
  };
  const Case cases[] = {
      {"over the limit", encode(make_image(100, 100, true), "png"), "the clipboard image is too large (100x100)", true},
      {"damaged data", corrupt, ""},
      {"a damaged zlib checksum", unchecked,
       "the clipboard image (image/png) does not decode: IDAT: incorrect data check"},
      {"not a PNG", "hello, not an image", ""},
  };
  for (const Case& c : cases) {
    auto owner = own({"image/png=@" + write_file("bad.png", c.bytes)});
    clipboard->wait_for_change(5s);
    auto image = clipboard->read_image();
    ASSERT_FALSE(image) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(image.error().empty()) << c.name;
    } else {
      EXPECT_EQ(image.error(), c.error) << c.name;
    }
    if (c.by_header) {
      // The size is known from the header: the undecoded read refuses it too.
      EXPECT_EQ(clipboard->read_png().error(), c.error) << c.name;
    }
  }
  const RgbaImage good = make_image(99, 100, true);
  auto owner = own({"image/png=@" + write_file("good.png", encode(good, "png"))});
  clipboard->wait_for_change(5s);
  auto image = clipboard->read_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_TRUE(image->pixels == good.pixels);
}

TEST_F(X11ClipboardTest, ContentMarkedSecretIsReadAsNoContent) {
  const std::string png = encode(make_image(4, 4, false), "png");
  struct Case {
    const char* hint;  // nullptr: no hint offered
    bool secret;
  };
  // Offering the hint is not enough to hide the content: only the value "secret" does, while
  // "public" reads like no hint at all.
  const Case cases[] = {{"secret", true}, {"public", false}, {nullptr, false}};
  auto clipboard = open();
  for (const Case& c : cases) {
    // Text and image are offered together, so one owner shows that the hint covers both kinds of
    // read.
    std::vector<std::string> args = {"UTF8_STRING=hunter2", "image/png=@" + write_file("i.png", png)};
    if (c.hint) args.push_back(std::string("x-kde-passwordManagerHint=") + c.hint);
    auto owner = own(args);
    clipboard->wait_for_change(5s);
    auto text = clipboard->read_text();
    auto image = clipboard->read_image();
    const char* label = c.hint ? c.hint : "(no hint)";
    if (c.secret) {
      ASSERT_FALSE(text) << label;
      EXPECT_EQ(text.error(), "secret content");
      ASSERT_FALSE(image) << label;
      EXPECT_EQ(image.error(), "secret content");
    } else {
      EXPECT_EQ(text, "hunter2") << label;
      EXPECT_TRUE(image) << label;
    }
  }
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersTimesOutAndALaterCopyIsRead) {
  ClipboardLimits limits;
  // The step limit is far below the total limit, so it is the one that runs out when no answer
  // comes at all.
  limits.step_timeout = 300ms;
  limits.total_timeout = 2s;
  auto clipboard = open(limits);
  auto stuck = own({"--stuck", "UTF8_STRING=never"});
  auto text = clipboard->read_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the clipboard owner did not answer in time");
  // The same owner is not asked again until the clipboard changes.
  const auto asked = clipboard->transfers();
  // The failed text read also settles the image read: both fail at once, without another transfer.
  EXPECT_FALSE(clipboard->read_text());
  EXPECT_FALSE(clipboard->read_image());
  EXPECT_EQ(clipboard->transfers(), asked);

  auto later = xclip_copy_text("after the stuck owner");
  clipboard->wait_for_change(5s);
  EXPECT_EQ(clipboard->read_text(), "after the stuck owner");
}

TEST_F(X11ClipboardTest, OwnerThatSendsTooSlowlyIsGivenUpAfterTheTotalLimit) {
  ClipboardLimits limits;
  // A piece comes about every 100 ms, well within the step limit, so only the total limit can end
  // this read.
  limits.step_timeout = 1s;
  limits.total_timeout = 1s;
  auto clipboard = open(limits);
  // Every piece comes in time, but the whole would take about 10 seconds.
  auto slow =
      own({"--chunk", "100", "--delay-ms", "100", "UTF8_STRING=@" + write_file("slow.txt", std::string(10'000, 's'))});
  auto text = clipboard->read_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the clipboard owner did not answer in time");

  auto later = xclip_copy_text("after the slow owner");
  clipboard->wait_for_change(5s);
  EXPECT_EQ(clipboard->read_text(), "after the slow owner");
}

TEST_F(X11ClipboardTest, UnchangedClipboardIsAnsweredFromTheLastRead) {
  auto clipboard = open();
  const std::string png = encode(make_image(300, 200, true), "png");
  auto owner = own({"image/png=@" + write_file("i.png", png)});
  auto first = clipboard->read_image();
  ASSERT_TRUE(first) << first.error();
  // The missing text is asked for once before counting, because this negative answer has to be
  // remembered just like the image.
  ASSERT_FALSE(clipboard->read_text());
  const auto asked = clipboard->transfers();

  const auto count = clipboard->change_count();
  // Without this check two missing counts would compare equal below and prove nothing.
  ASSERT_TRUE(count);
  for (int pass = 0; pass < 3; ++pass) {
    auto again = clipboard->read_image();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->pixels == first->pixels);
    EXPECT_FALSE(clipboard->read_text());
  }
  EXPECT_EQ(clipboard->transfers(), asked);
  EXPECT_EQ(clipboard->change_count(), count);

  auto replaced = xclip_copy_text("new");
  clipboard->wait_for_change(5s);
  // The new count is compared only for being different; the test does not rely on the size of the
  // step.
  EXPECT_NE(clipboard->change_count(), count);
  EXPECT_EQ(clipboard->read_text(), "new");
  EXPECT_GT(clipboard->transfers(), asked);
}

// What the reader keeps for the next read of an unchanged clipboard goes
// when the clipboard changes, whatever is read next, and when the reader is
// told to let go; the next read then asks the owner again.
TEST_F(X11ClipboardTest, KeptContentGoesWithTheChangeOrWhenReleased) {
  auto clipboard = open();
  const RgbaImage image = make_image(400, 300, true);
  auto owner = own({"image/png=@" + write_file("kept.png", encode(image, "png"))});
  ASSERT_TRUE(clipboard->read_png());
  ASSERT_TRUE(clipboard->read_image());
  EXPECT_GE(clipboard->kept_content_bytes(), image.pixels.size());

  auto replaced = xclip_copy_text("a short text");
  clipboard->wait_for_change(5s);
  EXPECT_EQ(clipboard->read_text(), "a short text");
  EXPECT_EQ(clipboard->kept_content_bytes(), std::string("a short text").size());

  const auto asked = clipboard->transfers();
  clipboard->release_content();
  EXPECT_EQ(clipboard->kept_content_bytes(), 0u);
  EXPECT_EQ(clipboard->read_text(), "a short text");
  EXPECT_GT(clipboard->transfers(), asked);
}

TEST_F(X11ClipboardTest, WaitForChangeWakesOnACopyAndOtherwiseTimesOut) {
  auto clipboard = open();
  // Nothing happens: the whole timeout passes.
  auto start = std::chrono::steady_clock::now();
  clipboard->wait_for_change(300ms);
  // The bound is 10 ms below the timeout, which tolerates a wait that ends slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);

  // A copy by a new owner ends the wait.
  auto owner = xclip_copy_text("one");
  // The copy is already made when this wait starts, so this covers a change that is pending and
  // not one that arrives during the wait.
  clipboard->wait_for_change(60s);
  EXPECT_EQ(clipboard->read_text(), "one");
}

// The watcher waits with no timeout on a server with XFixes; another thread
// ends the wait through wake() (pause and resume do), also a wake that
// comes before the wait starts.
TEST_F(X11ClipboardTest, WakeEndsAWaitWithoutTimeoutFromAnotherThread) {
  auto clipboard = open();
  EXPECT_TRUE(clipboard->reports_changes());
  // The delay makes it likely that the main thread is already waiting when the wake comes. The
  // lambda uses clipboard by reference, so the thread has to be joined before the test ends.
  std::thread waker([&] {
    // A pause so that the wait has most likely begun; a wake that comes
    // first ends it too (below), so the test holds either way.
    std::this_thread::sleep_for(200ms);
    clipboard->wake();
  });
  clipboard->wait_for_change(std::chrono::hours(24));
  waker.join();

  // This wake comes first and has to be remembered; if it were lost, the wait after it would last
  // a day.
  clipboard->wake();
  clipboard->wait_for_change(std::chrono::hours(24));
  // One wake ends one wait: the next times out as usual.
  auto start = std::chrono::steady_clock::now();
  clipboard->wait_for_change(200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST_F(X11ClipboardTest, SameOwnerSettingTheClipboardAgainCountsAsAChange) {
  auto clipboard = open();
  // What follows --then is the content the client switches to when it gets the signal below.
  auto owner = own({"UTF8_STRING=first", "--then", "UTF8_STRING=second"});
  clipboard->wait_for_change(5s);
  ASSERT_EQ(clipboard->read_text(), "first");
  clipboard->wait_for_change(100ms);  // nothing pending now

  // The same process stays the owner, so the change has to be noticed although no other client
  // took the clipboard.
  owner->signal(SIGUSR1);
  // The second ready line is awaited so that the new content is in place before the reader looks.
  ASSERT_EQ(owner->read_line(), "ready");
  clipboard->wait_for_change(60s);
  EXPECT_EQ(clipboard->read_text(), "second");
}

TEST_F(X11ClipboardTest, OwnerThatQuitsEmptiesTheClipboard) {
  auto clipboard = open();
  auto owner = own({"UTF8_STRING=short-lived"});
  ASSERT_EQ(clipboard->read_text(), "short-lived");
  // The X server drops a selection when its owner disconnects. The text read a moment ago must
  // then not be returned from memory.
  owner->stop();
  clipboard->wait_for_change(5s);
  EXPECT_FALSE(clipboard->read_text());
}

// Writes go through GTK, whose main loop answers other clients' requests.
TEST_F(X11ClipboardTest, WrittenTextIsWhatOtherClientsPaste) {
  GtkClipboardWriter writer;
  auto* clipboard = &writer;
  const std::string text = "pasted: Grüße ✓\nline two";
  ASSERT_TRUE(clipboard->write_text(text));
  Child paste({"xclip", "-o", "-selection", "clipboard"});
  // xclip asks this very process for the text, so the main loop has to run while its output is
  // collected. The result holds the output first and the exit status second.
  auto result = paste.collect();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->second, 0);
  EXPECT_EQ(result->first, text);
}

TEST_F(X11ClipboardTest, WrittenImageIsOfferedAsPng) {
  GtkClipboardWriter writer;
  auto* clipboard = &writer;
  // The alpha values vary here, so the final comparison also shows that transparency survives the
  // way through PNG.
  const RgbaImage source = make_image(64, 48, false);
  ASSERT_TRUE(clipboard->write_image(source));

  Child targets({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  auto offered = targets.collect();
  ASSERT_TRUE(offered);
  // The newline ends the target's name, so a longer name that merely begins with image/png does
  // not match.
  EXPECT_NE(offered->first.find("image/png\n"), std::string::npos) << offered->first;

  Child paste({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
  auto result = paste.collect();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->second, 0);
  ASSERT_TRUE(result->first.starts_with("\x89PNG"));
  RgbaImage pasted = decode(result->first);
  EXPECT_EQ(pasted.width, 64u);
  EXPECT_EQ(pasted.height, 48u);
  EXPECT_TRUE(pasted.pixels == source.pixels);
}

TEST_F(X11ClipboardTest, OwnWritesAreReadBackByAReaderOnAnotherThread) {
  ClipboardLimits limits;
  limits.step_timeout = 10s;
  limits.total_timeout = 60s;
  GtkClipboardWriter own_writer;
  auto* writer = &own_writer;
  auto reader = open(limits);
  ASSERT_TRUE(writer->write_text("from the main thread"));
  // The reader (as the watcher does) runs on its own thread while the main
  // loop serves the selection.
  auto text = std::async(std::launch::async, [&] { return reader->read_text(); });
  // The main thread polls the future while the loop runs. Blocking in get() here would stop the
  // loop that has to answer the reader, and the read would run into its timeout.
  ASSERT_TRUE(test::spin_until([&] { return text.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(text.get(), "from the main thread");

  // Large enough for GTK to send it in pieces.
  const RgbaImage source = make_image(1000, 700, true);
  ASSERT_TRUE(writer->write_image(source));
  // The reader is handed from one thread to the next: the first task has finished by the time
  // get() returned, so the two never use it at once.
  auto image = std::async(std::launch::async, [&] {
    reader->wait_for_change(5s);
    return reader->read_image();
  });
  // The longer limit leaves time for 2,800,000 bytes of noise to be encoded, sent in pieces and
  // decoded.
  ASSERT_TRUE(test::spin_until([&] { return image.wait_for(0s) == std::future_status::ready; }, 60s));
  auto read = image.get();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->width, 1000u);
  EXPECT_TRUE(read->pixels == source.pixels);
}

TEST_F(X11ClipboardTest, WritesOfBrokenInputAreClearErrors) {
  GtkClipboardWriter writer;
  auto* clipboard = &writer;
  // A 10x10 image needs 400 bytes, so this buffer is one byte short.
  RgbaImage short_pixels{10, 10, std::vector<std::uint8_t>(399)};
  EXPECT_FALSE(clipboard->write_image(short_pixels));
  EXPECT_FALSE(clipboard->write_image(RgbaImage{0, 5, {}}));
  // Width times height times four does not fit in 64 bits, so a plain product would wrap. The size
  // check has to refuse the image without relying on it.
  RgbaImage huge{0xFFFFFFFFu, 0xFFFFFFFFu, std::vector<std::uint8_t>(16)};
  EXPECT_FALSE(clipboard->write_image(huge));
  EXPECT_EQ(clipboard->write_text("bad \xff utf-8"), std::unexpected(std::string("the text is not valid UTF-8")));
  // The explicit length keeps the NUL and what follows it in the string. NUL is valid UTF-8, so
  // this is a separate reason for refusal from the case above.
  EXPECT_FALSE(clipboard->write_text(std::string("nul\0inside", 10)));
}

}  // namespace
}  // namespace vemra::platform::linux_x11
