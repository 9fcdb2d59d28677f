#pragma once
// tests/testing/FakeDiscountServer.h: a stand-in for the shop's discount server on a
// free loopback port, for tests of the discount-server client.
//
// TFakeDiscountServer takes connections one after another on a thread of its own, reads
// each request's head (up to the blank line) and keeps it, then sends the answer bytes
// it was given and closes the connection. Without answer bytes it says nothing and keeps
// the connection open until it is destroyed, like a server that hangs.
// Requests() may be called from the test's thread at any time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/LoopbackClient.h"

// A loopback socket bound to a free port (and listening with the given backlog).
inline int BoundLoopbackSocket(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0)
    throw std::runtime_error("fake discount server: no loopback socket");
  return fd;
}

inline int LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class TFakeDiscountServer {
 public:
  explicit TFakeDiscountServer(std::optional<std::string> answer)
      : answer_(std::move(answer)),
        listenFd_(BoundLoopbackSocket(8)),
        thread_([this] { Serve(); }) {}

  ~TFakeDiscountServer() {
    shutdown(listenFd_, SHUT_RDWR);  // wakes the thread blocked in accept
    thread_.join();
    close(listenFd_);
    for (int fd : heldFds_) close(fd);
  }

  TFakeDiscountServer(const TFakeDiscountServer&) = delete;
  TFakeDiscountServer& operator=(const TFakeDiscountServer&) = delete;

  // "127.0.0.1:<port>", the form MP_DISCOUNT_SERVER takes.
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(LocalPort(listenFd_)); }

  // The request heads received so far, in order, each up to and without the blank line.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void Serve() {
    for (int fd; (fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      std::string head;
      char buffer[1024];
      for (ssize_t n;
           head.find("\r\n\r\n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0;)
        head.append(buffer, static_cast<std::size_t>(n));
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
      }
      if (!answer_) {
        heldFds_.push_back(fd);  // only this thread touches it until the destructor joins
        continue;
      }
      for (std::size_t sent = 0; sent < answer_->size();) {
        const ssize_t n = send(fd, answer_->data() + sent, answer_->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(fd);
    }
  }

  const std::optional<std::string> answer_;
  const int listenFd_;
  std::vector<int> heldFds_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;  // guarded by lock_
  std::thread thread_;                 // last: starts once everything above exists
};
