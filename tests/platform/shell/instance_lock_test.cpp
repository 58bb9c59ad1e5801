#include "platform/linux/xdg/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vemra::platform::linux_x11 {
namespace {

TEST(InstanceLock, TheFirstTakesItAndEveryLaterAttemptIsTurnedAway) {
  vemra::testing::TempDir dir;
  const auto path = dir.path() / "vemra.lock";
  auto first = acquire_instance_lock(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, LockOutcome::acquired);
  // A second attempt, as a second program would make it.
  auto second = acquire_instance_lock(path);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, LockOutcome::held_by_another);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(InstanceLock, IsFreeAgainOnceTheHolderHasEnded) {
  vemra::testing::TempDir dir;
  const auto path = dir.path() / "vemra.lock";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = acquire_instance_lock(path);
    ::_exit(held && *held == LockOutcome::acquired ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto after = acquire_instance_lock(path);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, LockOutcome::acquired);
}

TEST(InstanceLock, AFolderThatDoesNotExistIsAnErrorWithTheSystemsText) {
  vemra::testing::TempDir dir;
  auto result = acquire_instance_lock(dir.path() / "missing" / "vemra.lock");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory");
}

}  // namespace
}  // namespace vemra::platform::linux_x11
