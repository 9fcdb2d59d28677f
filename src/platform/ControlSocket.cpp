/*
 * Serves the control socket and also acts as its client. The constructor creates a wake pipe and a
 * listening socket, then starts Serve. Serve waits on the listener and on the pipe, and it reaps
 * client threads that have ended before it starts a new ServeClient thread for each connection.
 * ServeClient reads one line before a deadline, calls the handler and sends the reply with a
 * closing byte. Every wait goes through WaitReady, so the destructor's single byte on the pipe
 * stops every thread.
 */
#include "platform/ControlSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "platform/FileDescriptor.h"

namespace {

constexpr char AnswerEnd = '\0';
constexpr char FailedAnswerEnd = '\x01';
// The check follows each recv of up to 512 bytes, so a line with no LF is dropped once it passes
// this length.
constexpr std::size_t MaxLineLength = 64 * 1024;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

using TClock = std::chrono::steady_clock;

// Sends everything; false when the peer has gone.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TControlSocket::TControlSocket(const std::string& path, TControlHandler handler,
                               std::chrono::milliseconds clientTimeout)
    : path_(path), handler_(std::move(handler)), clientTimeout_(clientTimeout) {
  const sockaddr_un address = SocketAddress(path_);
  int wake[2];
  // The pipe is made before anything touches the file system, so a failure here leaves no socket
  // file behind.
  if (pipe2(wake, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  wakeRead_.Reset(wake[0]);
  wakeWrite_.Reset(wake[1]);
  TFileDescriptor listenFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listenFd.Get() < 0) ThrowErrno("socket");
  // The mode of the socket before bind becomes the mode of its file: no moment in which
  // another user could connect.
  if (fchmod(listenFd.Get(), 0600) != 0) ThrowErrno("fchmod");
  struct stat old {};
  // Only a socket is removed. Any other file at the path stays, and the bind below fails on it.
  if (lstat(path_.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) unlink(path_.c_str());
  if (bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ThrowErrno(path_);
  if (listen(listenFd.Get(), 16) != 0) {
    const int error = errno;
    unlink(path_.c_str());
    throw std::system_error(error, std::generic_category(), "listen");
  }
  // The thread starts last, after listenFd_ is set, because Serve reads it; if anything earlier
  // throws, there is no thread to join.
  listenFd_ = std::move(listenFd);
  thread_ = std::thread(&TControlSocket::Serve, this);
}

TControlSocket::~TControlSocket() {
  // The byte is never read, so the pipe stays readable and every present and later WaitReady
  // returns false.
  const char stop = 1;
  while (write(wakeWrite_.Get(), &stop, 1) < 0 && errno == EINTR) {
  }
  // The accepting thread is joined first, so clients_ no longer changes while its threads are
  // joined.
  thread_.join();
  for (TClient& client : clients_) client.thread.join();
  unlink(path_.c_str());
}

bool TControlSocket::WaitReady(int fd, short events, TClock::time_point deadline) const {
  pollfd fds[2] = {{fd, events, 0}, {wakeRead_.Get(), POLLIN, 0}};
  for (;;) {
    int timeoutMs = -1;
    if (deadline != TClock::time_point::max()) {
      // Rounding up keeps a remaining 0.4 ms from becoming a zero time-out and a busy loop.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
      if (left.count() <= 0) return false;
      timeoutMs = static_cast<int>(left.count());
    }
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) continue;  // the deadline is looked at again
    // A stop request wins even when fd is ready as well.
    return fds[1].revents == 0 && fds[0].revents != 0;
  }
}

bool TControlSocket::SendAnswer(int fd, const std::string& bytes, TClock::time_point deadline) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline; the wait happens in
    // WaitReady instead.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TControlSocket::Serve() {
  while (WaitReady(listenFd_.Get(), POLLIN, TClock::time_point::max())) {
    // The threads of clients that have been served are joined: each has only its last
    // instructions left.
    for (auto client = clients_.begin(); client != clients_.end();) {
      if (!client->ended) {
        ++client;
        continue;
      }
      client->thread.join();
      client = clients_.erase(client);
    }
    const int fd = accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Closing without an answer byte tells the client its line was not carried out.
    if (clients_.size() >= MaxClients) {
      close(fd);  // the client learns that its line was not carried out
      continue;
    }
    // A std::list keeps this element's address while others are erased, which the thread's &client
    // needs.
    TClient& client = clients_.emplace_back();
    try {
      client.thread = std::thread([this, fd, &client] {
        ServeClient(fd);
        client.ended = true;
      });
    } catch (const std::system_error&) {
      close(fd);  // no thread for it: as when too many clients are connected
      clients_.pop_back();
    }
  }
}

void TControlSocket::ServeClient(int clientFd) {
  const TFileDescriptor client(clientFd);
  // One deadline covers the whole line, not each recv.
  const auto deadline = TClock::now() + clientTimeout_;
  std::string line;
  for (;;) {
    if (!WaitReady(clientFd, POLLIN, deadline)) return;
    char buffer[512];
    const ssize_t n = recv(clientFd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away before its line ended
    line.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = line.find('\n');
    if (end != std::string::npos) {
      // Bytes after the first LF are dropped.
      line.resize(end);
      break;
    }
    if (line.size() > MaxLineLength) return;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();

  const std::optional<TControlReply> reply = handler_(line);
  // The answer gets a fresh deadline; the result of the send is ignored, and the connection closes
  // either way.
  if (reply)
    SendAnswer(clientFd, reply->Text + (reply->Failed ? FailedAnswerEnd : AnswerEnd),
               TClock::now() + clientTimeout_);
}

TControlAnswer SendControlCommand(const std::string& path, const std::string& line) {
  TControlAnswer answer;
  const sockaddr_un address = SocketAddress(path);
  TFileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0 ||
      connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    answer.Error = std::strerror(errno);
    return answer;
  }
  answer.Status = TControlAnswer::TStatus::NotCarried;
  if (!SendAll(fd.Get(), line + '\n')) return answer;
  // Half-closing ends the request while the read side stays open. The loop below has no time-out
  // and blocks until the server closes.
  shutdown(fd.Get(), SHUT_WR);
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.Output.append(buffer, static_cast<std::size_t>(n));
  }
  // Example: "ok\0" gives Done with Output "ok"; no closing byte leaves NotCarried.
  if (!answer.Output.empty() && (answer.Output.back() == AnswerEnd || answer.Output.back() == FailedAnswerEnd)) {
    answer.Status = answer.Output.back() == AnswerEnd ? TControlAnswer::TStatus::Done
                                                      : TControlAnswer::TStatus::Failed;
    answer.Output.pop_back();
  }
  return answer;
}
