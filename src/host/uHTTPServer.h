#pragma once
// host/uHTTPServer.h: TQRVHTTPServer, the HTTP server the mobile application talks to.
//
// The transport. It listens at its port on all IPv4 interfaces, or on the one address it
// is given (SO_REUSEADDR); every connection carries one request and is closed after the
// answer ("Connection: close").
// A request is read within its limits: 15 s for the whole request, 64 KiB of request line
// and headers (431 beyond), 1 MiB of body (413 beyond), and the bodies of all requests
// being read or served within a budget of 64 MiB, each counted at eight times its length
// for the copies and values made from it (a body that does not fit is answered 503
// before it is read; bench/memory-load.py shows the peak this allows). The bodies from one
// client address (as told below) hold at most a quarter of the budget, so one client cannot take it all.
// A request with a body is first put to the gate as soon as its header is read (the
// request frame as the handler would get it, without the body): a request the gate
// refuses is answered the gate's answer at once, and its body is neither read into memory
// nor charged to the budget. Start-up's gate refuses what ServeRequest would refuse
// whatever the body (headers, version, route, caller), with the same answer and log line.
// The client's address, which the handler's frame carries (and so the log and the login
// throttle use), is the connection's peer. Only when the peer is one of the trusted proxies
// (a reverse proxy that terminates TLS in front of the server) is it taken from the
// proxy's headers instead: "X-Real-IP" when it holds an address, otherwise the rightmost
// entry of "X-Forwarded-For" that is not itself a trusted proxy (entries further left were
// sent by the client and prove nothing). A header that holds no address is ignored.
// A malformed request is answered 400, a method other than GET, POST and HEAD 501; none
// of these reaches the request handler. Each request is served on a thread of its own
// from a pool of at most 512 threads; requests beyond that wait for a free thread. That
// thread builds the RequestFrame, runs the request handler it was given (start-up hands
// it ServeRequest) and sends the answer. An exception escaping the handler is logged with
// the request and answered 500 with the fixed text/plain body "Internal Server Error".
//
// How a request travels, and why. The pool threads themselves wait in accept, and the
// kernel hands a connection over only once the client has sent data (deferred accept), so
// the thread that accepts it almost always finds the whole request in the socket, reads
// it without waiting, serves it and writes the answer on the spot: no hand-over between
// threads. Measured with bench/http-load.sh (GET sku, 64 connections, on two shared
// cores): 0.91 times nginx's requests/s this way, against 0.60 times when every request
// was handed to the I/O thread and queued for the pool, in back-to-back runs.
// Only a request that is not complete at once (a slow client, a body still coming, an
// expected "100 Continue") goes to the one I/O thread, which reads the rest without
// holding a thread, within the limits, then queues it; the refusals (400, 413, 431, 501,
// 503) are sent by the I/O thread as well, as is the rest of an answer the socket did not
// take at once. Idle connections and slow clients therefore hold no thread.
//
// Two threads wait in accept. A thread that has served a request takes a queued one
// first, then goes back to accept while fewer than two wait there, and otherwise waits
// for work; a thread idle for 5 s ends. When both accepting threads are held up (a
// handler waiting for the executor, say) and neither has come back within 5 ms, the I/O
// thread asks for one more accepting thread, from the waiting ones or a new one. Checking
// every few milliseconds rather than at each accept keeps the busy path free of wake-ups.
// A thread pausing because the system ran out of descriptors or memory still counts as
// waiting in accept: it is not held up, and no thread is added for it.
//
// Locks: the pool's counters and queue are guarded by one mutex (see TState in the .cpp,
// where the invariants are written beside them), always taken through a scoped guard
// and never held while accepting, reading, serving, writing or joining an ended thread
// (which may still be giving memory back). Each connection belongs to
// one thread at a time, so it has no lock of its own.
//
// Destroying the server stops accepting at once (connections still waiting in the kernel
// are reset), drops the queued requests, closes the connections being read and waits at
// most 2 s for the handlers still running; a handler that has not ended by then is left
// to finish on its own thread (it keeps the server's state alive and closes its
// connection when it ends). A handler may therefore run after the server is gone: what it
// reaches must outlive it (the process-wide stores are never destroyed), and whatever a
// handler may wait on for longer (the executor) must be woken by its owner when the
// server stops.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RequestFrame;

// Where the server listens and whose word it takes for the client's address.
struct TListenOptions {
  std::string address;         // an IPv4 or IPv6 address; empty: every IPv4 address
  std::string trustedProxies;  // addresses separated by commas or blanks; empty: none
};

class TQRVHTTPServer {
 public:
  using THandler = std::function<void(RequestFrame&)>;
  // Whether a request may send its body; when not, the frame holds the answer to send.
  using TGate = std::function<bool(RequestFrame&)>;

  // Starts listening at port (0 picks a free one); without a gate every body is read.
  // Throws std::runtime_error with the system's message when the port cannot be used, or
  // naming the text of the options that is no address.
  TQRVHTTPServer(std::uint16_t port, THandler handler, TGate gate = {},
                 const TListenOptions& options = {});
  ~TQRVHTTPServer();
  TQRVHTTPServer(const TQRVHTTPServer&) = delete;
  TQRVHTTPServer& operator=(const TQRVHTTPServer&) = delete;

  // The port it listens at.
  std::uint16_t Port() const;

  struct TState;

 private:
  std::shared_ptr<TState> state_;
};
