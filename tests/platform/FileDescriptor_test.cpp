#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor of its own: /dev/null opened afresh.
int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// Moving hands the one descriptor over: it is closed exactly once, by its last owner,
// and a move assignment closes what the target owned before.
TEST(TFileDescriptor, MoveHandsTheDescriptorOverAndClosesItOnce) {
  const int first = OpenNull();
  ASSERT_GE(first, 0);
  {
    TFileDescriptor source(first);
    TFileDescriptor moved(std::move(source));
    EXPECT_EQ(source.Get(), -1);
    EXPECT_EQ(moved.Get(), first);
    {
      TFileDescriptor target(OpenNull());
      const int replaced = target.Get();
      target = std::move(moved);
      EXPECT_EQ(target.Get(), first);
      EXPECT_EQ(moved.Get(), -1);
      EXPECT_FALSE(IsOpen(replaced));
      EXPECT_TRUE(IsOpen(first));
      TFileDescriptor& same = target;
      target = std::move(same);  // a move onto itself keeps the descriptor
      EXPECT_EQ(target.Get(), first);
      EXPECT_TRUE(IsOpen(first));
    }
    EXPECT_FALSE(IsOpen(first));  // closed by the last owner, moved and source own nothing
  }
  EXPECT_FALSE(IsOpen(first));
}
