#pragma once
// platform/FileDescriptor.h: TFileDescriptor, the owner of one open file descriptor.
//
// Closes the descriptor when it goes out of scope, whatever happens in between; -1 owns
// nothing. Not copyable; moving hands the descriptor over and leaves the source owning
// nothing. Used by the platform pieces that open files and sockets, and by
// the tests that drive the server's sockets and pipes.

#include <utility>

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  // Closes what it owns and takes the other's descriptor.
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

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
