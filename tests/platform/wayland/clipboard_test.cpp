// The Wayland clipboard against real clients (wl-copy, wl-paste and the
// test client) on the test's own headless sway (scripts/with-wayland).

#include "platform/wayland/clipboard.h"
#include "platform/wayland/clipboard_writer.h"
#include "platform/wayland/system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/png_codec.h"
#include "platform/linux/desktop_test_support.h"

namespace vemra::platform::wayland {
namespace {

using namespace std::chrono_literals;
using test::Child;
using Clock = std::chrono::steady_clock;

// The build passes the folder of the test programs as a macro, so the client is found without a
// search path.
std::string test_client_path() { return std::string(VEMRA_TEST_BINARY_DIR) + "/wayland_test_client"; }

// A small image with distinct pixels, as PNG bytes.
std::vector<std::uint8_t> sample_png(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel; the width is widened first so that the product is computed as size_t. 37
  // × 23 pixels make 3404 bytes.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // The same size always gives the same bytes, so they can be compared later. Multiples of 37
  // alone would repeat after 256 bytes; the shifted index breaks that up. Byte 1 is 37, and byte
  // 32 is 160 ^ 1 = 161.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
  auto png = vemra::encode_png_rgba(width, height, pixels);
  EXPECT_TRUE(png.has_value());
  return png.value_or(std::vector<std::uint8_t>{});
}

class WaylandClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "no Wayland display"; }

  // A failure to connect is recorded and gives a null pointer, so the tests assert the result
  // before they use it.
  std::unique_ptr<WaylandClipboard> open(ClipboardLimits limits = {}) {
    auto clipboard = WaylandClipboard::open(limits);
    EXPECT_TRUE(clipboard.has_value()) << clipboard.error();
    return clipboard ? std::move(*clipboard) : nullptr;
  }

  std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    auto path = dir_.path() / name;
    // The stream is a temporary that closes at the end of this statement. The file is therefore
    // complete before its path goes to another program.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // wl-copy in the foreground, serving the file until it is stopped or
  // replaced; as text (its usual text types) unless a type is given.
  std::unique_ptr<Child> wl_copy_file(const std::string& path, const std::string& type = "") {
    // With exec the shell is replaced by wl-copy, so stopping the child stops wl-copy itself. Path
    // and type are passed as $1 and $2 and need no quoting; the "sh" after the command fills $0.
    const std::string command =
        type.empty() ? "exec wl-copy --foreground < \"$1\"" : "exec wl-copy --foreground --type \"$2\" < \"$1\"";
    auto child = std::make_unique<Child>(std::vector<std::string>{"sh", "-c", command, "sh", path, type});
    EXPECT_TRUE(child->started());
    // The caller has to keep the child for as long as the content should be on offer, since the
    // running process is what serves it.
    return child;
  }

  std::unique_ptr<Child> wl_copy(const std::string& text) {
    // The counter gives each text a file of its own, copy-1, copy-2 and so on, so a new copy does
    // not overwrite the file an earlier wl-copy may still be reading.
    return wl_copy_file(
        write_file("copy-" + std::to_string(++files_), std::vector<std::uint8_t>(text.begin(), text.end())));
  }

  // The test client as the clipboard's source; see wayland_test_client.cpp.
  std::unique_ptr<Child> own(std::vector<std::string> args) {
    // The arguments that follow "own" are pairs of a type and its content, with options such as
    // --stall or --primary ahead of them.
    args.insert(args.begin(), {test_client_path(), "own"});
    auto child = std::make_unique<Child>(std::move(args));
    EXPECT_TRUE(child->started());
    // Shows that the client has got this far. The reader has a connection of its own and may learn
    // of the selection later, so the tests wait for that separately.
    EXPECT_EQ(child->read_line(), "ready");
    return child;
  }

  // Waits (bounded) until the reader has seen a selection after `count`.
  static bool wait_for_selection_after(WaylandClipboard& clipboard, std::uint64_t count) {
    // The deadline is fixed once, so wake-ups that bring no new selection do not extend the ten
    // seconds. The caller must read the count before it starts the copy; taken afterwards it could
    // already include the change, and the wait would run out.
    const auto deadline = Clock::now() + 10s;
    while (clipboard.change_count() == count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // May return for other reasons than a new selection, which is why the count is compared
      // again.
      clipboard.wait_for_change(left);
    }
    return true;
  }

  // Waits (bounded) until the reader reads `expected` as the clipboard's text.
  static std::expected<std::string, std::string> text_when(WaylandClipboard& clipboard, const std::string& expected) {
    // Reads before it waits, because the text may already be there. It returns the last result
    // even when time runs out, so the caller's checks can show what was read instead, or the
    // error.
    const auto deadline = Clock::now() + 10s;
    auto text = clipboard.read_text();
    while (!(text && *text == expected) && Clock::now() < deadline) {
      clipboard.wait_for_change(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      text = clipboard.read_text();
    }
    return text;
  }

  // What wl-paste reads now as `type` (bytes as sent), or nothing.
  static std::optional<std::string> wl_paste(const std::string& type, bool primary = false) {
    // Without --no-newline wl-paste may add a line end that the source never sent.
    std::vector<std::string> args{"wl-paste", "--no-newline", "--type", type};
    if (primary) args.push_back("--primary");
    Child paste(args);
    auto out = paste.collect();
    // A non-zero exit status means that nothing could be pasted. That is kept apart from an empty
    // text, which is a valid result.
    if (!out || out->second != 0) return std::nullopt;
    return out->first;
  }

  // Holds the files that the copying programs read and the pasting ones write.
  test::TempDir dir_;
  int files_ = 0;
};

TEST_F(WaylandClipboardTest, UsesTheDataControlProtocolTheCompositorOffers) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  // sway 1.7 offers only the wlroots protocol.
  EXPECT_EQ(clipboard->protocol_name(), "zwlr-data-control-unstable-v1");
  EXPECT_TRUE(clipboard->reports_changes());
}

TEST_F(WaylandClipboardTest, ReadsTextsCopiedByWlCopy) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  // Covers characters of several bytes, line ends that must survive at the end of a text, and
  // 200,003 bytes, more than a pipe usually holds at once, so they have to be read in parts. The
  // closing "end" shows that the tail arrived.
  const std::vector<std::string> texts = {
      "plain words",
      "Grüße, 日本語 and 🙂",
      "two\nlines\n",
      std::string(200000, 'x') + "end",
  };
  for (const std::string& text : texts) {
    auto copy = wl_copy(text);
    // Waits for the text itself and not for a change, as the reader could still see the selection
    // of the round before.
    auto read = text_when(*clipboard, text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, text) << "copied: " << text.substr(0, 40);
  }
}

TEST_F(WaylandClipboardTest, ReadsAPngByteForByte) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  // Taken before the copy starts, as wait_for_selection_after() needs it. A reader without a count
  // yet starts from 0.
  const auto before = clipboard->change_count().value_or(0);
  const std::vector<std::uint8_t> png = sample_png(37, 23);
  auto copy = wl_copy_file(write_file("image.png", png), "image/png");
  ASSERT_TRUE(wait_for_selection_after(*clipboard, before));

  auto read = clipboard->read_png();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->width, 37u);
  EXPECT_EQ(read->height, 23u);
  // The bytes must be those of the source, not a new encoding of the same picture.
  EXPECT_EQ(read->bytes, png);
  auto image = clipboard->read_image();
  // read_image gives the source's bytes together with the decoded pixels, which are compared with
  // a decoding of the original.
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->png, png);
  EXPECT_EQ(image->pixels, vemra::decode_png_to_rgba(png).value().pixels);
  // The image is not text.
  EXPECT_FALSE(clipboard->read_text().has_value());
}

TEST_F(WaylandClipboardTest, SkipsContentMarkedAsSecret) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  struct Case {
    std::string hint;
    bool secret;
  };
  // The value of the mark decides and not its presence: "public" can be read. A line end after the
  // word, as a shell tool may add, must not hide a secret.
  const std::vector<Case> cases = {{"secret", true}, {"secret\n", true}, {"public", false}};
  for (const Case& c : cases) {
    const auto before = clipboard->change_count().value_or(0);
    // The mark travels as one more type of the same selection, next to the text it protects.
    auto owner = own({"text/plain;charset=utf-8", "the password 1234", "x-kde-passwordManagerHint", c.hint});
    ASSERT_TRUE(wait_for_selection_after(*clipboard, before));
    auto text = clipboard->read_text();
    if (c.secret) {
      ASSERT_FALSE(text.has_value()) << "hint " << c.hint;
      EXPECT_EQ(text.error(), "secret content");
    } else {
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, "the password 1234");
    }
  }
}

TEST_F(WaylandClipboardTest, GivesUpOnASourceThatDoesNotAnswer) {
  ClipboardLimits limits;
  // Short limits, so that the test gives up on the silent client within about a second.
  limits.step_timeout = 200ms;
  limits.total_timeout = 1000ms;
  auto clipboard = open(limits);
  ASSERT_TRUE(clipboard);
  const auto before = clipboard->change_count().value_or(0);
  auto owner = own({"--stall", "text/plain;charset=utf-8", "never sent"});
  ASSERT_TRUE(wait_for_selection_after(*clipboard, before));
  auto text = clipboard->read_text();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "the clipboard owner did not answer in time");
  // No other request is made of the same selection.
  const auto transfers = clipboard->transfers();
  EXPECT_FALSE(clipboard->read_png().has_value());
  EXPECT_EQ(clipboard->transfers(), transfers);
}

TEST_F(WaylandClipboardTest, RefusesContentOverTheSizeLimit) {
  ClipboardLimits limits;
  limits.max_bytes = std::size_t{1} << 20;
  auto clipboard = open(limits);
  ASSERT_TRUE(clipboard);
  const auto before = clipboard->change_count().value_or(0);
  // The limit is 1 MiB and the text 2 MiB plus one byte, 2,097,153 bytes in all.
  auto copy = wl_copy(std::string((std::size_t{2} << 20) + 1, 'y'));
  ASSERT_TRUE(wait_for_selection_after(*clipboard, before));
  auto text = clipboard->read_text();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "the clipboard content is larger than 1 MiB");
  // What had arrived before the limit was hit must not stay in memory.
  EXPECT_EQ(clipboard->kept_content_bytes(), 0u);
}

TEST_F(WaylandClipboardTest, IgnoresThePrimarySelection) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  auto copy = wl_copy("on the clipboard");
  ASSERT_TRUE(text_when(*clipboard, "on the clipboard").has_value());
  // Read once the clipboard's text has been seen, so a late event of that copy cannot be mistaken
  // for one of the primary selection.
  const auto count = clipboard->change_count();

  Child primary({"wl-copy", "--primary", "--foreground", "--", "selected only"});
  ASSERT_TRUE(primary.started());
  // The primary selection is set once wl-paste --primary reads it.
  const auto deadline = Clock::now() + 10s;
  // Polls with a second program, because the reader under test is expected to notice nothing. A
  // paste that fails gives nothing, which also differs from the text, so the loop goes on.
  while (wl_paste("text/plain;charset=utf-8", true) != "selected only" && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Without this the checks below would prove nothing, since the primary selection might never
  // have been set.
  ASSERT_EQ(wl_paste("text/plain;charset=utf-8", true), "selected only");
  EXPECT_EQ(clipboard->change_count(), count);
  EXPECT_EQ(clipboard->read_text().value_or(""), "on the clipboard");
}

TEST_F(WaylandClipboardTest, SleepsWhileTheClipboardStaysTheSame) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  auto copy = wl_copy("unchanged");
  ASSERT_TRUE(text_when(*clipboard, "unchanged").has_value());
  // Taken after the text was read, when the events of the copy have been dealt with, so the wait
  // starts from rest.
  const auto wakeups = clipboard->wakeups();
  const auto count = clipboard->change_count();
  clipboard->wait_for_change(1500ms);
  // Woken once, when the wait's time was over: no timer, no event.
  EXPECT_EQ(clipboard->wakeups(), wakeups + 1);
  EXPECT_EQ(clipboard->change_count(), count);
}

TEST_F(WaylandClipboardTest, WakeEndsTheWait) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  // Comes before the wait, so the wake-up has to be remembered until somebody waits. If it were
  // lost, the next line would block.
  clipboard->wake();
  // Returns at once for the wake-up, not after the hour.
  clipboard->wait_for_change(std::chrono::hours(1));
  // The check is that this line is reached at all.
  SUCCEED();
}

TEST_F(WaylandClipboardTest, WriterServesTextAndImagesByteForByteUntilReplaced) {
  auto writer = WaylandClipboardWriter::open();
  ASSERT_TRUE(writer.has_value()) << writer.error();

  const std::string text = "from the writer: Grüße 🙂\nsecond line";
  ASSERT_TRUE((*writer)->write_text(text).has_value());
  // Pasted without any waiting: once write_text has returned, other programs must find the text
  // there.
  EXPECT_EQ(wl_paste("text/plain;charset=utf-8"), text);
  // The name X11 programs use for UTF-8 text must lead to the same bytes.
  EXPECT_EQ(wl_paste("UTF8_STRING"), text);

  RgbaImage image;
  const std::vector<std::uint8_t> png = sample_png(64, 48);
  image = vemra::decode_png_to_rgba(png).value();
  // The image carries its original file next to the pixels. The paste below has to give exactly
  // this file and not a new encoding of the pixels.
  image.png = png;
  ASSERT_TRUE((*writer)->write_image(image).has_value());
  const auto pasted = wl_paste("image/png");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(pasted->begin(), pasted->end()), png);
  // Served again, as often as asked.
  EXPECT_EQ(wl_paste("image/png"), pasted);
  EXPECT_TRUE((*writer)->owns_selection());

  // Another program's copy replaces it.
  auto copy = wl_copy("someone else");
  // The writer hears of its loss through an event from the compositor, at some time after the
  // other copy, so the state is polled up to a deadline.
  const auto deadline = Clock::now() + 10s;
  while ((*writer)->owns_selection() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE((*writer)->owns_selection());
  EXPECT_EQ(wl_paste("text/plain;charset=utf-8"), "someone else");
}

TEST_F(WaylandClipboardTest, WriterServesALargeTextToSeveralReadersAtOnce) {
  auto writer = WaylandClipboardWriter::open();
  ASSERT_TRUE(writer.has_value()) << writer.error();
  std::string text;
  // Numbered lines, so that a part that is lost, doubled or out of place changes the text. The
  // loop stops at the first line that brings it to 20 MiB or more.
  for (int i = 0; text.size() < (std::size_t{20} << 20); ++i) text += "line " + std::to_string(i) + " of many\n";
  ASSERT_TRUE((*writer)->write_text(text).has_value());
  // Two readers at once, each into a file: the writer's thread feeds both
  // as they read.
  const std::string command = "exec wl-paste --no-newline --type text/plain\\;charset=utf-8 > \"$1\"";
  const std::string first_file = (dir_.path() / "first").string();
  const std::string second_file = (dir_.path() / "second").string();
  // The output goes straight to a file, so the test need not empty two pipes while it waits. In
  // the command the semicolon of the type is escaped, as the shell would end the command there.
  Child first({"sh", "-c", command, "sh", first_file});
  // Started before the first one is waited for, which is what makes the two overlap.
  Child second({"sh", "-c", command, "sh", second_file});
  EXPECT_EQ(first.wait(60s), 0);
  EXPECT_EQ(second.wait(60s), 0);
  auto contents = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  const std::string first_text = contents(first_file);
  EXPECT_EQ(first_text.size(), text.size());
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of 20 MiB if they
  // differed.
  EXPECT_TRUE(first_text == text);
  EXPECT_TRUE(contents(second_file) == text);
}

TEST_F(WaylandClipboardTest, WriterRefusesTextsTheClipboardCannotCarry) {
  auto writer = WaylandClipboardWriter::open();
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // The length is given because the literal would otherwise end at the zero byte and the text
  // would be just "a".
  EXPECT_FALSE((*writer)->write_text(std::string("a\0b", 3)).has_value());
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  EXPECT_FALSE((*writer)->write_text("\xff\xfe").has_value());
}

TEST_F(WaylandClipboardTest, ReaderSeesWhatTheWriterSets) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  auto writer = WaylandClipboardWriter::open();
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE((*writer)->write_text("written here").has_value());
  // Reader and writer are separate clients of the compositor, so the text arrives after a delay
  // and is waited for.
  auto text = text_when(*clipboard, "written here");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "written here");
}

TEST_F(WaylandClipboardTest, SystemServicesGiveTheReaderAndTheWriter) {
  auto system = WaylandSystem::create();
  ASSERT_TRUE(system.has_value()) << system.error();
  auto reader = (*system)->open_clipboard_reader();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_TRUE((*reader)->reports_changes());
  // Taken before the write, so that the loop below can tell the writer's selection from whatever
  // was there already.
  const auto before = (*reader)->change_count();
  ASSERT_TRUE((*system)->clipboard_writer().write_text("through the services").has_value());
  const auto deadline = Clock::now() + 10s;
  while ((*reader)->change_count() == before && Clock::now() < deadline) (*reader)->wait_for_change(1s);
  EXPECT_EQ((*reader)->read_text().value_or(""), "through the services");
  // There is no answer to give here, and that is reported as no value and not as an empty id.
  EXPECT_EQ((*system)->get_frontmost_bundle_id(), std::nullopt);
}

TEST(WaylandSystemWithoutADisplay, SaysWhy) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // Copied into a string, since the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = display != nullptr ? display : "";
  ::setenv("WAYLAND_DISPLAY", "vemra-no-such-display", 1);
  auto system = WaylandSystem::create();
  ::setenv("WAYLAND_DISPLAY", saved.c_str(), 1);
  // The variable is put back before the first check, because a failing ASSERT returns at once and
  // would leave the wrong display to the tests that follow.
  ASSERT_FALSE(system.has_value());
  EXPECT_NE(system.error().find("cannot connect to the Wayland display"), std::string::npos) << system.error();
}

// ext-data-control-v1, against the test compositor that offers it alone
// (ext_test_compositor.cpp), with the test client as the other program.
class ExtDataControlTest : public WaylandClipboardTest {
 protected:
  void SetUp() override {
    WaylandClipboardTest::SetUp();
    // Remembered before the variable is changed, so that TearDown can put it back.
    if (const char* display = std::getenv("WAYLAND_DISPLAY")) sway_display_ = display;
    // The process id in the name keeps test runs that happen side by side off each other's socket.
    const std::string socket = "vemra-ext-" + std::to_string(::getpid());
    compositor_ = std::make_unique<Child>(
        std::vector<std::string>{std::string(VEMRA_TEST_BINARY_DIR) + "/ext_test_compositor", socket});
    ASSERT_TRUE(compositor_->started());
    // Waits for the compositor to report before the variable points to it, so that no client tries
    // the socket too early.
    ASSERT_EQ(compositor_->read_line(), "ready");
    // The clients made from here on (the reader, the writer, the test
    // client) connect to it.
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  }

  void TearDown() override {
    ::setenv("WAYLAND_DISPLAY", sway_display_.c_str(), 1);
    // The reader and the writer are locals of the test body and have ended by now, so no client of
    // the test loses its compositor here.
    compositor_.reset();
    WaylandClipboardTest::TearDown();
  }

  std::string sway_display_;
  std::unique_ptr<Child> compositor_;
};

TEST_F(ExtDataControlTest, PrefersTheExtProtocol) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(clipboard->protocol_name(), "ext-data-control-v1");
}

TEST_F(ExtDataControlTest, ReadsTextsImagesAndSecretMarks) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  const std::vector<std::uint8_t> png = sample_png(19, 11);
  const std::string png_file = write_file("ext.png", png);
  struct Case {
    std::vector<std::string> offer;
    // An empty optional means that reading must fail with the given error, which an empty string
    // could not express.
    std::optional<std::string> text;  // nothing: no text to read
    std::string error;
  };
  // STRING is Latin-1, so the single byte 0xe9 has to come out as the two UTF-8 bytes 0xc3 0xa9.
  // The "@" has the client serve the content of the named file in place of the argument itself.
  const std::vector<Case> cases = {
      {{"text/plain;charset=utf-8", "Grüße über ext"}, "Grüße über ext", ""},
      {{"UTF8_STRING", "from an X client"}, "from an X client", ""},
      {{"STRING", "caf\xe9"}, "caf\xc3\xa9", ""},
      {{"text/plain;charset=utf-8", "hunter2", "x-kde-passwordManagerHint", "secret"}, std::nullopt, "secret content"},
      {{"image/png", "@" + png_file}, std::nullopt, "the clipboard holds no text"},
  };
  for (const Case& c : cases) {
    // Taken anew in each round, before the client starts, so the wait cannot be satisfied by the
    // selection of the round before.
    const auto before = clipboard->change_count().value_or(0);
    auto owner = own(c.offer);
    ASSERT_TRUE(wait_for_selection_after(*clipboard, before));
    auto text = clipboard->read_text();
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text.has_value()) << *text;
      EXPECT_EQ(text.error(), c.error);
    }
    // A selection without text is still open to other reads, unlike one whose source timed out:
    // the image must come through after the text was refused.
    if (c.offer.front() == "image/png") {
      auto read = clipboard->read_png();
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->bytes, png);
    }
  }
}

TEST_F(ExtDataControlTest, IgnoresThePrimarySelection) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  const auto before = clipboard->change_count().value_or(0);
  auto owner = own({"text/plain;charset=utf-8", "on the clipboard"});
  ASSERT_TRUE(wait_for_selection_after(*clipboard, before));
  // Both numbers are read after the clipboard's own selection has been seen, so what follows can
  // come from the primary selection alone.
  const auto count = clipboard->change_count();
  const auto wakeups = clipboard->wakeups();

  auto primary = own({"--primary", "text/plain;charset=utf-8", "selected only"});
  // The primary selection's events came (and woke the reader), and changed nothing.
  const auto deadline = Clock::now() + 10s;
  while (clipboard->wakeups() == wakeups && Clock::now() < deadline) clipboard->wait_for_change(100ms);
  // The wake-ups show that something arrived, the count that it was not taken for a new clipboard.
  EXPECT_EQ(clipboard->change_count(), count);
  EXPECT_EQ(clipboard->read_text().value_or(""), "on the clipboard");
}

TEST_F(ExtDataControlTest, ACompositorThatLeavesGivesClearErrorsAndNoBusyWait) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  auto writer = WaylandClipboardWriter::open();
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE((*writer)->write_text("before it left").has_value());
  // Makes sure that the reader and the writer both worked and that the reader has seen a text
  // before the connection is cut.
  ASSERT_TRUE(text_when(*clipboard, "before it left").has_value());

  compositor_.reset();  // stopped by its PID
  // The wait sees the connection close, then sleeps until its time is up.
  clipboard->wait_for_change(300ms);
  const auto wakeups = clipboard->wakeups();
  // A closed connection stays readable for poll, so a wait that kept watching it would return at
  // once again and again. One wake-up is allowed, for the end of the wait.
  clipboard->wait_for_change(300ms);
  EXPECT_LE(clipboard->wakeups(), wakeups + 1);
  const auto text = clipboard->read_text();
  ASSERT_FALSE(text.has_value());
  // The text read earlier is not handed out again: after the loss a read has to say that the
  // connection is gone.
  EXPECT_EQ(text.error(), "the connection to the Wayland compositor was lost");
  // The writer has a connection of its own and must notice the loss as well, with the same words
  // as the reader.
  const auto written = (*writer)->write_text("after");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "the connection to the Wayland compositor was lost");
}

TEST_F(ExtDataControlTest, WriterToReaderByteForByte) {
  auto clipboard = open();
  ASSERT_TRUE(clipboard);
  auto writer = WaylandClipboardWriter::open();
  ASSERT_TRUE(writer.has_value()) << writer.error();

  ASSERT_TRUE((*writer)->write_text("written over ext").has_value());
  auto text = text_when(*clipboard, "written over ext");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "written over ext");

  // Read after the text has been seen, so the next change the reader counts is the image.
  const auto before = clipboard->change_count().value_or(0);
  const std::vector<std::uint8_t> png = sample_png(50, 30);
  RgbaImage image = vemra::decode_png_to_rgba(png).value();
  image.png = png;
  ASSERT_TRUE((*writer)->write_image(image).has_value());
  ASSERT_TRUE(wait_for_selection_after(*clipboard, before));
  auto read = clipboard->read_png();
  ASSERT_TRUE(read.has_value()) << read.error();
  // Through both ends the file stays as it was: neither the writer nor the reader may encode the
  // picture again.
  EXPECT_EQ(read->bytes, png);

  // Another program's selection replaces it.
  auto owner = own({"text/plain;charset=utf-8", "someone else"});
  // The loss is reported by the compositor some time after the other client is ready, hence the
  // bounded polling.
  const auto deadline = Clock::now() + 10s;
  while ((*writer)->owns_selection() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE((*writer)->owns_selection());
}

}  // namespace
}  // namespace vemra::platform::wayland
