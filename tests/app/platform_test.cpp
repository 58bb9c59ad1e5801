// The program over the fake backend's factory, as main() assembles it: the
// backend's steps in main()'s order, and what the desktop cannot do
// reaching the page's commands.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/clipboard/temp_store.h"
#include "core/commands/command_registry.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace vemra {
namespace {

using platform::Capabilities;
using platform::fake::FakePlatform;

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() {
    state_.db = store_.shared();
    state_.is_paused = std::make_shared<std::atomic<bool>>(false);
    platform::PlatformOptions options;
    options.test_mode = true;
    auto made = platform::create_platform(options);
    EXPECT_TRUE(made);
    if (made) backend_ = std::move(*made);
  }

  FakePlatform& fake() { return dynamic_cast<FakePlatform&>(*backend_); }

  // The start-up as main() takes it, up to the main loop.
  void start_up() {
    ASSERT_TRUE(backend_->open());
    ASSERT_TRUE(backend_->claim_data_dir(store_.dir()));
    platform::ShellSettings shell;
    shell.gpu_drawing = true;
    ASSERT_TRUE(backend_->start(shell));
    fake().fake_host().set_run_inline(true);
    ASSERT_TRUE(app::wire_program(state_, backend_->host(), backend_->system(), registry_));
    ASSERT_TRUE(backend_->create_page(registry_));
  }

  nlohmann::json call(std::string_view name) {
    std::promise<platform::CommandResult> answer;
    EXPECT_EQ(registry_.dispatch(name, nlohmann::json::object(),
                                 [&answer](platform::CommandResult result) { answer.set_value(std::move(result)); }),
              platform::Dispatch::handled);
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    auto result = future.get();
    EXPECT_TRUE(result) << name;
    return result ? nlohmann::json(*result) : nlohmann::json();
  }

  testing::TempStore store_;
  AppState state_;
  CommandRegistry registry_{1};
  std::unique_ptr<platform::Platform> backend_;
};

TEST_F(PlatformTest, TheFactoryGivesTheBackendWithItsStepsInOrder) {
  ASSERT_TRUE(backend_);
  EXPECT_TRUE(fake().options().test_mode);
  start_up();
  EXPECT_EQ(fake().steps(),
            (std::vector<std::string>{"open", "claim_data_dir " + store_.dir().string(), "start", "create_page"}));
  ASSERT_TRUE(fake().shell());
  EXPECT_TRUE(fake().shell()->gpu_drawing);
  EXPECT_EQ(fake().page_sink(), &registry_);
  EXPECT_TRUE(backend_->host().get_window("main"));
}

TEST_F(PlatformTest, WhatTheDesktopCannotDoReachesThePage) {
  start_up();
  EXPECT_EQ(call("get_capabilities")["activation"], true);
  Capabilities can;
  can.activation = false;
  can.window_positions = false;
  fake().fake_host().set_capabilities(can);
  EXPECT_EQ(backend_->capabilities(), can);
  const nlohmann::json answer = call("get_capabilities");
  EXPECT_EQ(answer["activation"], false);
  EXPECT_EQ(answer["windowPositions"], false);
  EXPECT_EQ(answer["frontAppTracking"], true);
}

TEST_F(PlatformTest, AFailingStepGivesItsMessage) {
  fake().fail("open", "no desktop here");
  auto opened = backend_->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no desktop here");
  // The command-line client needs no desktop.
  auto client = backend_->connect_remote("/tmp/somewhere");
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->is_running());
}

}  // namespace
}  // namespace vemra
