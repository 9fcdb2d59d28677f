#include "platform/InstanceLock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "testing/TempDir.h"

namespace {

// Whether a separate process can take the lock (it releases it again when it ends).
bool ChildCanLock(const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    TInstanceLock lock;
    _exit(lock.TryAcquire(path) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, SecondHolderIsRefusedUntilRelease) {
  const TTempDir dir("instancelock_test");
  const std::string path = dir.File("Velmor.lock");

  EXPECT_TRUE(ChildCanLock(path));  // creates the file; the lock ends with the child
  {
    TInstanceLock lock;
    ASSERT_TRUE(lock.TryAcquire(path));
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(lock.TryAcquire(path));  // already ours
    EXPECT_FALSE(ChildCanLock(path));
    TInstanceLock second;  // a second guard in the same process is refused as well
    EXPECT_FALSE(second.TryAcquire(path));
    EXPECT_FALSE(second.Held());

    lock.Release();
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(ChildCanLock(path));
    ASSERT_TRUE(lock.TryAcquire(path));
  }
  EXPECT_TRUE(ChildCanLock(path));  // released by the destructor

  TInstanceLock nowhere;
  EXPECT_FALSE(nowhere.TryAcquire(dir.File("missing/Velmor.lock")));
}

}  // namespace
