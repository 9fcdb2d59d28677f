#pragma once
// platform/InstanceLock.h: the machine-wide single-instance guard ("Velmor").
//
// On Windows this is a named system mutex. Here it is an exclusive flock on a lock file,
// /tmp/Velmor.lock by default: "open the existing mutex" becomes "try to take the lock",
// and the lock goes away by itself when its holder ends, however it ends. The descriptor
// is close-on-exec, so a re-executed copy does not inherit it.
//
// One object belongs to one thread (the main thread in the server).

#include <string>

constexpr const char* InstanceLockPath = "/tmp/Velmor.lock";

class TInstanceLock {
 public:
  TInstanceLock() = default;
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;
  ~TInstanceLock();  // releases the lock when held

  // Tries to take the lock without waiting; creates the file when missing. True when this
  // object now holds it (also when it already did); false when another process holds it
  // or the file cannot be opened.
  bool TryAcquire(const std::string& path = InstanceLockPath);

  // Releases the lock; harmless when not held.
  void Release();

  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;  // the locked file's descriptor, -1 when not held
};
