#pragma once
// platform/Signals.h: SIGINT and SIGTERM as ordinary events of the server.
//
// TSignalWatch blocks SIGINT and SIGTERM in the thread that creates it, so every thread
// started afterwards has them blocked too, and waits for them on a thread of its own; each
// arrival calls the callback there, in normal thread context (not in a signal handler),
// with the signal number. It also ignores SIGPIPE and SIGXFSZ, so that writing to a closed
// pipe or socket, or past the file size limit, fails with an error instead of ending the
// process.
//
// Create it on the main thread before any other thread starts. The signals stay blocked
// after it is destroyed (a signal arriving then stays pending).

#include <functional>
#include <string>
#include <thread>

class TSignalWatch {
 public:
  explicit TSignalWatch(std::function<void(int)> onSignal);
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;
  ~TSignalWatch();  // stops and joins the watching thread

 private:
  void Watch();

  std::function<void(int)> onSignal_;
  int signalFd_ = -1;  // delivers the blocked signals
  int stopFd_ = -1;    // written by the destructor to end Watch
  std::thread thread_;
};

// "SIGINT", "SIGTERM", or "signal N" for another number.
std::string SignalName(int signalNumber);
