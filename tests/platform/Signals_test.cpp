/*
 * Checks that TSignalWatch passes SIGTERM and then SIGINT, sent to this process, to its callback
 * in the order they were sent and on a thread other than the test's. It also checks that
 * SignalName names those two signals and gives any other as "signal" plus its number.
 */
#include "platform/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

TEST(SignalWatch, DeliversSigintAndSigtermOnItsOwnThread) {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<int> signals;       // guarded by lock
  std::vector<bool> onWatcher;    // guarded by lock
  const std::thread::id testThread = std::this_thread::get_id();
  {
    TSignalWatch watch([&](int signalNumber) {
      std::lock_guard<std::mutex> guard(lock);
      signals.push_back(signalNumber);
      onWatcher.push_back(std::this_thread::get_id() != testThread);
      arrived.notify_all();
    });
    for (int signalNumber : {SIGTERM, SIGINT}) {
      ASSERT_EQ(kill(getpid(), signalNumber), 0);  // would end the test program if not caught
      std::unique_lock<std::mutex> guard(lock);
      // Waits until this very signal is the last one recorded before sending the next, so the
      // expected order cannot be mixed up.
      ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return !signals.empty() && signals.back() == signalNumber; }));
    }
    ASSERT_EQ(raise(SIGPIPE), 0);  // ignored
  }  // the destructor ends and joins the watching thread
  EXPECT_EQ(signals, (std::vector<int>{SIGTERM, SIGINT}));
  // Each entry is true because each callback ran on the watcher's thread.
  EXPECT_EQ(onWatcher, (std::vector<bool>{true, true}));
}

TEST(SignalName, NamesTheWatchedSignals) {
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGHUP), "signal " + std::to_string(SIGHUP));
}

}  // namespace
