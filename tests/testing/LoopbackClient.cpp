/*
 * Implements the loopback test client. The connection constructor sets send and receive time
 * limits, binds the chosen source address and connects. Send, ReadAll and ReadSome loop over send
 * and recv. FreeLoopbackPort probes random ports by binding to them. HttpRequest writes the whole
 * request on one connection, reads until the server closes, and then splits the reply into status,
 * headers and body. Socket failures become std::system_error carrying errno; a malformed answer
 * becomes std::runtime_error.
 */
#include "testing/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

TLoopbackConnection::TLoopbackConnection(int port, std::chrono::seconds readLimit,
                                         const char* from)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) ThrowErrno("socket");
  // With SO_RCVTIMEO and SO_SNDTIMEO set, recv and send fail after readLimit instead of blocking
  // forever; a limit of 0 seconds means no limit.
  timeval limit{static_cast<time_t>(readLimit.count()), 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in source = Loopback(0);
  const sockaddr_in address = Loopback(port);
  // Binding the source address with port 0 lets the kernel pick the local port while the peer sees
  // from, such as 127.0.0.2. inet_pton returns 1 only for a valid dotted address.
  if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, so the error from the failed call is saved and restored before
    // ThrowErrno reads it.
    const int error = errno;
    close(fd_);
    errno = error;
    ThrowErrno("connect to port " + std::to_string(port));
  }
}

TLoopbackConnection::~TLoopbackConnection() { close(fd_); }

bool TLoopbackConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A signal during send is retried. Any other failure, including a send time-out or a send of 0
    // bytes, ends with false.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string TLoopbackConnection::ReadAll() {
  std::string received;
  char buffer[65536];
  for (;;) {
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A return of 0 (orderly close) or ECONNRESET counts as closed. A time-out also ends the
      // read with what arrived so far, but leaves closed_ false.
      closed_ = got == 0 || errno == ECONNRESET;
      return received;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string TLoopbackConnection::ReadSome() {
  char buffer[4096];
  const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
}

int FreeLoopbackPort() {
  // Below the ephemeral range: a port from it may meanwhile become the local end of some
  // other test's connection, and the server's bind would then fail.
  int ephemeralLow = 32768;
  // If the file cannot be opened, 32768 stays. For the usual "32768 60999", high is 32768 and
  // ports 10000 to 32767 are tried. If the range started at 10500, high would be max(11000, 10500)
  // = 11000.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  const int low = 10000, high = std::max(low + 1000, ephemeralLow);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(low, high - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(random);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("socket");
    const sockaddr_in address = Loopback(port);
    // The probe socket is closed at once, so the port is only known free at that moment.
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  // After 1000 failed binds, errno is set so that the exception carries EADDRINUSE.
  errno = EADDRINUSE;
  ThrowErrno("no free loopback port");
}

bool PortAccepts(int port) {
  try {
    // The constructor throws std::system_error when the connect is refused; the destructor closes
    // the probe connection at once.
    TLoopbackConnection connection(port);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::string THttpAnswer::Header(std::string_view name) const {
  for (const auto& [headerName, value] : headers)
    if (SameTextNoCase(headerName, name)) return value;
  return {};
}

THttpAnswer HttpRequest(int port, const std::string& method, const std::string& target,
                        const THeaders& headers, const std::string& body) {
  // 60 s allows for a handler that waits up to 30 s.
  TLoopbackConnection connection(port, std::chrono::seconds(60));
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Connection: close\r\n";
  // A POST with an empty body still gets "Content-Length: 0".
  if (!body.empty() || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  if (!connection.Send(request)) throw std::runtime_error("the server closed before the request was sent");
  const std::string reply = connection.ReadAll();

  const std::size_t headEnd = reply.find("\r\n\r\n");
  if (headEnd == std::string::npos) throw std::runtime_error("no complete HTTP answer");
  THttpAnswer answer;
  std::istringstream head(reply.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  std::istringstream statusLine(line);
  std::string version;
  // For "HTTP/1.1 200 OK", version is "HTTP/1.1" and status is 200. rfind at position 0 tests for
  // the prefix.
  if (!(statusLine >> version >> answer.status) || version.rfind("HTTP/1.", 0) != 0)
    throw std::runtime_error("bad status line: " + line);
  while (std::getline(head, line)) {
    // getline splits only on '\n', so the '\r' of each CRLF is stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw std::runtime_error("bad header line: " + line);
    // Spaces and tabs after the colon are skipped: "Content-Type:  text/plain" gives "text/plain",
    // and "X-A:" gives "".
    const std::size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    answer.headers.emplace_back(line.substr(0, colon),
                                valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  // The connection closes after the answer, so the body is the rest of the stream.
  if (answer.Header("Transfer-Encoding").find("chunked") != std::string::npos)
    throw std::runtime_error("chunked answers are not read by this client");
  // The body starts after the four bytes of the blank line.
  answer.body = reply.substr(headEnd + 4);
  return answer;
}
