#pragma once
// platform/FileDescriptor.h: TFileDescriptor, the owner of one open file descriptor.
//
// Closes the descriptor when it goes out of scope, whatever happens in between; -1 owns
// nothing. Not copyable. Used by the platform pieces that open files and sockets, and by
// the tests that drive the server's sockets and pipes.

#include <utility>

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now; false when the system's close failed (or nothing was owned).
  bool Close();
  // Closes what it owns and takes fd instead.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};
