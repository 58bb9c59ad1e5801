// The fake backend is what the core's tests stand on: these check the
// behaviour they rely on.
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vemra::platform::fake {
namespace {

TEST(FakeHost, CloseRequestCanBePreventedOtherwiseTheLabelIsFreedAtOnce) {
  FakeHost host;
  std::vector<std::string> asked;
  host.set_close_request_handler([&](Window& window, CloseRequest& request) {
    asked.push_back(window.label());
    if (window.label() == "main") request.prevent_close = true;
  });
  auto main = host.add_window("main");
  ASSERT_TRUE(main->close());
  EXPECT_FALSE(main->destroyed());
  EXPECT_EQ(host.get_window("main"), main);

  auto preview = host.create_window({"preview", "https://example.com/", "Preview", 800, 600});
  ASSERT_TRUE(preview);
  EXPECT_TRUE((*preview)->is_visible().value_or(false));
  EXPECT_FALSE(host.create_window({"preview", "https://example.org/", "Preview", 800, 600}));
  ASSERT_TRUE((*preview)->close());
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "preview"}));
  EXPECT_EQ(host.get_window("preview"), nullptr);
  EXPECT_FALSE((*preview)->show());
  // The label is free again.
  auto again = host.create_window({"preview", "https://example.org/", "Preview", 800, 600});
  ASSERT_TRUE(again);
  EXPECT_EQ(host.created_windows().size(), 2u);
  EXPECT_EQ(host.created_windows()[1].url, "https://example.org/");
}

TEST(FakeHost, EmitFromManyThreadsKeepsEveryEvent) {
  FakeHost host;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&host] {
      for (int i = 0; i < 250; ++i) (void)host.emit("clipboard-changed", "null");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(host.events().size(), 1000u);
  host.fail_emit("no page");
  EXPECT_FALSE(host.emit("x", "null"));
  EXPECT_EQ(host.events().size(), 1000u);
}

TEST(FakeHost, RunOnMainQueuesUntilDrainedOrRunsInline) {
  FakeHost host;
  std::vector<int> ran;
  host.run_on_main([&] {
    ran.push_back(1);
    host.run_on_main([&] { ran.push_back(2); });
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(host.run_pending(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  host.set_run_inline(true);
  host.run_on_main([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(FakeRegistrar, MeansCtrlByCmdOrCtrlAndRefusesWhatItIsTold) {
  FakeHost host;
  FakeRegistrar& registrar = host.registrar();
  EXPECT_EQ(registrar.cmd_or_ctrl(), kModControl);
  const Hotkey hotkey{kModControl | kModShift, "V"};
  const Hotkey taken{kModControl | kModAlt, "K"};
  const Hotkey missing{kModSuper, "F5"};
  registrar.refuse(taken, "taken");
  registrar.refuse(missing, HotkeyRefusal{HotkeyRefusal::Reason::not_on_keyboard, {}});
  auto refused = registrar.register_hotkey(taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (HotkeyRefusal{HotkeyRefusal::Reason::other, "taken"}));
  auto not_there = registrar.register_hotkey(missing);
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error().reason, HotkeyRefusal::Reason::not_on_keyboard);
  EXPECT_TRUE(registrar.register_hotkey(hotkey));
  EXPECT_FALSE(registrar.register_hotkey(hotkey));  // already registered
  EXPECT_TRUE(registrar.unregister_all());
  EXPECT_EQ(registrar.log(),
            (std::vector<std::string>{"register-failed Ctrl+Alt+K", "register-failed Super+F5", "register Ctrl+Shift+V",
                                      "register-failed Ctrl+Shift+V", "unregister-all"}));
  std::vector<HotkeyState> seen;
  EXPECT_FALSE(registrar.press(hotkey));  // no handler yet
  registrar.set_handler([&](const Hotkey&, HotkeyState state) { seen.push_back(state); });
  registrar.press(hotkey);
  registrar.release(hotkey);
  EXPECT_EQ(seen, (std::vector<HotkeyState>{HotkeyState::pressed, HotkeyState::released}));
}

TEST(FakeSystem, ClipboardIsOneBoardThatWritesReplace) {
  FakeSystem system;
  auto clipboard = system.open_clipboard_reader();
  ASSERT_TRUE(clipboard);
  EXPECT_FALSE((*clipboard)->read_text());
  system.set_text("hello");
  system.set_image(RgbaImage{1, 1, {1, 2, 3, 4}});
  EXPECT_EQ((*clipboard)->read_text().value_or(""), "hello");
  EXPECT_EQ((*clipboard)->read_image()->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_TRUE(system.clipboard_writer().write_text("pasted"));
  EXPECT_EQ(system.text(), "pasted");
  EXPECT_FALSE(system.image().has_value());
  system.fail_writes("locked");
  EXPECT_EQ(system.clipboard_writer().write_text("x").error(), "locked");
  EXPECT_EQ(system.text(), "pasted");
  const ClipboardCounts counts = system.counts();
  EXPECT_EQ(counts.text_reads, 2u);
  EXPECT_EQ(counts.image_reads, 1u);
  EXPECT_EQ(counts.text_writes, 2u);
  system.fail_open("no display");
  EXPECT_EQ(system.open_clipboard_reader().error(), "no display");
}

TEST(FakeSystem, ActivationPicksTheFirstExactMatch) {
  FakeSystem system;
  system.set_running_apps({{"com.example.a", "first"}, {std::nullopt, "no id"}, {"com.example.a", "second"}});
  system.set_frontmost_index(1);
  EXPECT_EQ(system.get_frontmost_bundle_id(), std::nullopt);
  system.activate_app_by_bundle_id_safe("com.example.A");
  EXPECT_EQ(system.frontmost_index(), 1u);
  system.activate_app_by_bundle_id_safe("com.example.a");
  EXPECT_EQ(system.frontmost_index(), 0u);
  EXPECT_EQ(system.get_frontmost_bundle_id(), "com.example.a");
  EXPECT_EQ(system.activations(), (std::vector<std::string>{"com.example.a"}));
  EXPECT_EQ(system.activation_requests(), (std::vector<std::string>{"com.example.A", "com.example.a"}));
}

}  // namespace
}  // namespace vemra::platform::fake
