#include "base/private_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vemra {
namespace {

TEST(PrivateDirectories, AreMadeWithEveryMissingParentAndMode0700) {
  testing::TempDir dir;
  const std::filesystem::path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_private_directories(deep));
  for (const auto& made : {dir / "a", dir / "a" / "b", deep}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  EXPECT_TRUE(create_private_directories(deep)) << "an existing directory is fine";
}

// Whatever stops it, the error names the path where it stopped.
TEST(PrivateDirectories, AFailureNamesThePathItStoppedAt) {
  testing::TempDir dir;
  { std::ofstream(dir / "file") << "not a directory"; }
  const std::string long_name(300, 'x');
  const struct {
    const char* what;
    std::filesystem::path asked;
    std::string error;
  } cases[] = {
      {"a file in its place", dir / "file", (dir / "file").string() + " is not a directory"},
      {"a file in a parent's place", dir / "file" / "sub", (dir / "file").string() + " is not a directory"},
      {"a name the system refuses", dir / long_name / "sub",
       "cannot create " + (dir / long_name).string() + ": File name too long"},
  };
  for (const auto& c : cases) {
    auto made = create_private_directories(c.asked);
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace vemra
