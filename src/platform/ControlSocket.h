#pragma once
// platform/ControlSocket.h: the operator's control channel, a local (Unix) stream socket.
//
// TControlSocket listens on a socket file that it creates with mode 0600, so only the
// server's own user (and root) can connect. Each connection is served on a thread of its
// own (at most MaxClients at once; one beyond them is closed at once): it reads one line
// (up to LF, a CR before the LF dropped), hands it to the handler, sends back the
// handler's text followed by one byte, NUL for a command done and SOH (0x01) for a
// command that failed, and closes the connection. When the handler returns nothing the
// connection is closed without that byte: the client then knows the line was not carried
// out. A client that has not sent its line within the client time-out, or has not taken
// its answer within it once more, is dropped; a slow or silent client holds only its
// own thread, never another client. The handler may run on several threads at once: it
// serialises what must not overlap.
// Destruction stops at once what waits on a client (a line not yet read, an answer the
// client does not take), lets a handler that is running finish and send its answer as far
// as the socket takes it without waiting, then removes the file.
//
// SendControlCommand is the client: it sends one line and waits for the whole answer.
//
// The handler runs on the connections' threads; every other member is for the owning thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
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
  // How long a client has to send its line, and again to take its answer.
  static constexpr std::chrono::milliseconds DefaultClientTimeout{5000};
  static constexpr std::size_t MaxClients = 64;

  // Listens on path (a socket file left there by an earlier process is replaced). Throws
  // std::system_error when the socket cannot be made.
  TControlSocket(const std::string& path, TControlHandler handler,
                 std::chrono::milliseconds clientTimeout = DefaultClientTimeout);
  ~TControlSocket();
  TControlSocket(const TControlSocket&) = delete;
  TControlSocket& operator=(const TControlSocket&) = delete;

 private:
  // The thread of one connection; ended is set as its last step.
  struct TClient {
    std::thread thread;
    std::atomic<bool> ended{false};
  };

  void Serve();
  void ServeClient(int clientFd);
  // Sends everything, waiting at most until deadline; false when the client has gone, the
  // time-out has passed or the channel stops.
  bool SendAnswer(int fd, const std::string& bytes,
                  std::chrono::steady_clock::time_point deadline) const;
  // Waits until fd is ready for events; false when the wait ends by a stop or the deadline.
  bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

  std::string path_;
  TControlHandler handler_;
  std::chrono::milliseconds clientTimeout_;
  TFileDescriptor listenFd_;
  TFileDescriptor wakeRead_;  // the stop request: readable once the destructor has written to it
  TFileDescriptor wakeWrite_;
  std::list<TClient> clients_;  // the accepting thread's own until the destructor has joined it
  std::thread thread_;          // the accepting thread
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
