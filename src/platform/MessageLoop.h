#pragma once
// platform/MessageLoop.h: the main thread's message queue and its timers.
//
// Stands in for the window-message queue of the application object. A timer (TTimer)
// has an interval, an enabled flag and a tick; ProcessMessages runs the posted messages,
// oldest first, and then the tick of every due timer once (a timer that fell behind by
// several intervals still ticks once, as with window timers). WaitForMessages blocks
// until a timer is due, a message is posted, Wake is called, or the given time passes.
// The main loop is therefore
//   while (!finished) { loop.ProcessMessages(); loop.WaitForMessages(LoopPause); }
//
// Threads: ProcessMessages and WaitForMessages run on one thread (the owner, the main
// thread for MainMessageLoop). Post, Wake and the TTimer setters may be called from any
// thread. Timers are created and destroyed on the owner thread; a tick must not destroy
// its own timer. Ticks and posted messages run without the loop's lock held, so they may
// post, wake and change timers.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class TTimer;

class TMessageLoop {
 public:
  TMessageLoop() = default;
  TMessageLoop(const TMessageLoop&) = delete;
  TMessageLoop& operator=(const TMessageLoop&) = delete;

  // Runs every posted message, then the tick of every enabled timer that is due.
  void ProcessMessages();

  // Waits until a timer is due, a message is waiting, Wake was called, or maxMs passed.
  void WaitForMessages(int maxMs);

  // Queues a message (any callable) for the next ProcessMessages and wakes the owner.
  void Post(std::function<void()> message);

  // Ends the current (or the next) WaitForMessages early.
  void Wake();

 private:
  friend class TTimer;
  using TClock = std::chrono::steady_clock;

  void Attach(TTimer* timer);
  void Detach(TTimer* timer);
  void Reschedule(TTimer* timer);  // Requires: mutex_ held.

  std::mutex mutex_;
  std::condition_variable changed_;                // signalled by Post, Wake and timer changes
  std::deque<std::function<void()>> posted_;       // guarded by mutex_
  std::vector<TTimer*> timers_;                    // guarded by mutex_
  bool woken_ = false;                             // guarded by mutex_
};

// The process-wide loop of the main thread (the application object's queue); it lives
// until the process ends.
TMessageLoop& MainMessageLoop();

// A timer of a message loop. Its tick runs inside ProcessMessages on the loop's thread:
// by default the callback given at construction; a subclass may override Tick instead.
class TTimer {
 public:
  // A disabled timer with the given interval in milliseconds.
  explicit TTimer(int intervalMs, std::function<void()> onTick = {},
                  TMessageLoop& loop = MainMessageLoop());
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  virtual ~TTimer();

  // Enabling (re)starts the interval from now; so does a new interval of an enabled timer.
  void SetEnabled(bool enabled);
  void SetInterval(int intervalMs);
  bool Enabled() const;
  int Interval() const;

 protected:
  virtual void Tick();

 private:
  friend class TMessageLoop;

  TMessageLoop& loop_;
  std::function<void()> onTick_;
  int intervalMs_;                             // guarded by loop_.mutex_
  bool enabled_ = false;                       // guarded by loop_.mutex_
  TMessageLoop::TClock::time_point due_{};     // guarded by loop_.mutex_
};
