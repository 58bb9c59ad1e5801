// The watcher thread and the commands on the main thread share the store,
// the pause flag and the clipboard. This drives both at once for a few
// seconds; run it under ThreadSanitizer (-DVEMRA_TSAN=ON) to check the
// sharing.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "command_fixture.h"
#include "core/app/host_page_events.h"
#include "core/clipboard/watcher.h"

namespace vemra {
namespace {

using Json = nlohmann::json;

class Concurrency : public testing::CommandTest {};

TEST_F(Concurrency, WatcherPassesAndCommandsRunTogether) {
  ASSERT_TRUE(store_.db().set_setting("max_items", "50"));
  std::atomic<bool> stop{false};
  std::atomic<long> passes{0};

  std::thread watcher_thread([&] {
    auto clipboard = system_.open_clipboard_reader();
    if (!clipboard) return;
    HostPageEvents page(host_);
    ClipboardWatcher watcher(page, system_, store_.shared(), state_.is_paused, std::move(*clipboard));
    std::mt19937 random(1);
    platform::RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
    while (!stop.load()) {
      // The user copies something now and then.
      switch (random() % 4) {
        case 0:
          system_.set_text("copied " + std::to_string(random() % 80));
          break;
        case 1:
          image.pixels[random() % image.pixels.size()] = static_cast<std::uint8_t>(random());
          system_.set_image(image);
          break;
        default:
          break;
      }
      watcher.run_pass();
      ++passes;
    }
  });

  std::mt19937 random(2);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  long calls = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto list = call("get_clipboard_items", {{"limit", 20}});
    ASSERT_TRUE(list) << list.error();
    const std::int64_t id = list->empty() ? 1 : (*list)[random() % list->size()]["id"].get<std::int64_t>();
    platform::CommandResult result;
    switch (random() % 9) {
      case 0:
        result = call("paste_item", {{"id", id}});
        break;
      case 1:
        result = call("update_item_text", {{"id", id}, {"text", "edited " + std::to_string(random() % 50)}});
        break;
      case 2:
        result = call("delete_item", {{"id", id}});
        break;
      case 3:
        result = call("get_item_image", {{"id", id}});
        break;
      case 4:
        result = call("toggle_pause");
        break;
      case 5:
        result = call("set_setting", {{"key", "is_paused"}, {"value", "false"}});
        break;
      case 6:
        result = call("set_setting", {{"key", "max_items"}, {"value", std::to_string(10 + random() % 90)}});
        break;
      case 7:
        result = call("restore_previous_app");
        break;
      default:
        if (random() % 20 == 0)
          result = call("clear_history");
        else
          result = call("get_setting", {{"key", "is_paused"}});
    }
    // Entries may vanish between the list and the call; nothing else fails.
    if (!result) {
      EXPECT_TRUE(result.error() == "Item not found" || result.error() == "Item no longer exists") << result.error();
    }
    ++calls;
  }
  stop = true;
  watcher_thread.join();
  EXPECT_GT(passes.load(), 0);
  EXPECT_GT(calls, 0);
  std::printf("[ figures  ] %ld watcher passes and %ld command calls in 3 s\n", passes.load(), calls);

  // The store is still whole.
  auto all = store_.db().get_recent_without_blobs(-1);
  ASSERT_TRUE(all) << all.error();
}

}  // namespace
}  // namespace vemra
