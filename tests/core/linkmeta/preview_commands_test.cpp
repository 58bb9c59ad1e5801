// The preview-window commands against the fake host.

#include <string>

#include <gtest/gtest.h>

#include "core/commands/preview_commands.h"
#include "platform/fake/fake_host.h"

namespace vemra {
namespace {

using platform::fake::FakeHost;
using platform::fake::WindowOp;

constexpr const char* kPreview = "preview";

TEST(OpenPreview, OpensTheNormalisedAddressInAnEightHundredBySixHundredWindow) {
  FakeHost host;
  host.add_window("main");

  ASSERT_TRUE(open_preview(host, "https://EXAMPLE.COM").has_value());

  auto window = host.window(kPreview);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->spec().label, "preview");
  EXPECT_EQ(window->spec().url, "https://example.com/");
  EXPECT_EQ(window->spec().title, "Preview");
  EXPECT_EQ(window->spec().logical_width, 800);
  EXPECT_EQ(window->spec().logical_height, 600);
  EXPECT_TRUE(window->visible());
  // The popup is left alone.
  EXPECT_TRUE(host.window("main")->actions().empty());
}

TEST(OpenPreview, ReplacesAnOpenPreviewWindow) {
  FakeHost host;
  ASSERT_TRUE(open_preview(host, "https://first.example/a").has_value());
  auto first = host.window(kPreview);
  ASSERT_NE(first, nullptr);

  ASSERT_TRUE(open_preview(host, "https://second.example/b?c=d").has_value());

  auto second = host.window(kPreview);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->destroyed());
  EXPECT_EQ(second->spec().url, "https://second.example/b?c=d");
  EXPECT_EQ(host.created_windows().size(), 2u);
}

struct RefusedCase {
  const char* url;
  const char* error;
};

// Shown in the test's name.
inline void PrintTo(const RefusedCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class PreviewRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PreviewRefuses, WithTheCheckErrorAndNoNewWindow) {
  FakeHost host;
  auto open = open_preview(host, GetParam().url);
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), (Error{ErrorKind::invalid_argument, GetParam().error}));

  auto toggled = toggle_preview(host, GetParam().url);
  ASSERT_FALSE(toggled.has_value());
  EXPECT_EQ(toggled.error(), (Error{ErrorKind::invalid_argument, GetParam().error}));

  EXPECT_EQ(host.window(kPreview), nullptr);
  EXPECT_TRUE(host.created_windows().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, PreviewRefuses,
                         ::testing::Values(RefusedCase{"http://example.com/", "Blocked scheme: http"},
                                           RefusedCase{"ftp://example.com/", "Blocked scheme: ftp"},
                                           RefusedCase{"not a url", "Invalid URL"},
                                           RefusedCase{"https://localhost/", "Blocked: local hostname"},
                                           RefusedCase{"https://nas.local/", "Blocked: local hostname"},
                                           RefusedCase{"https://192.168.1.1/", "Blocked: private IP range"},
                                           RefusedCase{"https://127.0.0.1:8443/", "Blocked: private IP range"},
                                           RefusedCase{"https://[::1]/", "Blocked: private IP range"}));

TEST(OpenPreview, InvalidAddressLeavesAnOpenWindowOpen) {
  FakeHost host;
  ASSERT_TRUE(open_preview(host, "https://example.com/").has_value());
  auto window = host.window(kPreview);

  auto result = open_preview(host, "http://example.com/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (Error{ErrorKind::invalid_argument, "Blocked scheme: http"}));
  EXPECT_EQ(host.window(kPreview), window);
  EXPECT_FALSE(window->destroyed());
}

TEST(OpenPreview, CreationFailureGivesTheShellsError) {
  FakeHost host;
  host.fail_create_window("cannot create a window without a display");
  auto result = open_preview(host, "https://example.com/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (Error{ErrorKind::unavailable, "cannot create a window without a display"}));

  auto toggled = toggle_preview(host, "https://example.com/");
  ASSERT_FALSE(toggled.has_value());
  EXPECT_EQ(toggled.error(), (Error{ErrorKind::unavailable, "cannot create a window without a display"}));
}

TEST(TogglePreview, OpensThenCloses) {
  FakeHost host;
  auto opened = toggle_preview(host, "https://Example.com");
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_TRUE(*opened);
  auto window = host.window(kPreview);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->spec().url, "https://example.com/");

  auto closed = toggle_preview(host, "https://Example.com");
  ASSERT_TRUE(closed.has_value()) << closed.error().text;
  EXPECT_FALSE(*closed);
  EXPECT_EQ(host.window(kPreview), nullptr);
  EXPECT_TRUE(window->destroyed());
}

TEST(TogglePreview, ClosesAnOpenWindowWithoutLookingAtTheAddress) {
  FakeHost host;
  ASSERT_TRUE(open_preview(host, "https://example.com/").has_value());
  auto window = host.window(kPreview);

  auto result = toggle_preview(host, "http://192.168.1.1/not checked");
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_FALSE(*result);
  EXPECT_TRUE(window->destroyed());
  EXPECT_EQ(host.window(kPreview), nullptr);
}

TEST(TogglePreview, FailedCloseIsIgnored) {
  FakeHost host;
  ASSERT_TRUE(open_preview(host, "https://example.com/").has_value());
  host.window(kPreview)->fail(WindowOp::close, "close refused");

  auto result = toggle_preview(host, "https://example.com/");
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_FALSE(*result);
  EXPECT_EQ(host.created_windows().size(), 1u);
}

}  // namespace
}  // namespace vemra
