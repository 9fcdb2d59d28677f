#include "host/uHTTPServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/RequestFrame.h"
#include "platform/ListenSocket.h"
#include "support/ServerLog.h"

// How a request travels. Serving threads wait in accept themselves; the kernel hands a
// connection over only once the client has sent data (deferred accept), so the thread
// that accepts it usually finds the whole request in the socket, reads it without
// waiting, serves it and answers on the spot: no hand-over between threads at all.
// Accepting threads are few, so that under load a thread coming back to accept finds
// the next connection waiting instead of a sleeping thread having to be woken for it.
// When every accepting thread is busy and none has come back for a while (a handler
// waits, say, for the executor), the I/O thread adds one, and so on up to the limit.
// A request that is not complete at once (a slow or stalling client, a large body, an
// expected "100 Continue") goes to the I/O thread, which reads the rest asynchronously
// within the limits and then queues it for a waiting thread of the pool. Refusals
// (400, 413, 431, 501) are sent by the I/O thread too. All threads, accepting and
// waiting ones together, are at most MaxServingThreads.

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto ReadTimeout = std::chrono::seconds(15);  // the whole request
constexpr auto WriteTimeout = std::chrono::seconds(15);
// After an answer sent before the request was read to its end, what the client still
// sends is read and dropped for this long, so that closing does not reset the connection
// before the client has the answer.
constexpr auto LingerTimeout = std::chrono::seconds(2);
constexpr auto AcceptRetryPause = std::chrono::milliseconds(100);
constexpr auto StopTimeout = std::chrono::seconds(2);
constexpr int DeferAcceptSeconds = 15;
constexpr std::uint32_t HeaderLimit = 64 * 1024;
constexpr std::uint64_t BodyLimit = 8 * 1024 * 1024;
constexpr std::size_t MaxServingThreads = 512;
constexpr std::size_t FirstAcceptingThreads = 2;
// How often the I/O thread looks whether the accepting threads are all held up.
constexpr auto GrowthCheckInterval = std::chrono::milliseconds(5);

constexpr std::string_view ContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// Where lingering connections drop what they read; only the I/O thread writes it and
// nobody reads it.
char DrainBuffer[16384];

// One accepted connection. It belongs to one thread at a time: the accepting thread, the
// I/O thread while the request is read or a refusal sent, then the serving thread, which
// hands it back to the I/O thread only when the answer does not fit into the socket.
struct TConnection {
  explicit TConnection(asio::io_context& io) : socket(io), timer(io) {
    parser.header_limit(HeaderLimit);
    parser.body_limit(BodyLimit);
  }

  tcp::socket socket;
  tcp::endpoint peer;
  asio::steady_timer timer;  // closes the socket when the current phase takes too long
  bool timed = false;        // the timer applies; only the I/O thread reads or writes it
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  std::string answer;    // the whole answer: status line, headers and body
  std::size_t sent = 0;  // bytes of answer already sent
};

using TConnectionPtr = std::shared_ptr<TConnection>;

// Status line, headers and body in one buffer. A HEAD answer carries no body.
std::string GenerateAnswer(int status, std::string_view contentType, std::string_view content,
                           bool head) {
  std::string answer;
  answer.reserve(96 + contentType.size() + content.size());
  answer.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
  answer.append(http::obsolete_reason(static_cast<http::status>(status)));
  answer.append("\r\nConnection: close\r\n");
  if (!contentType.empty()) answer.append("Content-Type: ").append(contentType).append("\r\n");
  answer.append("Content-Length: ").append(std::to_string(content.size())).append("\r\n\r\n");
  if (!head) answer.append(content);
  return answer;
}

// The refusal a complete request header earns before any handler sees it, if any.
std::optional<http::status> Refusal(const http::request<http::string_body>& message) {
  http::verb method = message.method();
  if (method != http::verb::get && method != http::verb::post && method != http::verb::head)
    return http::status::not_implemented;
  if (message.version() != 10 && message.version() != 11) return http::status::bad_request;
  return std::nullopt;
}

}  // namespace

struct TQRVHTTPServer::TState : std::enable_shared_from_this<TState> {
  explicit TState(THandler requestHandler) : handler(std::move(requestHandler)) {}

  asio::io_context io{1};  // run by ioThread only
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Blocking; accept is called by the accepting threads only.
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  const THandler handler;
  std::thread ioThread;

  std::mutex poolLock;
  std::condition_variable workAvailable;
  std::condition_variable threadEnded;
  std::deque<TConnectionPtr> queue;  // guarded by poolLock; requests the I/O thread read
  std::vector<std::thread> threads;  // guarded by poolLock; accepting and waiting ones
  std::size_t idleAccepting = 0;     // guarded by poolLock; threads waiting in accept
  std::size_t acceptEntries = 0;     // guarded by poolLock; times a thread went to accept
  std::size_t checkedEntries = 0;    // guarded by poolLock; acceptEntries at the last check
  bool growthCheck = false;          // guarded by poolLock; a check is pending on the timer
  asio::steady_timer growthTimer{io};
  std::size_t idleWaiting = 0;       // guarded by poolLock; threads waiting for the queue
  std::size_t liveThreads = 0;       // guarded by poolLock
  bool stopping = false;             // guarded by poolLock
};

namespace {

using TState = TQRVHTTPServer::TState;

void ReadHeader(TState& state, const TConnectionPtr& connection);

// The pieces below that take a TConnectionPtr without saying otherwise run on the I/O
// thread.

// The socket is closed once the timer expires, unless the phase it guards has ended.
void ArmTimer(const TConnectionPtr& connection, std::chrono::steady_clock::duration timeout) {
  connection->timed = true;
  connection->timer.expires_after(timeout);
  connection->timer.async_wait([connection](const error_code& error) {
    if (error || !connection->timed) return;
    error_code ignored;
    connection->socket.close(ignored);
  });
}

void Disarm(const TConnectionPtr& connection) {
  connection->timed = false;
  connection->timer.cancel();
}

void Close(const TConnectionPtr& connection) {
  Disarm(connection);
  error_code ignored;
  connection->socket.close(ignored);
}

// Reads and drops what the client still sends, until it closes or the timer ends it.
void Linger(const TConnectionPtr& connection) {
  connection->socket.async_read_some(asio::buffer(DrainBuffer),
                                     [connection](const error_code& error, std::size_t) {
                                       if (error) return Close(connection);
                                       Linger(connection);
                                     });
}

// Sends the rest of the answer, then closes; with lingerAfter, the client's further
// bytes are read and dropped first.
void SendRest(const TConnectionPtr& connection, bool lingerAfter) {
  ArmTimer(connection, WriteTimeout);
  std::string_view rest(connection->answer);
  rest.remove_prefix(connection->sent);
  asio::async_write(connection->socket, asio::buffer(rest.data(), rest.size()),
                    [connection, lingerAfter](const error_code& error, std::size_t) {
                      if (error || !lingerAfter) return Close(connection);
                      error_code ignored;
                      connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                      ArmTimer(connection, LingerTimeout);
                      Linger(connection);
                    });
}

// Answers a request that does not reach the handler.
void Refuse(const TConnectionPtr& connection, http::status status) {
  connection->answer = GenerateAnswer(static_cast<int>(status), "", "", false);
  connection->sent = 0;
  SendRest(connection, true);
}

// A failed read: a limit or a malformed request is answered; a closed, reset or
// timed-out connection is just closed.
void ReadFailed(const TConnectionPtr& connection, const error_code& error) {
  if (error == http::error::header_limit)
    return Refuse(connection, http::status::request_header_fields_too_large);
  if (error == http::error::body_limit) return Refuse(connection, http::status::payload_too_large);
  bool parseError = error.category() == http::make_error_code(http::error::bad_method).category();
  if (parseError && error != http::error::end_of_stream && error != http::error::partial_message)
    return Refuse(connection, http::status::bad_request);
  Close(connection);
}

// On the serving thread: the handler's answer to one complete request.
std::string Serve(const TState& state, TConnection& connection) {
  http::request<http::string_body>& message = connection.parser.get();
  bool head = message.method() == http::verb::head;
  try {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& field : message)
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    RequestFrame frame(BuildRequest(message.method_string(), message.target(),
                                    message.version(), std::move(headers), message.body(),
                                    connection.peer.address().to_string()));
    state.handler(frame);
    const THttpResponse& response = frame.Response;
    return GenerateAnswer(response.Status, response.ContentType, response.Content, head);
  } catch (const std::exception& e) {
    return GenerateAnswer(500, "text/plain", e.what(), head);
  }
}

// On the serving thread: serves the request and sends the answer straight away when the
// socket takes it whole, which is the rule for answers of this size; otherwise the I/O
// thread sends the rest.
void Answer(TState& state, const TConnectionPtr& connection) {
  connection->answer = Serve(state, *connection);
  error_code error;
  connection->socket.non_blocking(true, error);
  while (!error && connection->sent < connection->answer.size()) {
    connection->sent += connection->socket.write_some(
        asio::buffer(connection->answer.data() + connection->sent,
                     connection->answer.size() - connection->sent),
        error);
  }
  if (error == asio::error::would_block) {
    asio::post(state.io, [connection] { SendRest(connection, false); });
    return;
  }
  connection->socket.close(error);
}

// Queues a request the I/O thread has read, for a waiting thread of the pool; starts a
// new one when none waits and the pool is not full.
void Dispatch(TState& state, const TConnectionPtr& connection);

void WaitingLoop(std::shared_ptr<TState> state) {
  std::unique_lock<std::mutex> lock(state->poolLock);
  while (true) {
    ++state->idleWaiting;
    state->workAvailable.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->idleWaiting;
    if (state->stopping) break;
    TConnectionPtr connection = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    Answer(*state, connection);  // no lock held while serving
    connection.reset();
    lock.lock();
  }
  --state->liveThreads;
  state->threadEnded.notify_all();
}

void Dispatch(TState& state, const TConnectionPtr& connection) {
  Disarm(connection);
  bool wake;
  {
    std::lock_guard<std::mutex> guard(state.poolLock);
    if (state.stopping) return Close(connection);
    state.queue.push_back(connection);
    if (state.queue.size() > state.idleWaiting && state.liveThreads < MaxServingThreads) {
      ++state.liveThreads;
      state.threads.emplace_back(WaitingLoop, state.shared_from_this());
    }
    wake = state.idleWaiting > 0;
  }
  if (wake) state.workAvailable.notify_one();
}

void ReadBody(TState& state, const TConnectionPtr& connection) {
  http::async_read(connection->socket, connection->buffer, connection->parser,
                   [&state, connection](const error_code& error, std::size_t) {
                     if (error) return ReadFailed(connection, error);
                     Dispatch(state, connection);
                   });
}

// The request line and headers are read; the timer runs.
void HeaderRead(TState& state, const TConnectionPtr& connection) {
  const http::request<http::string_body>& message = connection->parser.get();
  if (std::optional<http::status> refusal = Refusal(message)) return Refuse(connection, *refusal);
  if (connection->parser.is_done()) return Dispatch(state, connection);
  if (!boost::beast::iequals(message[http::field::expect], "100-continue"))
    return ReadBody(state, connection);
  asio::async_write(connection->socket, asio::buffer(ContinueAnswer),
                    [&state, connection](const error_code& error, std::size_t) {
                      if (error) return Close(connection);
                      ReadBody(state, connection);
                    });
}

void ReadHeader(TState& state, const TConnectionPtr& connection) {
  http::async_read_header(connection->socket, connection->buffer, connection->parser,
                          [&state, connection](const error_code& error, std::size_t) {
                            if (error) return ReadFailed(connection, error);
                            HeaderRead(state, connection);
                          });
}

// Takes over a request whose reading without waiting stopped with error.
void ContinueRead(TState& state, const TConnectionPtr& connection, const error_code& error) {
  if (error != asio::error::would_block) return ReadFailed(connection, error);
  ArmTimer(connection, ReadTimeout);
  if (!connection->parser.is_header_done()) return ReadHeader(state, connection);
  HeaderRead(state, connection);
}

// On an accepting thread: reads what the client has sent so far without waiting; a
// complete request is served here and now, anything else goes to the I/O thread.
void ServeAccepted(TState& state, const TConnectionPtr& connection) {
  error_code error;
  connection->socket.non_blocking(true, error);
  if (!error) http::read(connection->socket, connection->buffer, connection->parser, error);
  if (!error) {
    if (std::optional<http::status> refusal = Refusal(connection->parser.get())) {
      asio::post(state.io, [connection, status = *refusal] { Refuse(connection, status); });
      return;
    }
    return Answer(state, connection);
  }
  asio::post(state.io, [&state, connection, error] { ContinueRead(state, connection, error); });
}

void AcceptingLoop(std::shared_ptr<TState> state);

// Requires: poolLock held.
void AddAcceptingThread(TState& state) {
  ++state.liveThreads;
  state.threads.emplace_back(AcceptingLoop, state.shared_from_this());
}

// On the I/O thread, while every accepting thread is busy: adds one when none of them has
// gone back to accept since the last look, and looks again while they stay busy.
void CheckGrowth(TState& state) {
  state.growthTimer.expires_after(GrowthCheckInterval);
  state.growthTimer.async_wait([&state](const error_code& error) {
    std::lock_guard<std::mutex> guard(state.poolLock);
    if (error || state.stopping || state.idleAccepting > 0) {
      state.growthCheck = false;
      return;
    }
    if (state.acceptEntries == state.checkedEntries && state.liveThreads < MaxServingThreads)
      AddAcceptingThread(state);
    state.checkedEntries = state.acceptEntries;
    CheckGrowth(state);
  });
}

void AcceptingLoop(std::shared_ptr<TState> state) {
  std::unique_lock<std::mutex> lock(state->poolLock);
  while (!state->stopping) {
    ++state->idleAccepting;
    ++state->acceptEntries;
    lock.unlock();
    auto connection = std::make_shared<TConnection>(state->io);
    error_code error;
    state->acceptor.accept(connection->socket, connection->peer, error);
    lock.lock();
    --state->idleAccepting;
    if (state->stopping) break;
    if (error) {
      // Out of descriptors or memory: try again shortly rather than spin. Anything else
      // (a client that gave up before it was accepted) concerns that connection only.
      if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
          error == asio::error::no_memory ||
          error == boost::system::errc::too_many_files_open_in_system) {
        lock.unlock();
        std::this_thread::sleep_for(AcceptRetryPause);
        lock.lock();
      }
      continue;
    }
    // The last thread waiting in accept has a connection: watch whether the others come
    // back soon enough.
    if (state->idleAccepting == 0 && !state->growthCheck) {
      state->growthCheck = true;
      state->checkedEntries = state->acceptEntries;
      asio::post(state->io, [raw = state.get()] { CheckGrowth(*raw); });
    }
    lock.unlock();
    ServeAccepted(*state, connection);  // no lock held while serving
    connection.reset();
    lock.lock();
    // Requests the I/O thread has read go first: none of them waits for a thread while
    // this one could serve it.
    while (!state->stopping && !state->queue.empty()) {
      connection = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      Answer(*state, connection);
      connection.reset();
      lock.lock();
    }
  }
  --state->liveThreads;
  state->threadEnded.notify_all();
}

void RunIo(TState& state) {
  while (true) {
    try {
      state.io.run();
      return;
    } catch (const std::exception& e) {
      WriteLog("HTTP: " + std::string(e.what()));
    }
  }
}

}  // namespace

TQRVHTTPServer::TQRVHTTPServer(std::uint16_t port, THandler handler)
    : state_(std::make_shared<TState>(std::move(handler))) {
  TState& state = *state_;
  tcp::endpoint endpoint(tcp::v4(), port);
  error_code error;
  state.acceptor.open(endpoint.protocol(), error);
  if (!error) state.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state.acceptor.bind(endpoint, error);
  if (!error) state.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error(error.message());
  DeferAccept(state.acceptor.native_handle(), DeferAcceptSeconds);
  state.port = state.acceptor.local_endpoint().port();
  state.ioThread = std::thread(RunIo, std::ref(state));
  std::lock_guard<std::mutex> guard(state.poolLock);
  for (std::size_t i = 0; i < FirstAcceptingThreads; ++i) AddAcceptingThread(state);
}

TQRVHTTPServer::~TQRVHTTPServer() {
  TState& state = *state_;
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> lock(state.poolLock);
    state.stopping = true;
    StopListening(state.acceptor.native_handle());
    state.queue.clear();  // requests not yet served: their connections close here
    state.workAvailable.notify_all();
    state.threadEnded.wait_for(lock, StopTimeout, [&] { return state.liveThreads == 0; });
    threads.swap(state.threads);
  }
  state.io.stop();
  state.ioThread.join();
  bool allEnded;
  {
    std::lock_guard<std::mutex> guard(state.poolLock);
    allEnded = state.liveThreads == 0;
  }
  for (std::thread& thread : threads) {
    // A handler still busy keeps the state alive through its own reference and closes its
    // connection when it ends.
    if (allEnded)
      thread.join();
    else
      thread.detach();
  }
}

std::uint16_t TQRVHTTPServer::Port() const { return state_->port; }
