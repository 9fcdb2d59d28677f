#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

int MsSince(TClock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
}

// The main loop's shape: a 100 ms timer must tick every 100 ms even though the loop may
// wait up to 5 s for its next message; a blind wait would take 15 s for three ticks.
TEST(MessageLoop, TimerTicksOnTimeWhileTheLoopWaits) {
  TMessageLoop loop;
  int ticks = 0;
  TTimer timer(100, [&ticks] { ++ticks; }, loop);
  timer.SetEnabled(true);
  TClock::time_point start = TClock::now();
  while (ticks < 3 && MsSince(start) < 10000) {
    loop.WaitForMessages(5000);
    loop.ProcessMessages();
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(MsSince(start), 300);  // never before its interval
  EXPECT_LT(MsSince(start), 5000);
}

TEST(MessageLoop, DisabledTimerNeitherTicksNorWakes) {
  TMessageLoop loop;
  int ticks = 0;
  TTimer timer(10, [&ticks] { ++ticks; }, loop);
  timer.SetEnabled(true);
  timer.SetEnabled(false);
  TClock::time_point start = TClock::now();
  loop.WaitForMessages(150);
  loop.ProcessMessages();
  EXPECT_GE(MsSince(start), 150);
  EXPECT_EQ(ticks, 0);
}

TEST(MessageLoop, LateTimerTicksOnce) {
  TMessageLoop loop;
  int ticks = 0;
  TTimer timer(10, [&ticks] { ++ticks; }, loop);
  timer.SetEnabled(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  loop.ProcessMessages();
  loop.ProcessMessages();
  EXPECT_EQ(ticks, 1);
}

TEST(MessageLoop, PostAndWakeFromAnotherThreadEndTheWait) {
  TMessageLoop loop;
  std::vector<int> order;
  std::thread poster([&loop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.Post([] {});
  });
  TClock::time_point start = TClock::now();
  loop.WaitForMessages(20000);
  EXPECT_LT(MsSince(start), 10000);
  poster.join();

  std::thread waker([&loop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.Wake();
  });
  start = TClock::now();
  loop.WaitForMessages(20000);
  EXPECT_LT(MsSince(start), 10000);
  waker.join();

  // Posted messages run in order, on the thread that processes them, and once.
  std::thread::id processor = std::this_thread::get_id();
  for (int i = 0; i < 3; ++i)
    loop.Post([&order, i, processor] {
      EXPECT_EQ(std::this_thread::get_id(), processor);
      order.push_back(i);
    });
  loop.ProcessMessages();
  loop.ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A tick may destroy another timer that is due in the same pass; that one must not tick.
TEST(MessageLoop, TickThatDestroysAnotherDueTimer) {
  TMessageLoop loop;
  int victimTicks = 0;
  // The killer is attached first, so it ticks first in the pass that finds both due; the
  // victim is then gone before its turn and must be skipped, not ticked.
  std::unique_ptr<TTimer> victim;
  auto killer = std::make_unique<TTimer>(0, [&victim] { victim.reset(); }, loop);
  victim = std::make_unique<TTimer>(0, [&victimTicks] { ++victimTicks; }, loop);
  killer->SetEnabled(true);
  victim->SetEnabled(true);
  loop.ProcessMessages();
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(victimTicks, 0);
}

// A subclass may override Tick instead of passing a callback.
class TCountingTimer : public TTimer {
 public:
  TCountingTimer(TMessageLoop& loop) : TTimer(0, {}, loop) {}
  int ticks = 0;

 protected:
  void Tick() override { ++ticks; }
};

TEST(MessageLoop, SubclassTick) {
  TMessageLoop loop;
  TCountingTimer timer(loop);
  timer.SetEnabled(true);
  loop.ProcessMessages();
  EXPECT_EQ(timer.ticks, 1);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 0);
}

}  // namespace
