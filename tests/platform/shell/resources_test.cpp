#include "platform/linux/gtk/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vemra::platform::linux_x11 {
namespace {

const std::filesystem::path kUiDir = std::filesystem::path(VEMRA_TEST_DATA_DIR) / ".." / ".." / "ui";

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedPage, HoldsEveryFileOfTheUiFolderByteForByte) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kUiDir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") || name.ends_with("~")) continue;
    ++files;
    const std::string path = "/" + std::filesystem::relative(entry.path(), kUiDir).generic_string();
    const Resource* resource = find_resource(path);
    ASSERT_NE(resource, nullptr) << path;
    const auto bytes = read_bytes(entry.path());
    EXPECT_EQ(std::vector<unsigned char>(resource->data.begin(), resource->data.end()), bytes) << path;
  }
  EXPECT_EQ(all_resources().size(), files);
  EXPECT_GE(files, 4u);  // the document, its style sheet and its modules
}

TEST(EmbeddedPage, AnswersWithTheTypeTheBrowserNeeds) {
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const Case& c : {Case{"/index.html", "text/html"}, Case{"/styles/grid.css", "text/css"},
                        Case{"/src/main.js", "text/javascript"}, Case{"/src/bridge.js", "text/javascript"}}) {
    const Resource* resource = find_resource(c.path);
    ASSERT_NE(resource, nullptr) << c.path;
    EXPECT_EQ(resource->mime, c.mime) << c.path;
  }
}

TEST(EmbeddedPage, TheRootIsTheDocumentAndOtherPathsAreNotFound) {
  EXPECT_EQ(find_resource("/"), find_resource("/index.html"));
  for (const char* path : {"/nope.html", "index.html", "/src", "/src/", "/../CMakeLists.txt", "/src/../index.html",
                           "/INDEX.HTML", "/index.html?x=1"}) {
    EXPECT_EQ(find_resource(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace vemra::platform::linux_x11
