#include "platform/MessageLoop.h"

#include <algorithm>

void TMessageLoop::ProcessMessages() {
  std::deque<std::function<void()>> messages;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    messages.swap(posted_);
  }
  for (std::function<void()>& message : messages) message();

  // Collect the due timers first, then tick each one that is still attached and due:
  // an earlier tick may have destroyed, disabled or rescheduled a later one.
  std::vector<TTimer*> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    TClock::time_point now = TClock::now();
    for (TTimer* timer : timers_)
      if (timer->enabled_ && timer->due_ <= now) due.push_back(timer);
  }
  for (TTimer* timer : due) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
      if (!timer->enabled_ || timer->due_ > TClock::now()) continue;
      Reschedule(timer);  // the next interval counts from this tick
    }
    timer->Tick();  // timers are destroyed only on this thread, so it is still alive
  }
}

void TMessageLoop::WaitForMessages(int maxMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(maxMs, 0));
  // A timer change notifies changed_, so the earliest due time is recomputed after each wake.
  for (;;) {
    if (!posted_.empty() || woken_) break;
    TClock::time_point until = deadline;
    for (TTimer* timer : timers_)
      if (timer->enabled_) until = std::min(until, timer->due_);
    if (TClock::now() >= until) break;
    changed_.wait_until(lock, until);
  }
  woken_ = false;
}

void TMessageLoop::Post(std::function<void()> message) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(std::move(message));
  }
  changed_.notify_all();
}

void TMessageLoop::Wake() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void TMessageLoop::Attach(TTimer* timer) {
  std::lock_guard<std::mutex> guard(mutex_);
  timers_.push_back(timer);
}

void TMessageLoop::Detach(TTimer* timer) {
  std::lock_guard<std::mutex> guard(mutex_);
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

void TMessageLoop::Reschedule(TTimer* timer) {
  timer->due_ = TClock::now() + std::chrono::milliseconds(timer->intervalMs_);
}

TMessageLoop& MainMessageLoop() {
  // Never destroyed: threads that outlive the main loop (a console thread still reading,
  // a request thread posting to the executor) may still wake it while the process exits.
  static TMessageLoop& loop = *new TMessageLoop;
  return loop;
}

TTimer::TTimer(int intervalMs, std::function<void()> onTick, TMessageLoop& loop)
    : loop_(loop), onTick_(std::move(onTick)), intervalMs_(std::max(intervalMs, 0)) {
  loop_.Attach(this);
}

TTimer::~TTimer() { loop_.Detach(this); }

void TTimer::SetEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> guard(loop_.mutex_);
    enabled_ = enabled;
    if (enabled_) loop_.Reschedule(this);
  }
  loop_.changed_.notify_all();
}

void TTimer::SetInterval(int intervalMs) {
  {
    std::lock_guard<std::mutex> guard(loop_.mutex_);
    intervalMs_ = std::max(intervalMs, 0);
    if (enabled_) loop_.Reschedule(this);
  }
  loop_.changed_.notify_all();
}

bool TTimer::Enabled() const {
  std::lock_guard<std::mutex> guard(loop_.mutex_);
  return enabled_;
}

int TTimer::Interval() const {
  std::lock_guard<std::mutex> guard(loop_.mutex_);
  return intervalMs_;
}

void TTimer::Tick() {
  if (onTick_) onTick_();
}
