#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::TryAcquire(const std::string& path) {
  if (Held()) return true;
  // Read access is enough for flock, and works on a lock file another user created.
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void TInstanceLock::Release() {
  if (!Held()) return;
  close(fd_);  // closing the only descriptor of the open file drops the lock
  fd_ = -1;
}
