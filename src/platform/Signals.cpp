/*
 * Delivers SIGINT and SIGTERM to a callback on its own thread: the signals are blocked and read
 * from a signalfd, and an eventfd lets the destructor stop that thread. Construction also ignores
 * SIGPIPE and SIGXFSZ, so a write to a closed socket or past the file size limit fails with an
 * error instead of ending the process.
 */
#include "platform/Signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TSignalWatch::TSignalWatch(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  sigset_t set = WatchedSignals();
  // Blocked signals reach only the signalfd; the watch thread created below inherits this mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  int error = signalFd_ < 0 || stopFd_ < 0 ? errno : 0;
  if (error == 0) {
    try {
      thread_ = std::thread(&TSignalWatch::Watch, this);
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
  }
  if (error != 0) {  // the destructor does not run for a failed constructor
    if (signalFd_ >= 0) close(signalFd_);
    if (stopFd_ >= 0) close(stopFd_);
    throw std::system_error(error, std::generic_category(), "signal watch");
  }
}

TSignalWatch::~TSignalWatch() {
  std::uint64_t one = 1;
  // A nonzero count makes the eventfd readable, so poll in Watch wakes and returns, and join
  // completes.
  ssize_t written = write(stopFd_, &one, sizeof one);
  (void)written;  // an eventfd write of 1 cannot fail short of an overflow
  thread_.join();
  close(signalFd_);
  close(stopFd_);
}

void TSignalWatch::Watch() {
  for (;;) {
    struct pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over a signal pending at the same time.
    if (fds[1].revents != 0) return;
    struct signalfd_siginfo info {};
    // A short read delivers nothing; the callback runs on the watch thread.
    if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      onSignal_(static_cast<int>(info.ssi_signo));
  }
}

std::string SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      // Other numbers get a generic name: 1 gives "signal 1".
      return "signal " + std::to_string(signalNumber);
  }
}
