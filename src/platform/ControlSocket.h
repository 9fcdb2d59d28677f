#pragma once
// platform/ControlSocket.h: the operator's control channel, a local (Unix) stream socket.
//
// TControlSocket listens on a socket file that it creates with mode 0600, so only the
// server's own user (and root) can connect. A thread of its own serves one connection at
// a time: it reads one line (up to LF, a CR before the LF dropped), hands it to the
// handler, sends back the handler's text followed by one byte, NUL for a command done and
// SOH (0x01) for a command that failed, and closes the connection. When the handler
// returns nothing the connection is closed without that byte: the client then knows the line was not carried out. A client that has not sent
// its line within the read time-out is dropped, so it cannot hold the channel.
// Destruction stops the thread (after a line being carried out), then removes the file.
//
// SendControlCommand is the client: it sends one line and waits for the whole answer.
//
// The handler runs on the socket's thread; every other member is for the owning thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/FileDescriptor.h"

// What a line carried out sends back: its text, and whether the command failed.
struct TControlReply {
  std::string Text;
  bool Failed = false;
};

// Carries out one line; the reply, or nothing when it was not carried out.
using TControlHandler = std::function<std::optional<TControlReply>(const std::string& line)>;

class TControlSocket {
 public:
  static constexpr std::chrono::milliseconds DefaultReadTimeout{5000};

  // Listens on path (a socket file left there by an earlier process is replaced). Throws
  // std::system_error when the socket cannot be made.
  TControlSocket(const std::string& path, TControlHandler handler,
                 std::chrono::milliseconds readTimeout = DefaultReadTimeout);
  ~TControlSocket();
  TControlSocket(const TControlSocket&) = delete;
  TControlSocket& operator=(const TControlSocket&) = delete;

 private:
  void Serve();
  void ServeClient(int clientFd);
  // Waits until fd is readable; false when the wait ends by a stop or a time-out.
  bool WaitReadable(int fd, int timeoutMs) const;

  std::string path_;
  TControlHandler handler_;
  std::chrono::milliseconds readTimeout_;
  TFileDescriptor listenFd_;
  TFileDescriptor wakeRead_;  // the stop request: readable once the destructor has written to it
  TFileDescriptor wakeWrite_;
  std::thread thread_;
};

struct TControlAnswer {
  enum class TStatus {
    NoServer,    // nothing listens on the path (Error holds the reason)
    NotCarried,  // the server closed the connection before it had carried out the line
    Done,        // Output holds the whole answer
    Failed,      // the command was carried out and failed; Output holds the whole answer
  };
  TStatus Status = TStatus::NoServer;
  std::string Output;
  std::string Error;
};

// Sends one line to the control socket at path and waits for the answer.
TControlAnswer SendControlCommand(const std::string& path, const std::string& line);
