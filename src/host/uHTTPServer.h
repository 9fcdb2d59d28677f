#pragma once
// host/uHTTPServer.h: TQRVHTTPServer, the HTTP server the mobile application talks to.
//
// A thin transport. It listens on all IPv4 interfaces at its port (SO_REUSEADDR); every
// connection carries one request and is closed after the answer ("Connection: close").
// A request is read within its limits: 15 s for the whole request, 64 KiB of request line
// and headers (431 beyond), 8 MiB of body (413 beyond). A malformed request is answered
// 400, a method other than GET, POST and HEAD 501; neither reaches the request handler.
// Each request is served on a thread of its own from a pool that keeps idle threads for
// reuse and grows to at most 512 threads; requests beyond that wait for a free thread.
// That thread builds the RequestFrame, runs the request handler it was given (start-up
// hands it ServeRequest) and sends the answer; an exception escaping the handler is answered
// 500 with its message as text/plain. Connections that have sent nothing yet wait in
// the kernel and hold no thread; a request that arrives slowly is read by one I/O
// thread, so slow clients do not hold threads either (see the .cpp).
//
// Destroying the server stops accepting, closes the open connections and joins its
// threads; a handler still running after 2 s is left to finish on its own (it holds what
// it needs) and its connection is closed when it ends.

#include <cstdint>
#include <functional>
#include <memory>

class RequestFrame;

class TQRVHTTPServer {
 public:
  using THandler = std::function<void(RequestFrame&)>;

  // Starts listening at port (0 picks a free one). Throws std::runtime_error with the
  // system's message when the port cannot be used.
  TQRVHTTPServer(std::uint16_t port, THandler handler);
  ~TQRVHTTPServer();
  TQRVHTTPServer(const TQRVHTTPServer&) = delete;
  TQRVHTTPServer& operator=(const TQRVHTTPServer&) = delete;

  // The port it listens at.
  std::uint16_t Port() const;

  struct TState;

 private:
  std::shared_ptr<TState> state_;
};
