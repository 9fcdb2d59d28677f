#pragma once
// tests/testing/LoopbackClient.h: the one client that tests use to talk TCP and HTTP to
// a server on 127.0.0.1: the server class in unit tests, the real binary in end-to-end
// tests.
//
// TLoopbackConnection is a raw connection, for what a well-formed request cannot show
// (half requests, idle or stalled clients, bytes after the answer). HttpRequest sends one
// HTTP/1.1 request with "Connection: close" and reads the answer up to the end of the
// connection. Plain sockets; a connection belongs to one thread.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using THeaders = std::vector<std::pair<std::string, std::string>>;

// A TCP connection to 127.0.0.1:port from the loopback address from (another one, such
// as "127.0.0.2", stands for a second client machine), closed on destruction. Reads and
// writes give up after readLimit. Throws std::system_error when the connection cannot be
// made.
class TLoopbackConnection {
 public:
  explicit TLoopbackConnection(int port,
                               std::chrono::seconds readLimit = std::chrono::seconds(10),
                               const char* from = "127.0.0.1");
  ~TLoopbackConnection();
  TLoopbackConnection(const TLoopbackConnection&) = delete;
  TLoopbackConnection& operator=(const TLoopbackConnection&) = delete;

  // Sends all bytes; false when the server closed the connection first.
  bool Send(std::string_view bytes);
  // Everything until the server closes (or a read times out).
  std::string ReadAll();
  // What one read brings; empty at the end or on a time-out.
  std::string ReadSome();
  // Whether the last ReadAll ended because the server closed or reset the connection.
  bool Closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

// A loopback port that was free when asked, chosen at random below the ephemeral range.
int FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool PortAccepts(int port);

struct THttpAnswer {
  int status = 0;
  THeaders headers;
  std::string body;

  // The value of the first header of this name (compared without case), or "".
  std::string Header(std::string_view name) const;
};

// One HTTP/1.1 request to 127.0.0.1:port with "Connection: close" (and a Content-Length
// for a body or a POST). A handler may wait up to 30 s for its answer, so the exchange
// may take up to a minute. Throws std::runtime_error when it fails or the answer is no
// complete HTTP answer without chunks.
THttpAnswer HttpRequest(int port, const std::string& method, const std::string& target,
                        const THeaders& headers = {}, const std::string& body = {});
