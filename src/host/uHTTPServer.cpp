#include "host/uHTTPServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/RequestFrame.h"
#include "host/ServerLog.h"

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
constexpr std::uint32_t HeaderLimit = 64 * 1024;
constexpr std::uint64_t BodyLimit = 8 * 1024 * 1024;
constexpr std::size_t MaxServingThreads = 512;

constexpr std::string_view ContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// One accepted connection. Until its request is complete it belongs to the I/O thread;
// then to one serving thread, which hands it back to the I/O thread only when the answer
// does not fit into the socket at once.
struct TConnection {
  explicit TConnection(asio::io_context& io) : socket(io), timer(io) {}

  tcp::socket socket;
  tcp::endpoint peer;
  asio::steady_timer timer;  // closes the socket when the current phase takes too long
  bool timed = false;        // the timer applies; only the I/O thread reads or writes it
  boost::beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  std::string answer;     // the whole answer: status line, headers and body
  std::size_t sent = 0;   // bytes of answer already sent
  char drain[4096];       // what is read and dropped while lingering
};

using TConnectionPtr = std::shared_ptr<TConnection>;

// Status line, headers and body in one buffer. A HEAD answer carries no body.
std::string GenerateAnswer(int status, std::string_view contentType, std::string_view content,
                           bool head) {
  std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
  std::string length = std::to_string(content.size());
  std::string answer;
  answer.reserve(96 + contentType.size() + content.size());
  answer.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
  answer.append("\r\nConnection: close\r\n");
  if (!contentType.empty()) answer.append("Content-Type: ").append(contentType).append("\r\n");
  answer.append("Content-Length: ").append(length).append("\r\n\r\n");
  if (!head) answer.append(content);
  return answer;
}

}  // namespace

struct TQRVHTTPServer::TState : std::enable_shared_from_this<TState> {
  explicit TState(THandler requestHandler) : handler(std::move(requestHandler)) {}

  asio::io_context io{1};  // run by ioThread only
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  std::uint16_t port = 0;
  const THandler handler;
  std::thread ioThread;

  std::mutex poolLock;
  std::condition_variable workAvailable;
  std::condition_variable workerEnded;
  std::deque<TConnectionPtr> queue;  // guarded by poolLock; complete requests waiting
  std::vector<std::thread> workers;  // guarded by poolLock
  std::size_t idleWorkers = 0;       // guarded by poolLock
  std::size_t liveWorkers = 0;       // guarded by poolLock
  bool stopping = false;             // guarded by poolLock
};

namespace {

using TState = TQRVHTTPServer::TState;

void StartAccept(TState& state);
void ReadHeader(TState& state, const TConnectionPtr& connection);

// Runs on the I/O thread: the socket is closed once the timer expires, unless the phase
// it guards has ended meanwhile.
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
  connection->socket.async_read_some(
      asio::buffer(connection->drain),
      [connection](const error_code& error, std::size_t) {
        if (error) {
          Close(connection);
          return;
        }
        Linger(connection);
      });
}

// Sends the rest of the answer from the I/O thread, then closes; with lingerAfter, the
// client's further bytes are read and dropped first.
void SendRest(const TConnectionPtr& connection, bool lingerAfter) {
  ArmTimer(connection, WriteTimeout);
  std::string_view rest(connection->answer);
  rest.remove_prefix(connection->sent);
  asio::async_write(connection->socket, asio::buffer(rest.data(), rest.size()),
                    [connection, lingerAfter](const error_code& error, std::size_t) {
                      if (error || !lingerAfter) {
                        Close(connection);
                        return;
                      }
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
  if (error == http::error::header_limit) return Refuse(connection, http::status::request_header_fields_too_large);
  if (error == http::error::body_limit) return Refuse(connection, http::status::payload_too_large);
  bool parseError = error.category() == http::make_error_code(http::error::bad_method).category();
  if (parseError && error != http::error::end_of_stream && error != http::error::partial_message)
    return Refuse(connection, http::status::bad_request);
  Close(connection);
}

// Serves one complete request on the calling (serving) thread and returns the answer.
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

// On a serving thread: sends the answer straight away when the socket takes it whole,
// which is the rule for answers of this size; otherwise the I/O thread sends the rest.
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

void WorkerLoop(std::shared_ptr<TState> state) {
  std::unique_lock<std::mutex> lock(state->poolLock);
  while (true) {
    ++state->idleWorkers;
    state->workAvailable.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->idleWorkers;
    if (state->stopping) break;
    TConnectionPtr connection = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    Answer(*state, connection);  // no lock held while serving
    connection.reset();
    lock.lock();
  }
  --state->liveWorkers;
  state->workerEnded.notify_all();
}

// On the I/O thread: hands a complete request to a serving thread, starting a new one
// when every thread is busy and the pool is not yet full.
void Dispatch(TState& state, const TConnectionPtr& connection) {
  Disarm(connection);
  bool wake;
  {
    std::lock_guard<std::mutex> guard(state.poolLock);
    state.queue.push_back(connection);
    if (state.queue.size() > state.idleWorkers && state.workers.size() < MaxServingThreads) {
      ++state.liveWorkers;
      state.workers.emplace_back(WorkerLoop, state.shared_from_this());
    }
    wake = state.idleWorkers > 0;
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

void HeaderRead(TState& state, const TConnectionPtr& connection) {
  const http::request<http::string_body>& message = connection->parser.get();
  http::verb method = message.method();
  if (method != http::verb::get && method != http::verb::post && method != http::verb::head)
    return Refuse(connection, http::status::not_implemented);
  if (message.version() != 10 && message.version() != 11)
    return Refuse(connection, http::status::bad_request);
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
  connection->parser.header_limit(HeaderLimit);
  connection->parser.body_limit(BodyLimit);
  ArmTimer(connection, ReadTimeout);
  http::async_read_header(connection->socket, connection->buffer, connection->parser,
                          [&state, connection](const error_code& error, std::size_t) {
                            if (error) return ReadFailed(connection, error);
                            HeaderRead(state, connection);
                          });
}

void StartAccept(TState& state) {
  auto connection = std::make_shared<TConnection>(state.io);
  state.acceptor.async_accept(
      connection->socket, connection->peer, [&state, connection](const error_code& error) {
        if (error == asio::error::operation_aborted) return;
        if (error) {
          // Out of descriptors or a similar passing shortage: try again shortly rather
          // than spin.
          state.acceptRetry.expires_after(AcceptRetryPause);
          state.acceptRetry.async_wait([&state](const error_code& waitError) {
            if (!waitError) StartAccept(state);
          });
          return;
        }
        StartAccept(state);
        ReadHeader(state, connection);
      });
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
  state.port = state.acceptor.local_endpoint().port();
  StartAccept(state);
  state.ioThread = std::thread(RunIo, std::ref(state));
}

TQRVHTTPServer::~TQRVHTTPServer() {
  TState& state = *state_;
  state.io.stop();
  state.ioThread.join();
  error_code ignored;
  state.acceptor.close(ignored);

  std::vector<std::thread> workers;
  {
    std::unique_lock<std::mutex> lock(state.poolLock);
    state.stopping = true;
    state.queue.clear();  // requests not yet served: their connections close here
    state.workAvailable.notify_all();
    state.workerEnded.wait_for(lock, StopTimeout, [&] { return state.liveWorkers == 0; });
    workers.swap(state.workers);
    if (state.liveWorkers != 0) {
      // A handler is still busy: it keeps the state alive through its own reference and
      // closes its connection when it ends.
      for (std::thread& worker : workers) worker.detach();
      return;
    }
  }
  for (std::thread& worker : workers) worker.join();
}

std::uint16_t TQRVHTTPServer::Port() const { return state_->port; }
