#include "api/LoginThrottle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A throttle on a clock the test moves: 3 failures per address and 5 per account within
// a minute, 3 addresses (and accounts) remembered.
class Throttle : public testing::Test {
 protected:
  TLoginAttempt Try(const std::string& address, const std::string& account = "") {
    return throttle_.Begin(address, account);
  }
  // A try that is let through and fails.
  void Fail(const std::string& address, const std::string& account = "") {
    ASSERT_FALSE(Try(address, account).refused) << address << " " << account;
  }

  TThrottleClock::time_point now_{};
  TLoginThrottle throttle_{{60s, 3, 5, 3}, [this] { return now_; }};
};

}  // namespace

TEST_F(Throttle, AddressIsRefusedUntilItsOldestFailureLeavesTheWindow) {
  Fail("10.0.0.1");
  now_ += 10s;
  Fail("10.0.0.1");
  now_ += 10s;
  Fail("10.0.0.1");
  now_ += 10s;
  TLoginAttempt first = Try("10.0.0.1");
  EXPECT_TRUE(first.refused);
  EXPECT_EQ(first.retryAfter, 30s);  // the failure at 0 s leaves the window at 60 s
  EXPECT_TRUE(first.refusalStarts);
  now_ += 500ms;
  TLoginAttempt second = Try("10.0.0.1");
  EXPECT_TRUE(second.refused);
  EXPECT_EQ(second.retryAfter, 30s);  // 29.5 s, rounded up
  EXPECT_FALSE(second.refusalStarts);  // one log line per run of refusals
  EXPECT_FALSE(Try("10.0.0.2").refused);  // other addresses are not concerned

  now_ = TThrottleClock::time_point{} + 60s;
  Fail("10.0.0.1");  // one try passes, and counts
  TLoginAttempt again = Try("10.0.0.1");
  EXPECT_TRUE(again.refused);
  EXPECT_EQ(again.retryAfter, 10s);
  EXPECT_TRUE(again.refusalStarts);  // a new run
}

TEST_F(Throttle, AccountIsRefusedFromEveryAddressOnceItHasItsFailures) {
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"})
    Fail(address, "admin");
  TLoginAttempt refused = Try("10.0.0.6", "admin");
  EXPECT_TRUE(refused.refused);
  EXPECT_TRUE(refused.refusalStarts);
  EXPECT_EQ(refused.retryAfter, 60s);
  EXPECT_FALSE(Try("10.0.0.6", "volkova").refused);  // other accounts are not concerned
  EXPECT_FALSE(Try("10.0.0.6").refused);             // nor logins that name no account
}

TEST_F(Throttle, AttemptsCountFromTheirStartAndSuccessesAreTakenBack) {
  // Three tries under way at once: the fourth is refused before any of them has failed.
  TLoginAttempt a = Try("10.0.0.1", "admin");
  TLoginAttempt b = Try("10.0.0.1", "admin");
  TLoginAttempt c = Try("10.0.0.1", "admin");
  EXPECT_TRUE(Try("10.0.0.1", "admin").refused);
  throttle_.Succeeded(a);
  TLoginAttempt d = Try("10.0.0.1", "admin");  // a's place is free again
  EXPECT_FALSE(d.refused);
  EXPECT_TRUE(Try("10.0.0.1", "admin").refused);
  for (const TLoginAttempt* attempt : {&b, &c, &d}) throttle_.Succeeded(*attempt);
  for (int i = 0; i < 3; ++i) throttle_.Succeeded(Try("10.0.0.1", "admin"));
  EXPECT_FALSE(Try("10.0.0.1", "admin").refused);  // successes never add up
}

TEST_F(Throttle, MemoryHoldsAtMostItsKeysTheLeastRecentlyFailedGoFirst) {
  for (int i = 0; i < 3; ++i) Fail("10.0.0.1");
  ASSERT_TRUE(Try("10.0.0.1").refused);
  now_ += 1s;
  for (const char* address : {"10.0.0.2", "10.0.0.3"}) Fail(address);
  EXPECT_TRUE(Try("10.0.0.1").refused);  // still within the three addresses kept
  Fail("10.0.0.4");                       // a fourth address pushes the oldest out
  EXPECT_FALSE(Try("10.0.0.1").refused);
}

TEST(LoginThrottle, AttemptsAtTheSameTimeNeverPassTheLimitTogether) {
  TLoginThrottle throttle(LoginLimits);
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (!throttle.Begin("10.0.0.1", "admin").refused) ++passed;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(passed, 20);  // the address's limit, though 80 tries ran at once
}
