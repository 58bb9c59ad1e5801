#include "core/app/previous_app.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_test_support.h"

namespace vemra::testing {
namespace {

using platform::fake::RunningApp;
using Actions = std::vector<std::string>;

class PreviousApp : public AppFixture {
 protected:
  // Whether another thread could take `previous_app_mutex` right now.
  bool lock_is_free() {
    return std::async(std::launch::async,
                      [this] {
                        if (!state_.previous_app_mutex.try_lock()) return false;
                        state_.previous_app_mutex.unlock();
                        return true;
                      })
        .get();
  }
};

// --- remembering the application in front ---

struct RememberCase {
  const char* name;
  std::optional<std::size_t> front;  // index into the fixture's applications
  std::vector<RunningApp> extra_apps;
  std::optional<std::string> remembered;
};

void PrintTo(const RememberCase& c, std::ostream* out) { *out << c.name; }

class RememberFrontmost : public PreviousApp, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(RememberFrontmost, StoresTheAnswerAsItIsOverWhateverWasRemembered) {
  const RememberCase& c = GetParam();
  std::vector<RunningApp> apps = system_.running_apps();
  apps.insert(apps.end(), c.extra_apps.begin(), c.extra_apps.end());
  system_.set_running_apps(apps);
  system_.set_frontmost_index(c.front);
  set_previous_app("com.example.earlier");
  remember_frontmost_app(state_, system_);
  EXPECT_EQ(previous_app(), c.remembered);
  EXPECT_EQ(system_.frontmost_queries(), 1u);
  EXPECT_TRUE(system_.activation_requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RememberFrontmost,
    ::testing::Values(RememberCase{"another_application", 1, {}, kEditor},
                      // E.g. its preview window has the focus.
                      RememberCase{"this_program", 0, {}, kOwnBundleId},
                      RememberCase{"no_application_in_front", std::nullopt, {}, std::nullopt},
                      RememberCase{"application_without_identifier", 3, {{std::nullopt, "xterm"}}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- re-activating it ---

struct ReactivateCase {
  const char* name;
  std::optional<std::string> remembered;
  std::vector<RunningApp> apps;  // empty: the fixture's
  Actions activations;
  std::optional<std::size_t> front_after;
};

void PrintTo(const ReactivateCase& c, std::ostream* out) { *out << c.name; }

class ReactivatePrevious : public PreviousApp, public ::testing::WithParamInterface<ReactivateCase> {};

TEST_P(ReactivatePrevious, ActivatesTheRememberedAppAtMostOnceAndForgetsIt) {
  const ReactivateCase& c = GetParam();
  if (!c.apps.empty()) system_.set_running_apps(c.apps);
  system_.set_frontmost(kBrowser);
  const std::optional<std::size_t> front_before = system_.frontmost_index();
  set_previous_app(c.remembered);

  reactivate_previous_app(state_, system_);
  reactivate_previous_app(state_, system_);  // finds nothing left

  EXPECT_EQ(previous_app(), std::nullopt);
  EXPECT_EQ(system_.activation_requests(), c.remembered ? Actions{*c.remembered} : Actions{});
  EXPECT_EQ(system_.activations(), c.activations);
  EXPECT_EQ(system_.frontmost_index(), c.front_after.has_value() ? c.front_after : front_before);
  EXPECT_EQ(system_.frontmost_queries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ReactivatePrevious,
                         ::testing::Values(ReactivateCase{"nothing_remembered", std::nullopt, {}, {}, std::nullopt},
                                           ReactivateCase{"running_application", kEditor, {}, {kEditor}, 1},
                                           ReactivateCase{"this_program", kOwnBundleId, {}, {kOwnBundleId}, 0},
                                           // An application that quit since the popup opened is not found;
                                           // nothing comes to the front and nothing is reported.
                                           ReactivateCase{
                                               "application_that_quit", "com.example.quit", {}, {}, std::nullopt},
                                           // Two running applications share the identifier: the first listed.
                                           ReactivateCase{"first_of_two_with_one_identifier",
                                                          "org.gnome.TextEditor",
                                                          {{"org.gnome.TextEditor", "first"},
                                                           {kBrowser, "browser"},
                                                           {"org.gnome.TextEditor", "second"}},
                                                          {"org.gnome.TextEditor"},
                                                          0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PreviousApp, AppInFrontIsAskedForBeforeTheLockAndReactivatedUnderIt) {
  // Another thread tries the lock while the system services run: free
  // during the question, held during the activation, so that a restore
  // from the page and one from the hotkey cannot both activate.
  std::vector<bool> free_while_asking;
  std::vector<bool> free_while_activating;
  system_.on_frontmost_query([&] { free_while_asking.push_back(lock_is_free()); });
  system_.on_activate([&](std::string_view) { free_while_activating.push_back(lock_is_free()); });

  remember_frontmost_app(state_, system_);
  reactivate_previous_app(state_, system_);
  EXPECT_EQ(free_while_asking, (std::vector<bool>{true}));
  EXPECT_EQ(free_while_activating, (std::vector<bool>{false}));
  EXPECT_EQ(system_.activations(), (Actions{kEditor}));
  EXPECT_TRUE(lock_is_free());
}

TEST_F(PreviousApp, ForgettingEmptiesWithoutActivating) {
  set_previous_app(kEditor);
  forget_previous_app(state_);
  EXPECT_EQ(previous_app(), std::nullopt);
  reactivate_previous_app(state_, system_);
  EXPECT_TRUE(system_.activation_requests().empty());
}

}  // namespace
}  // namespace vemra::testing
