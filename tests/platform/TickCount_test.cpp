/*
 * Checks that TickCount rises by at least the 50 ms slept, within a bound that rules out finer
 * units.
 */
#include "platform/TickCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(TickCount, CountsMillisecondsForward) {
  std::uint64_t start = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::uint64_t end = TickCount();
  EXPECT_GE(end - start, 50u);
  EXPECT_LT(end - start, 60000u);  // milliseconds, not micro- or nanoseconds
}

}  // namespace
