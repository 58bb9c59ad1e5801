// The core's clipboard watcher over the Wayland clipboard, with real
// clients copying (wl-copy, the test client) and a real store: what a user
// copies is recorded once, a secret is recorded nowhere.

#include "core/clipboard/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/png_codec.h"
#include "core/clipboard/temp_store.h"
#include "platform/linux/desktop_test_support.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/system.h"
#include "platform/wayland/test_window.h"

namespace vemra {
namespace {

using namespace std::chrono_literals;
using test::Child;
using Clock = std::chrono::steady_clock;

class CountingPage : public PageEvents {
 public:
  void emit(std::string_view /*event*/, std::string_view /*payload_json*/) override {
    std::lock_guard lock(mutex_);
    ++events_;
  }
  int events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  int events_ = 0;
};

class WaylandWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "no Wayland display";
    auto system = platform::wayland::WaylandSystem::create();
    ASSERT_TRUE(system.has_value()) << system.error();
    system_ = std::move(*system);
    auto reader = system_->open_clipboard_reader();
    ASSERT_TRUE(reader.has_value()) << reader.error();
    watcher_ = std::make_unique<ClipboardWatcher>(page_, *system_, store_.shared(), paused_, std::move(*reader));
    auto observer = platform::wayland::WaylandClipboard::open();
    ASSERT_TRUE(observer.has_value()) << observer.error();
    observer_ = std::move(*observer);
    watcher_->run_pass();  // the clipboard as it was: sway starts with none
  }

  // Starts `copy` (another program setting the clipboard) and lets the
  // watcher do what its thread does for it: wait for the change, then make
  // a pass. The test's own reader tells when the compositor has the new
  // selection, so that no copy is made before the watcher has seen the
  // previous one.
  template <typename Copy>
  auto after_one_pass(Copy copy) {
    const auto before = observer_->change_count();
    auto child = copy();
    const auto deadline = Clock::now() + 10s;
    while (observer_->change_count() == before && Clock::now() < deadline) observer_->wait_for_change(1s);
    EXPECT_NE(observer_->change_count(), before) << "the copy did not reach the compositor";
    watcher_->wait_for_change(10s);
    watcher_->run_pass();
    return child;
  }

  std::unique_ptr<Child> copy_file(const std::string& bytes, const std::string& type = "") {
    const auto path = store_.dir() / ("copy-" + std::to_string(++files_));
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command =
        type.empty() ? "exec wl-copy --foreground < \"$1\"" : "exec wl-copy --foreground --type \"$2\" < \"$1\"";
    auto child = std::make_unique<Child>(std::vector<std::string>{"sh", "-c", command, "sh", path.string(), type});
    EXPECT_TRUE(child->started());
    return child;
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& item : store_.items()) {
      if (item.content_type == ContentType::text) out.push_back(item.content_text.value_or(""));
    }
    return out;
  }

  testing::TempStore store_;
  CountingPage page_;
  std::unique_ptr<platform::wayland::WaylandSystem> system_;
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<ClipboardWatcher> watcher_;
  std::unique_ptr<platform::wayland::WaylandClipboard> observer_;
  int files_ = 0;
};

TEST_F(WaylandWatcherTest, RecordsCopiesOnceAndSecretsNowhere) {
  EXPECT_EQ(watcher_->idle_wait(), kWaitForChangeOnly);  // woken by changes only
  ASSERT_TRUE(store_.items().empty());

  auto first = after_one_pass([&] { return copy_file("copied on Wayland"); });
  EXPECT_EQ(texts(), std::vector<std::string>{"copied on Wayland"});

  auto secret = after_one_pass([&] {
    auto owner = std::make_unique<Child>(
        std::vector<std::string>{std::string(VEMRA_TEST_BINARY_DIR) + "/wayland_test_client", "own",
                                 "text/plain;charset=utf-8", "hunter2", "x-kde-passwordManagerHint", "secret"});
    EXPECT_EQ(owner->read_line(), "ready");
    return owner;
  });
  EXPECT_EQ(texts(), std::vector<std::string>{"copied on Wayland"}) << "the secret was recorded";

  // Copied again by another program after the secret: the same text is not
  // a second entry.
  auto again = after_one_pass([&] { return copy_file("copied on Wayland"); });
  EXPECT_EQ(store_.items().size(), 1u);

  const std::vector<std::uint8_t> pixels(std::size_t{16} * 8 * 4, 200);
  const auto png = vemra::encode_png_rgba(16, 8, pixels).value();
  auto picture = after_one_pass([&] { return copy_file(std::string(png.begin(), png.end()), "image/png"); });
  const auto items = store_.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].content_type, ContentType::image);
  EXPECT_EQ(texts(), std::vector<std::string>{"copied on Wayland"});
}

TEST_F(WaylandWatcherTest, TheWindowInFrontIsTheSourceAndAnIgnoredOneIsNotRecorded) {
  platform::wayland::ForeignToplevels* toplevels = system_->toplevels();
  ASSERT_NE(toplevels, nullptr) << system_->front_app_note();
  ASSERT_TRUE(store_.db().set_setting("ignored_apps", R"(["org.example.Vault"])"));

  // Each copy is made while the window of `app_id` is in front.
  struct Case {
    std::string app_id;
    std::string text;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"org.example.Editor", "from the editor", true},
      {"org.example.Vault", "from the ignored vault", false},
      {"org.example.Terminal", "from the terminal", true},
  };
  std::vector<std::unique_ptr<Child>> running;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_id);
    running.push_back(platform::wayland::test::open_window(*toplevels, c.app_id, c.app_id + " window"));
    running.push_back(after_one_pass([&] { return copy_file(c.text); }));
    std::optional<std::string> source;
    bool found = false;
    for (const auto& item : store_.items()) {
      if (item.content_text == c.text) {
        found = true;
        source = item.source_app;
      }
    }
    EXPECT_EQ(found, c.recorded);
    if (c.recorded) {
      EXPECT_EQ(source, c.app_id);
    }
  }
}

}  // namespace
}  // namespace vemra
