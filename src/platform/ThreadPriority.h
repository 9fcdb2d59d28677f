#pragma once
// platform/ThreadPriority.h: running a stretch of work on the calling thread only when
// the processors have nothing else to do.
//
// TBackgroundWork puts the calling thread into the idle scheduling class (SCHED_IDLE) for
// its lifetime and gives it back its former class and priority when it ends. Work done
// meanwhile never takes a processor from a thread of normal priority, such as one
// answering a request. Hold no lock that other threads wait for while it lives: the
// thread may wait long for a processor. Where the system refuses the change, the work
// simply runs at the thread's usual priority.

#include <sched.h>

class TBackgroundWork {
 public:
  TBackgroundWork();
  ~TBackgroundWork();
  TBackgroundWork(const TBackgroundWork&) = delete;
  TBackgroundWork& operator=(const TBackgroundWork&) = delete;

 private:
  int policy_;
  sched_param param_{};
  bool changed_ = false;
};
