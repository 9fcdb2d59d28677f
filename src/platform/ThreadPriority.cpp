#include "platform/ThreadPriority.h"

// With pid 0 the scheduling calls act on the calling thread alone (Linux).
TBackgroundWork::TBackgroundWork() : policy_(sched_getscheduler(0)) {
  if (policy_ < 0 || sched_getparam(0, &param_) != 0) return;
  const sched_param idle{};
  changed_ = sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
}

TBackgroundWork::~TBackgroundWork() {
  if (changed_) sched_setscheduler(0, policy_, &param_);
}
