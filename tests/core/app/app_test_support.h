#pragma once

// A running application in miniature: a real store in a temporary
// directory, the shared state, the fake desktop with the popup window
// "main", and a few applications to switch between.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/app/app_state.h"
#include "core/db/database.h"
#include "platform/fake/fake_host.h"
#include "platform/fake/fake_system.h"
#include "support/temp_dir.h"

namespace vemra::testing {

inline constexpr const char* kOwnBundleId = "com.vemra.app";
inline constexpr const char* kEditor = "com.example.editor";
inline constexpr const char* kBrowser = "com.example.browser";

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(dir_ / "vemra.db", Database::Sync::off);
    ASSERT_TRUE(db.has_value()) << db.error();
    state_.db = std::move(*db);
    state_.is_paused = std::make_shared<std::atomic<bool>>(false);
    main_ = host_.add_window("main");
    system_.set_running_apps({{kOwnBundleId, "Vemra"}, {kEditor, "notes.txt"}, {kBrowser, "Example"}});
    system_.set_frontmost(kEditor);
  }

  std::optional<std::string> previous_app() {
    std::lock_guard lock(state_.previous_app_mutex);
    return state_.previous_app;
  }
  void set_previous_app(std::optional<std::string> app) {
    std::lock_guard lock(state_.previous_app_mutex);
    state_.previous_app = std::move(app);
  }
  std::optional<std::string> setting(const std::string& key) {
    auto value = state_.db->get_setting(key);
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? *value : std::nullopt;
  }

  TempDir dir_;
  AppState state_;
  platform::fake::FakeHost host_;
  platform::fake::FakeSystem system_;
  std::shared_ptr<platform::fake::FakeWindow> main_;
};

}  // namespace vemra::testing
