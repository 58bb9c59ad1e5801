#include "core/clipboard/watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/png_codec.h"
#include "base/sha256.h"
#include "core/clipboard/temp_store.h"
#include "core/clipboard/thumbnail.h"
#include "platform/fake/fake_system.h"
#include "support/held_write_lock.h"

namespace vemra {
namespace {

using platform::RgbaImage;
using platform::fake::FakeSystem;

// The page as the watcher sees it: the events it hears, in order. While
// "closed" it hears nothing, as when no page is open. Any thread.
class RecordingPage : public PageEvents {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };

  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    if (!closed_) events_.push_back({std::string(event), std::string(payload_json)});
  }

  void set_closed(bool closed) {
    std::lock_guard lock(mutex_);
    closed_ = closed;
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  bool closed_ = false;
};

RgbaImage make_image(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(seed + (i % 4 == 3 ? 255 : i / 4 % 251));
  }
  return image;
}

// Every case runs twice: against a clipboard that cannot tell whether it
// changed (the watcher reads it on every pass) and against one that
// reports a change count (the watcher skips passes while nothing changed).
class WatcherTest : public ::testing::TestWithParam<bool> {
 protected:
  WatcherTest() {
    system_.set_running_apps({{"org.gnome.TextEditor", "Text Editor"}, {"com.vemra.app", "Vemra"}});
    system_.set_frontmost("org.gnome.TextEditor");
    system_.set_reports_change_count(GetParam());
    auto clipboard = system_.open_clipboard_reader();
    EXPECT_TRUE(clipboard);
    watcher_.emplace(page_, system_, store_.shared(), paused_, std::move(*clipboard), [this] { return now_; });
  }

  // One pass, one second after the previous one.
  void pass() {
    ++now_;
    watcher_->run_pass();
  }

  std::size_t changed_events() const {
    std::size_t n = 0;
    for (const auto& e : page_.events()) {
      EXPECT_EQ(e.name, "clipboard-changed");
      // A stored copy: new content, or content copied again.
      const auto change = nlohmann::json::parse(e.payload_json);
      EXPECT_TRUE(change["kind"] == "added" || change["kind"] == "moved") << e.payload_json;
      ++n;
    }
    return n;
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& item : store_.items()) out.push_back(item.content_text.value_or("<null>"));
    return out;
  }

  testing::TempStore store_;
  RecordingPage page_;
  FakeSystem system_;
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::int64_t now_ = 1'700'000'000;
  std::optional<ClipboardWatcher> watcher_;
};

TEST_P(WatcherTest, NewTextIsRecordedOnceWithItsSource) {
  system_.set_text("héllo wörld");
  pass();
  auto items = store_.items();
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  EXPECT_EQ(item.content_type, ContentType::text);
  EXPECT_EQ(item.content_text, "héllo wörld");
  EXPECT_EQ(item.source_app, "org.gnome.TextEditor");
  EXPECT_EQ(item.hash, sha256_hex(std::string_view("héllo wörld")));
  EXPECT_EQ(item.byte_size, 13);  // UTF-8 bytes, not characters
  EXPECT_EQ(item.created_at, now_);
  EXPECT_EQ(changed_events(), 1u);

  // The same text again, whether untouched or copied anew, changes nothing.
  pass();
  system_.set_text("héllo wörld");
  pass();
  items = store_.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].created_at, now_ - 2);
  EXPECT_EQ(changed_events(), 1u);
}

TEST_P(WatcherTest, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
  system_.set_running_apps(
      {{"bad\xff"
        "app",
        "odd"}});
  system_.set_frontmost_index(0);
  system_.set_text("caf\xe9 menu");  // Latin-1, as a careless program might offer it
  pass();
  auto items = store_.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].content_text, "caf\uFFFD menu");
  EXPECT_EQ(items[0].hash, sha256_hex(std::string_view("caf\uFFFD menu")));
  EXPECT_EQ(items[0].byte_size, 11);
  EXPECT_EQ(items[0].source_app, "bad\uFFFDapp");
  EXPECT_NO_THROW((void)to_json(items[0]).dump());
  pass();  // unchanged: not taken up again
  EXPECT_EQ(changed_events(), 1u);
}

TEST_P(WatcherTest, NoFrontApplicationGivesNoSource) {
  system_.set_frontmost_index(std::nullopt);
  system_.set_text("x");
  pass();
  ASSERT_EQ(store_.items().size(), 1u);
  EXPECT_EQ(store_.items()[0].source_app, std::nullopt);
}

TEST_P(WatcherTest, CopyingABAKeepsTwoRowsWithANewest) {
  for (const char* text : {"A", "B", "A"}) {
    system_.set_text(text);
    pass();
  }
  EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(store_.items()[0].created_at, now_);
  EXPECT_EQ(changed_events(), 3u);
}

TEST_P(WatcherTest, EmptyTextIsNeverRecordedAndAnImageBesideItIs) {
  system_.set_text("");
  pass();
  EXPECT_TRUE(store_.items().empty());
  system_.set_image(make_image(8, 6, 1));
  system_.set_text("");
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"8x6"}));
}

TEST_P(WatcherTest, ImageEntryHoldsItsPngAndSize) {
  const auto image = make_image(800, 600, 7);
  system_.set_image(image);
  pass();
  auto items = store_.items();
  ASSERT_EQ(items.size(), 1u);
  auto full = store_.db().get_by_id(items[0].id);
  ASSERT_TRUE(full && *full);
  const ClipboardItem& item = **full;
  EXPECT_EQ(item.content_type, ContentType::image);
  EXPECT_EQ(item.content_text, "800x600");
  ASSERT_TRUE(item.content_blob);
  EXPECT_EQ(item.byte_size, static_cast<std::int64_t>(item.content_blob->size()));
  EXPECT_NE(item.byte_size, 800 * 600 * 4);
  EXPECT_EQ(item.hash, sha256_hex(std::span<const std::uint8_t>(*item.content_blob)));
  EXPECT_EQ(item.source_app, "org.gnome.TextEditor");
  auto decoded = decode_png_to_rgba(*item.content_blob);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, image.pixels);
  EXPECT_EQ(changed_events(), 1u);
  // Its card's thumbnail was made from the same pixels and stored with it.
  auto thumbnail = store_.db().get_thumbnail(item.id);
  ASSERT_TRUE(thumbnail && *thumbnail);
  EXPECT_EQ((*thumbnail)->width, 480);
  EXPECT_EQ((*thumbnail)->height, 360);
  auto small = decode_png_to_rgba((*thumbnail)->png);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 480u);

  // Unchanged image: nothing more.
  pass();
  pass();
  EXPECT_EQ(changed_events(), 1u);
}

// An owner that offers a PNG has it stored byte for byte, without the
// image being read decoded (no second encoding, no 33 MB of pixels for a
// screenshot); one that is barely compressed (more than half the raw
// pixels) is read decoded and encoded again. Either way the entry decodes
// to the clipboard's pixels and has its thumbnail.
TEST_P(WatcherTest, AnOwnersPngIsKeptUnlessItIsBarelyCompressed) {
  auto image = make_image(64, 32, 11);
  // Level 9 is not what the watcher makes; level 0 is over half the pixels.
  ASSERT_NE(*encode_png_rgba(64, 32, image.pixels, PngSettings{.compression_level = 9}),
            *encode_png_rgba(64, 32, image.pixels));
  ASSERT_GT(encode_png_rgba(64, 32, image.pixels, PngSettings{.compression_level = 0})->size(),
            image.pixels.size() / 2);

  struct Case {
    const char* name;
    bool kept;
  };
  const std::vector<Case> cases = {{"compressed", true}, {"barely compressed", false}};
  std::uint8_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image = make_image(64, 32, ++seed);
    auto offered = c.kept ? encode_png_rgba(64, 32, image.pixels, PngSettings{.compression_level = 9})
                          : encode_png_rgba(64, 32, image.pixels, PngSettings{.compression_level = 0});
    image.png = *offered;
    system_.set_image(image);
    system_.reset_counts();
    pass();
    EXPECT_EQ(system_.counts().image_reads, c.kept ? 0u : 1u);
    auto full = store_.db().get_by_id(store_.items().front().id);
    ASSERT_TRUE(full && *full);
    const std::vector<std::uint8_t>& blob = *(*full)->content_blob;
    EXPECT_EQ(blob == *offered, c.kept);
    EXPECT_EQ((*full)->hash, sha256_hex(std::span<const std::uint8_t>(blob)));
    EXPECT_EQ(decode_png_to_rgba(blob)->pixels, image.pixels);
    auto thumbnail = store_.db().get_thumbnail((*full)->id);
    ASSERT_TRUE(thumbnail && *thumbnail);
    EXPECT_EQ((*thumbnail)->png, make_thumbnail(64, 32, image.pixels)->png);
  }
}

// Once a pass is done, the reader keeps nothing of what it read: an image
// stored a minute ago must not stay in memory, decoded, for as long as it
// is on the clipboard or until the next image replaces it.
TEST_P(WatcherTest, TheReaderLetsGoOfWhatAPassRead) {
  auto with_png = make_image(64, 32, 5);
  with_png.png = *encode_png_rgba(64, 32, with_png.pixels);
  struct Case {
    const char* name;
    std::function<void()> put;
  };
  const std::vector<Case> cases = {
      {"a text", [&] { system_.set_text("a text"); }},
      {"an image with its PNG", [&] { system_.set_image(with_png); }},
      {"an image without one", [&] { system_.set_image(make_image(64, 32, 6)); }},
      {"a text that replaced the image",
       [&] {
         system_.clear_board();
         system_.set_text("after the image");
       }},
      {"nothing new", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.put();
    pass();
    EXPECT_EQ(system_.counts().reads_not_released, 0u);
  }
  EXPECT_EQ(texts().front(), "after the image");
}

TEST_P(WatcherTest, ImageWithTooFewPixelBytesIsSkipped) {
  auto short_image = make_image(10, 10, 3);
  short_image.pixels.pop_back();
  system_.set_image(short_image);
  pass();
  // Sizes whose byte count overflows 64 bits, or is zero.
  system_.set_image(RgbaImage{0xFFFFFFFFu, 0xFFFFFFFFu, std::vector<std::uint8_t>(64)});
  pass();
  system_.set_image(RgbaImage{0, 5, {}});
  pass();
  EXPECT_TRUE(store_.items().empty());
  EXPECT_EQ(changed_events(), 0u);

  // Extra bytes beyond the size are ignored: only the first W×H×4 count.
  auto long_image = make_image(10, 10, 3);
  long_image.pixels.resize(long_image.pixels.size() + 100, 0xEE);
  system_.set_image(long_image);
  pass();
  auto items = store_.items();
  ASSERT_EQ(items.size(), 1u);
  auto full = *store_.db().get_by_id(items[0].id);
  EXPECT_EQ(decode_png_to_rgba(*full->content_blob)->pixels, make_image(10, 10, 3).pixels);
}

TEST_P(WatcherTest, TextAndImageTogetherAreTakenUpOnceEach) {
  system_.set_text("caption");
  system_.set_image(make_image(20, 10, 9));
  for (int i = 0; i < 6; ++i) pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"20x10", "caption"}));
  EXPECT_EQ(changed_events(), 2u);
}

TEST_P(WatcherTest, ContentComingBackAfterTheOtherKindIsTakenUpAgain) {
  system_.set_text("T");
  pass();
  system_.clear_board();
  system_.set_image(make_image(4, 4, 1));
  pass();
  system_.clear_board();
  system_.set_text("T");
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"T", "4x4"}));
  system_.clear_board();
  system_.set_image(make_image(4, 4, 1));
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"4x4", "T"}));
  EXPECT_EQ(changed_events(), 4u);
}

TEST_P(WatcherTest, ContentFromAnIgnoredAppIsSkippedUntilItChanges) {
  ASSERT_TRUE(store_.db().set_setting("ignored_apps", R"(["com.example.secret"])"));
  for (const char* app : {"com.bitwarden.desktop", "KeePassXC", "com.example.secret"}) {
    system_.set_frontmost(app);
    system_.set_text(std::string("password from ") + app);
    pass();
    // The same content is not looked at again once another app is in front.
    system_.set_frontmost("org.gnome.TextEditor");
    pass();
  }
  system_.set_frontmost("com.bitwarden.desktop");
  system_.clear_board();
  system_.set_image(make_image(5, 5, 2));
  pass();
  system_.set_frontmost("org.gnome.TextEditor");
  pass();
  EXPECT_TRUE(store_.items().empty());
  EXPECT_EQ(changed_events(), 0u);

  system_.set_text("public");
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"public"}));
}

TEST_P(WatcherTest, PauseReadsNothingAndResumeTakesUpWhatIsThere) {
  system_.set_text("before");
  pass();
  paused_->store(true);
  system_.reset_counts();
  const auto queries = system_.frontmost_queries();
  system_.set_text("copied during pause");
  pass();
  system_.set_text("replaced during pause");
  pass();
  EXPECT_EQ(system_.counts().text_reads, 0u);
  EXPECT_EQ(system_.counts().image_reads, 0u);
  EXPECT_EQ(system_.frontmost_queries(), queries);
  EXPECT_EQ(texts(), (std::vector<std::string>{"before"}));

  paused_->store(false);
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"replaced during pause", "before"}));

  // Resuming with content already recorded moves it to the top.
  paused_->store(true);
  system_.set_text("before");
  pass();
  paused_->store(false);
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"before", "replaced during pause"}));
  // And resuming with the same content as the last one seen records it again.
  paused_->store(true);
  pass();
  paused_->store(false);
  pass();
  EXPECT_EQ(store_.items()[0].created_at, now_);
  EXPECT_EQ(changed_events(), 4u);
}

TEST_P(WatcherTest, ResumeWithAnUnchangedImageRecordsItAgain) {
  system_.set_image(make_image(30, 20, 4));
  pass();
  const auto first = store_.items();
  paused_->store(true);
  pass();
  paused_->store(false);
  pass();
  const auto after = store_.items();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, first[0].id);
  EXPECT_EQ(after[0].hash, first[0].hash);
  EXPECT_EQ(after[0].created_at, now_);
  EXPECT_EQ(changed_events(), 2u);
}

TEST_P(WatcherTest, PastedBackTextMovesToTheTop) {
  for (const char* text : {"first", "second"}) {
    system_.set_text(text);
    pass();
  }
  // What paste_item does: write the entry's text through the clipboard writer.
  ASSERT_TRUE(system_.clipboard_writer().write_text("first"));
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(changed_events(), 3u);
}

TEST_P(WatcherTest, OwnWindowInFrontIsRecordedWithOwnIdentifier) {
  system_.set_frontmost("com.vemra.app");
  system_.set_text("from the popup");
  pass();
  ASSERT_EQ(store_.items().size(), 1u);
  EXPECT_EQ(store_.items()[0].source_app, "com.vemra.app");
}

TEST_P(WatcherTest, FailedReadsAndEmitsAreHarmless) {
  system_.set_text("x");
  system_.fail_reads("clipboard busy");
  pass();
  EXPECT_TRUE(store_.items().empty());
  system_.fail_reads(std::nullopt);
  page_.set_closed(true);
  pass();
  EXPECT_EQ(texts(), (std::vector<std::string>{"x"}));
}

// A copy made while the store refuses writes (another program holds its
// write lock) is not lost: it is tried again a second later and recorded
// once the store takes writes again, with one message for the failure and
// one for the recovery.
TEST_P(WatcherTest, ContentTheStoreRefusedIsRecordedWhenTheStoreRecovers) {
  struct Case {
    const char* name;
    std::function<void()> copy;
    std::string stored_text;
  };
  const std::vector<Case> cases = {
      {"text", [this] { system_.set_text("copied while locked"); }, "copied while locked"},
      {"image",
       [this] {
         system_.set_text(std::nullopt);
         system_.set_image(make_image(8, 6, 3));
       },
       "8x6"},
  };
  store_.db().set_write_wait(std::chrono::milliseconds(20));
  // The retry is timed by this clock, which moves only when the test says.
  auto steady_now = std::chrono::steady_clock::now();
  watcher_->set_steady_clock([&steady_now] { return steady_now; });
  std::size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = store_.items().size();
    ::testing::internal::CaptureStderr();
    {
      testing::HeldWriteLock held(store_.dir() / "vemra.db");
      c.copy();
      pass();
      EXPECT_TRUE(watcher_->store_failing());
      EXPECT_LE(watcher_->next_wait(std::chrono::milliseconds(500)), std::chrono::milliseconds(500));
      pass();  // too soon for another try; still locked anyway
    }
    EXPECT_EQ(store_.items().size(), before);
    EXPECT_EQ(changed_events(), events);
    // Once the lock is gone, the pass after the retry interval records it.
    pass();
    EXPECT_EQ(store_.items().size(), before) << "tried again before a second had passed";
    EXPECT_EQ(watcher_->next_wait(std::chrono::seconds(2)), kStoreRetryInterval);
    steady_now += kStoreRetryInterval;
    EXPECT_EQ(watcher_->next_wait(std::chrono::seconds(2)), std::chrono::milliseconds(0));
    pass();
    const std::string messages = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(store_.items().size(), before + 1);
    EXPECT_EQ(store_.items().front().content_text, c.stored_text);
    EXPECT_EQ(changed_events(), ++events);
    EXPECT_FALSE(watcher_->store_failing());
    EXPECT_NE(messages.find("could not record a clipboard entry: " + std::string(Database::kStoreBusyMessage)),
              std::string::npos)
        << messages;
    // The message names the store.
    EXPECT_NE(messages.find("(history store " + (store_.dir() / "vemra.db").string() + ")"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("recording works again"), std::string::npos) << messages;
    // Recorded once: later passes leave it alone.
    pass();
    pass();
    EXPECT_EQ(store_.items().size(), before + 1);
  }
}

TEST_P(WatcherTest, UnchangedClipboardIsReadAgainOnlyWhenTheBackendCannotTell) {
  system_.set_text("caption");
  system_.set_image(make_image(20, 10, 9));
  for (int i = 0; i < 3; ++i) pass();  // text, then image, then a settled pass
  system_.reset_counts();
  for (int i = 0; i < 10; ++i) pass();
  const auto counts = system_.counts();
  if (GetParam()) {
    EXPECT_EQ(counts.text_reads + counts.image_reads, 0u);
  } else {
    EXPECT_EQ(counts.text_reads, 10u);
    EXPECT_EQ(counts.image_reads, 10u);
  }
  // A change is seen at once either way.
  system_.set_text("new caption");
  pass();
  EXPECT_EQ(texts().front(), "new caption");
  EXPECT_EQ(changed_events(), 3u);
}

INSTANTIATE_TEST_SUITE_P(ChangeCount, WatcherTest, ::testing::Bool(),
                         [](const auto& test_case) { return test_case.param ? "Reported" : "Unknown"; });

// The watcher thread is never joined, so everything it uses lives for the
// process: allocated once and kept reachable from a global root, so the
// leak checker does not count it.
struct ProcessLifetime {
  testing::TempStore store;
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  FakeSystem system;
};

ProcessLifetime* for_the_process() {
  static ProcessLifetime* kept[8] = {};
  static int count = 0;
  ProcessLifetime*& slot = kept[count++ % 8];
  slot = new ProcessLifetime();
  return slot;
}

TEST(StartWatcher, RecordsOnItsOwnThread) {
  auto* rig = for_the_process();
  auto* store = &rig->store;
  RecordingPage* page = rig->page.get();
  auto* system = &rig->system;
  system->set_wait_sleeps(true);
  system->set_text("from the thread");
  auto paused = std::make_shared<std::atomic<bool>>(false);
  start_watcher(rig->page, *system, store->shared(), paused);
  for (int i = 0; i < 100 && page->events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Park the thread: a paused pass touches nothing but the flag, so the
  // process can end while the thread still runs (OpenSSL frees its tables
  // at exit).
  paused->store(true);
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(store->items().at(0).content_text, "from the thread");
  // A deliberate pause of more than one watch interval, for the thread to
  // come to a paused pass (nothing outside it shows when it has).
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

TEST(StartWatcher, ClipboardThatCannotBeOpenedEndsTheThreadWithAMessage) {
  auto* rig = for_the_process();
  auto* store = &rig->store;
  RecordingPage* page = rig->page.get();
  auto* system = &rig->system;
  system->fail_open("no display");
  system->set_text("never read");
  ::testing::internal::CaptureStderr();
  start_watcher(rig->page, *system, store->shared(), std::make_shared<std::atomic<bool>>(false));
  for (int i = 0; i < 100 && system->counts().opens == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A deliberate pause: the message follows the failed opening, and nothing
  // may be read after it (the captured stream cannot be looked at before
  // the capture ends).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(system->counts().opens, 1u);
  EXPECT_EQ(system->counts().text_reads, 0u);
  EXPECT_NE(err.find("Failed to access clipboard"), std::string::npos) << err;
  EXPECT_TRUE(page->events().empty());
}

}  // namespace
}  // namespace vemra
