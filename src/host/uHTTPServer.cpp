#include "host/uHTTPServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <thread>
#include <vector>

#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"
#include "platform/ListenSocket.h"
#include "platform/Memory.h"
#include "support/ServerLog.h"

// How a request travels is told in the header; the names below follow it: the pool
// threads (PoolLoop) accept (AcceptAndServe) or serve queued requests (Answer), the I/O
// thread (RunIo) reads what is not complete at once and sends what does not fit at once.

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
// A pool thread that has had nothing to do for this long ends.
constexpr auto IdleThreadTimeout = std::chrono::seconds(5);
constexpr int DeferAcceptSeconds = 15;
constexpr std::uint32_t HeaderLimit = 64 * 1024;
constexpr std::uint64_t BodyLimit = 1024 * 1024;
// The bodies of all connections together; a body that does not fit is refused 503.
constexpr std::uint64_t BodyBudget = 64 * 1024 * 1024;
// The most of the budget the bodies from one client address may hold together, so that one
// client cannot take the budget from every other.
constexpr std::uint64_t AddressBodyBudget = BodyBudget / 4;
// A body counts this many times its length against the budget, for as long as its request
// is read and served: the body, the request frame's copy of it, the values parsed from it
// and the answer built (bench/memory-load.py: 16 saves of 1 MiB orders at once took the
// server to about 520 MB). So at most 8 bodies of 1 MiB are buffered or served at once.
constexpr std::uint64_t BodyShare = 8;
constexpr std::size_t MaxServingThreads = 512;
constexpr std::size_t FirstAcceptingThreads = 2;
// How often the I/O thread looks whether the accepting threads are all held up.
constexpr auto GrowthCheckInterval = std::chrono::milliseconds(5);

constexpr std::string_view ContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view FailureText = "Internal Server Error";

// Where lingering connections drop what they read; only the I/O thread writes it and
// nobody reads it.
char DrainBuffer[16384];

// The body budget: what is left of it, and what each client address holds of it.
class TBodyBudget {
 public:
  // Takes bytes for address; false (and nothing taken) when they do not fit into what is
  // left, or into the address's own share.
  bool Take(const std::string& address, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    std::uint64_t& held = held_[address];
    if (left_ < bytes || AddressBodyBudget - held < bytes) {
      if (held == 0) held_.erase(address);
      return false;
    }
    left_ -= bytes;
    held += bytes;
    return true;
  }
  // Gives back what Take took.
  void Give(const std::string& address, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    left_ += bytes;
    auto held = held_.find(address);
    held->second -= bytes;
    if (held->second == 0) held_.erase(held);
  }

 private:
  std::mutex lock_;
  std::uint64_t left_ = BodyBudget;                           // guarded by lock_
  std::unordered_map<std::string, std::uint64_t> held_;      // guarded by lock_; no zeros
};

// A share of the body budget, held from the request's header until its body and request
// frame are gone.
class TBodyReservation {
 public:
  // Takes bytes for address from budget; false (and nothing taken) when they do not fit.
  bool Take(TBodyBudget& budget, const std::string& address, std::uint64_t bytes) {
    if (!budget.Take(address, bytes)) return false;
    budget_ = &budget;
    address_ = address;
    bytes_ = bytes;
    return true;
  }
  // Gives the share back.
  void Release() {
    if (budget_) budget_->Give(address_, bytes_);
    budget_ = nullptr;
  }
  ~TBodyReservation() { Release(); }

 private:
  TBodyBudget* budget_ = nullptr;
  std::string address_;
  std::uint64_t bytes_ = 0;
};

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
  std::optional<bool> admitted;  // decided once the header is read; refused: answer is set
  TBodyReservation reservation;
  std::string answer;  // status line and headers, then the body unless it is shared
  std::shared_ptr<const std::string> sharedBody;  // the body shared with other answers
  std::size_t sent = 0;  // bytes of the answer (and then the shared body) already sent
};

using TConnectionPtr = std::shared_ptr<TConnection>;

// Status line and headers (fields after the content type) of an answer whose body has
// contentLength bytes, with room for reserve more.
std::string GenerateHead(int status, std::string_view contentType, std::size_t contentLength,
                         std::size_t reserve,
                         const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string answer;
  answer.reserve(96 + contentType.size() + reserve);
  answer.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
  answer.append(http::obsolete_reason(static_cast<http::status>(status)));
  answer.append("\r\nConnection: close\r\n");
  if (!contentType.empty()) answer.append("Content-Type: ").append(contentType).append("\r\n");
  for (const auto& [name, value] : fields) answer.append(name).append(": ").append(value).append("\r\n");
  answer.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n\r\n");
  return answer;
}

// Status line, headers and body in one buffer. A HEAD answer carries no body.
std::string GenerateAnswer(int status, std::string_view contentType, std::string_view content,
                           bool head,
                           const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  std::string answer =
      GenerateHead(status, contentType, content.size(), head ? 0 : content.size(), fields);
  if (!head) answer.append(content);
  return answer;
}

std::size_t AnswerSize(const TConnection& connection) {
  return connection.answer.size() + (connection.sharedBody ? connection.sharedBody->size() : 0);
}

// What is left to send of the answer and the shared body.
std::array<asio::const_buffer, 2> Unsent(const TConnection& connection) {
  asio::const_buffer head = asio::buffer(connection.answer);
  asio::const_buffer body;
  if (connection.sharedBody) body = asio::buffer(*connection.sharedBody);
  if (connection.sent < head.size()) return {head + connection.sent, body};
  return {asio::const_buffer(), body + (connection.sent - head.size())};
}

// An answer with a status alone: a refusal that does not reach the request handler.
std::string StatusAnswer(http::status status) {
  return GenerateAnswer(static_cast<int>(status), "", "", false);
}

}  // namespace

struct TQRVHTTPServer::TState : std::enable_shared_from_this<TState> {
  TState(THandler requestHandler, TGate requestGate)
      : handler(std::move(requestHandler)), gate(std::move(requestGate)) {}

  // Declared first: the connections that hold shares of it are destroyed with io.
  TBodyBudget bodyBudget;
  asio::io_context io{1};  // run by ioThread only
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Blocking; accept is called by the accepting threads only.
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  const THandler handler;
  const TGate gate;
  std::vector<asio::ip::address> trustedProxies;  // written by the constructor only
  std::thread ioThread;
  asio::steady_timer growthTimer{io};  // used by ioThread only

  // The pool. Invariants, whenever poolLock is free:
  //   liveThreads = idleAccepting + idleWaiting + the threads serving a request
  //               = the threads of `threads` that have not left PoolLoop's work; the
  //   others are ending (giving memory back, then listing themselves in `ended`);
  //   liveThreads <= MaxServingThreads;
  //   idleAccepting <= FirstAcceptingThreads: a thread goes to accept only while fewer
  //   wait there, so every thread beyond them waits for work and can end when idle;
  //   a thread counted in idleWaiting is woken (workAvailable) for every request queued
  //   and whenever the accepting threads are held up, and then takes the request or goes
  //   to accept.
  // No thread holds poolLock while it accepts, reads, serves or writes; the log's lock may
  // be taken under it (a thread the system refuses), never the other way round.
  std::mutex poolLock;
  std::condition_variable workAvailable;  // queue grew, accepting is wanted, or stopping
  std::condition_variable stopSignal;     // stopping became true
  std::condition_variable threadEnded;
  std::deque<TConnectionPtr> queue;  // guarded by poolLock; requests the I/O thread read
  std::vector<std::thread> threads;  // guarded by poolLock
  std::vector<std::thread::id> ended;  // guarded by poolLock; threads of `threads` that ended
  std::size_t liveThreads = 0;         // guarded by poolLock
  // Threads waiting in accept, or pausing before they try again after the system ran out
  // of descriptors or memory: either way they are not busy.
  std::size_t idleAccepting = 0;    // guarded by poolLock
  std::size_t idleWaiting = 0;      // guarded by poolLock; threads waiting for work
  std::size_t acceptEntries = 0;    // guarded by poolLock; times a thread went to accept
  std::size_t checkedEntries = 0;   // guarded by poolLock; acceptEntries at the last check
  bool growthCheck = false;         // guarded by poolLock; a check is pending on the timer
  bool stopping = false;            // guarded by poolLock
};

namespace {

using TState = TQRVHTTPServer::TState;

// An address as the log shows it: an IPv4 address that reached an IPv6 socket is written
// as IPv4.
asio::ip::address Plain(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

// The address a text holds, blanks around it allowed; nothing when it holds none.
std::optional<asio::ip::address> ParseAddress(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  error_code error;
  const asio::ip::address address = asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return Plain(address);
}

bool IsTrustedProxy(const TState& state, const asio::ip::address& address) {
  return std::find(state.trustedProxies.begin(), state.trustedProxies.end(), address) !=
         state.trustedProxies.end();
}

// The client's address as the header tells: the peer, or what a trusted proxy says.
std::string ClientAddress(const TState& state, const TConnection& connection) {
  const asio::ip::address peer = Plain(connection.peer.address());
  if (!IsTrustedProxy(state, peer)) return peer.to_string();
  const http::request<http::string_body>& message = connection.parser.get();
  if (const auto real = ParseAddress(message["X-Real-IP"])) return real->to_string();
  // Several header fields are one list, in order.
  std::string forwarded;
  const auto [from, to] = message.equal_range("X-Forwarded-For");
  for (auto field = from; field != to; ++field)
    forwarded.append(forwarded.empty() ? "" : ",").append(field->value());
  std::string_view rest(forwarded);
  while (!rest.empty()) {
    const std::size_t comma = rest.rfind(',');
    const auto entry = ParseAddress(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    if (!entry) break;
    if (!IsTrustedProxy(state, *entry)) return entry->to_string();
    rest = rest.substr(0, comma == std::string_view::npos ? 0 : comma);
  }
  return peer.to_string();
}

void PoolLoop(std::shared_ptr<TState> state);

// The pool's threads that have ended, taken out of the pool under poolLock and joined
// when this goes, once the lock is free: declared before the lock's guard.
class TJoinAfterUnlock {
 public:
  TJoinAfterUnlock() = default;
  TJoinAfterUnlock(const TJoinAfterUnlock&) = delete;
  TJoinAfterUnlock& operator=(const TJoinAfterUnlock&) = delete;
  ~TJoinAfterUnlock() {
    for (std::thread& thread : threads) thread.join();  // only its last instructions remain
  }

  std::vector<std::thread> threads;
};

// Requires: poolLock held. Hands the threads that have ended to ended, for joining once the
// lock is free, and starts one more; a thread the system refuses is logged and the work
// waits for the threads there are.
void StartThread(TState& state, TJoinAfterUnlock& ended) {
  for (std::thread::id id : state.ended) {
    auto thread = std::find_if(state.threads.begin(), state.threads.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
    ended.threads.push_back(std::move(*thread));
    state.threads.erase(thread);
  }
  state.ended.clear();
  try {
    state.threads.emplace_back(PoolLoop, state.shared_from_this());
    ++state.liveThreads;
  } catch (const std::system_error& e) {
    WriteLog("HTTP: " + std::string(e.what()));
  }
}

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
  asio::async_write(connection->socket, Unsent(*connection),
                    [connection, lingerAfter](const error_code& error, std::size_t) {
                      if (error || !lingerAfter) return Close(connection);
                      error_code ignored;
                      connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                      ArmTimer(connection, LingerTimeout);
                      Linger(connection);
                    });
}

// Sends the refusal already in the connection's answer, then closes. The body (or the rest
// of the request) is never read into memory: what the client still sends is dropped.
void Refuse(const TConnectionPtr& connection) {
  connection->sent = 0;
  SendRest(connection, true);
}

// Answers a request that does not reach the request handler with status alone.
void Refuse(const TConnectionPtr& connection, http::status status) {
  connection->answer = StatusAnswer(status);
  Refuse(connection);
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

// The request as the handlers see it, with the body given (the header's alone for the gate).
THttpRequest RequestOf(const TState& state, const TConnection& connection,
                       std::string_view body) {
  const http::request<http::string_body>& message = connection.parser.get();
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& field : message)
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return BuildRequest(message.method_string(), message.target(), message.version(),
                      std::move(headers), body, ClientAddress(state, connection));
}

// Runs step (the handler or the gate) on frame and makes the answer it built the
// connection's, or the fixed 500 when an exception escaped it (logged with the request).
// A shared body is held, not copied. passed is what the step returned; false after an
// exception.
template <typename TStep>
void RunStep(const TStep& step, RequestFrame& frame, bool head, bool& passed,
             TConnection& connection) {
  connection.sharedBody.reset();
  try {
    passed = step(frame);
  } catch (const std::exception& e) {
    // The message is for the operator; the client learns only that the request failed.
    frame.LogRequest("500 - Ошибка сервера ("_cp + ShownText(AnsiToUtf8(e.what())) + "):");
    passed = false;
    connection.answer = GenerateAnswer(500, "text/plain", FailureText, head);
    return;
  }
  const THttpResponse& response = frame.Response;
  if (response.SharedContent && !head) {
    connection.answer = GenerateHead(response.Status, response.ContentType,
                                     response.SharedContent->size(), 0, response.Headers);
    connection.sharedBody = response.SharedContent;
    return;
  }
  connection.answer = GenerateAnswer(response.Status, response.ContentType, response.Body(), head,
                                     response.Headers);
}

// The answer of a request that the request frame could not be built for (out of memory).
std::string FrameFailure(const std::exception& e) {
  WriteLog("HTTP: " + std::string(e.what()));
  return GenerateAnswer(500, "text/plain", FailureText, false);
}

// The gate's verdict on a request whose body is still to come; a refused one has its
// answer in the connection.
bool PassGate(const TState& state, TConnection& connection) {
  bool passed = false;
  try {
    RequestFrame frame(RequestOf(state, connection, {}));
    const bool head = connection.parser.get().method() == http::verb::head;
    RunStep(state.gate, frame, head, passed, connection);
  } catch (const std::exception& e) {
    connection.answer = FrameFailure(e);
  }
  if (passed) connection.answer.clear();
  return passed;
}

// On whichever thread has just read the header: whether the request goes on, decided
// once; a refused one has its answer in the connection. A body that is to come is first
// put to the gate, which refuses the requests that would be refused whatever their body,
// with the answer and log line they would get after it. Only then does the body take its
// share of the budget, before it is read: BodyShare times its announced length, or the
// limit for a chunked one, within the share of the client's address.
bool Admit(TState& state, TConnection& connection) {
  if (connection.admitted) return *connection.admitted;
  connection.admitted = false;
  const http::request<http::string_body>& message = connection.parser.get();
  const http::verb method = message.method();
  std::optional<http::status> refusal;
  if (method != http::verb::get && method != http::verb::post && method != http::verb::head)
    refusal = http::status::not_implemented;
  else if (message.version() != 10 && message.version() != 11)
    refusal = http::status::bad_request;
  else if (!connection.parser.is_done()) {
    if (!PassGate(state, connection)) return false;
    const auto length = connection.parser.content_length();  // within BodyLimit by now
    const std::uint64_t bytes = BodyShare * length.value_or(BodyLimit);
    if (!connection.reservation.Take(state.bodyBudget, ClientAddress(state, connection), bytes))
      refusal = http::status::service_unavailable;
    // Room for the whole announced body (within the share just taken), so that it is read
    // in one go rather than a few hundred bytes at a time.
    else if (length)
      connection.buffer.reserve(connection.buffer.size() + static_cast<std::size_t>(*length));
  }
  if (refusal) {
    connection.answer = StatusAnswer(*refusal);
    return false;
  }
  connection.admitted = true;
  return true;
}

// On the serving thread: the handler's answer to one complete request, as the connection's
// answer. The body is let go as soon as the request frame holds its copy.
void Serve(const TState& state, TConnection& connection) {
  http::request<http::string_body>& message = connection.parser.get();
  RequestFrame frame(RequestOf(state, connection, message.body()));
  std::string().swap(message.body());
  bool passed = true;
  RunStep(
      [&state](RequestFrame& f) {
        state.handler(f);
        return true;
      },
      frame, message.method() == http::verb::head, passed, connection);
}

// On the serving thread: serves the request and sends the answer straight away when the
// socket takes it whole, which is the rule for answers of this size; otherwise the I/O
// thread sends the rest.
void Answer(TState& state, const TConnectionPtr& connection) {
  try {
    Serve(state, *connection);
  } catch (const std::exception& e) {  // the request frame could not be built
    connection->answer = FrameFailure(e);
    connection->sharedBody.reset();
  }
  connection->reservation.Release();  // the body and the request frame are gone
  error_code error;
  connection->socket.non_blocking(true, error);
  while (!error && connection->sent < AnswerSize(*connection))
    connection->sent += connection->socket.write_some(Unsent(*connection), error);
  if (error == asio::error::would_block) {
    asio::post(state.io, [connection] { SendRest(connection, false); });
    return;
  }
  connection->socket.close(error);
}

// Queues a request the I/O thread has read for the pool: a waiting thread takes it, or a
// new one when none waits and the pool is not full.
void Dispatch(TState& state, const TConnectionPtr& connection) {
  Disarm(connection);
  TJoinAfterUnlock ended;
  std::lock_guard<std::mutex> guard(state.poolLock);
  if (state.stopping) return Close(connection);
  state.queue.push_back(connection);
  if (state.queue.size() > state.idleWaiting && state.liveThreads < MaxServingThreads)
    StartThread(state, ended);
  if (state.idleWaiting > 0) state.workAvailable.notify_one();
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
  if (!Admit(state, *connection)) return Refuse(connection);
  if (connection->parser.is_done()) return Dispatch(state, connection);
  if (!boost::beast::iequals(connection->parser.get()[http::field::expect], "100-continue"))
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
// complete request that is admitted is served here and now, anything else goes to the
// I/O thread.
void ServeAccepted(TState& state, const TConnectionPtr& connection) {
  error_code error;
  connection->socket.non_blocking(true, error);
  if (!error) http::read_header(connection->socket, connection->buffer, connection->parser, error);
  if (!error) {
    if (!Admit(state, *connection)) {
      asio::post(state.io, [connection] { Refuse(connection); });
      return;
    }
    if (!connection->parser.is_done())
      http::read(connection->socket, connection->buffer, connection->parser, error);
  }
  if (!error) return Answer(state, connection);
  asio::post(state.io, [&state, connection, error] { ContinueRead(state, connection, error); });
}

bool OutOfResources(const error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory ||
         error == boost::system::errc::too_many_files_open_in_system;
}

// On the I/O thread, while every accepting thread is busy: gets one more when none of them
// has gone back to accept since the last look, and looks again while they stay busy.
void CheckGrowth(TState& state) {
  state.growthTimer.expires_after(GrowthCheckInterval);
  state.growthTimer.async_wait([&state](const error_code& error) {
    TJoinAfterUnlock ended;
    std::lock_guard<std::mutex> guard(state.poolLock);
    if (error || state.stopping || state.idleAccepting > 0) {
      state.growthCheck = false;
      return;
    }
    if (state.acceptEntries == state.checkedEntries) {
      // A waiting thread goes to accept; without one a thread is added, up to the limit.
      if (state.idleWaiting > 0)
        state.workAvailable.notify_one();
      else if (state.liveThreads < MaxServingThreads)
        StartThread(state, ended);
    }
    state.checkedEntries = state.acceptEntries;
    CheckGrowth(state);
  });
}

// On a pool thread that has gone to accept (counted in idleAccepting): takes one
// connection and serves it, or hands it on.
void AcceptAndServe(TState& state) {
  auto connection = std::make_shared<TConnection>(state.io);
  error_code error;
  state.acceptor.accept(connection->socket, connection->peer, error);
  {
    std::unique_lock<std::mutex> lock(state.poolLock);
    // Out of descriptors or memory: pause rather than spin, still counted as accepting.
    // Anything else (a client that gave up before it was accepted) concerns that
    // connection only.
    if (error && OutOfResources(error))
      state.stopSignal.wait_for(lock, AcceptRetryPause, [&] { return state.stopping; });
    --state.idleAccepting;
    if (error || state.stopping) return;
    // The last thread waiting in accept has a connection: watch whether the others come
    // back soon enough.
    if (state.idleAccepting == 0 && !state.growthCheck) {
      state.growthCheck = true;
      state.checkedEntries = state.acceptEntries;
      asio::post(state.io, [raw = &state] { CheckGrowth(*raw); });
    }
  }
  ServeAccepted(state, connection);
}

// What a pool thread does next.
enum class TTask { Accept, ServeQueued, End };

// Requires: poolLock held through lock. Queued requests come first, so that none waits
// while this thread could serve it; then accepting, while fewer than the usual number of
// threads wait in accept; otherwise the thread waits until it is woken for either, and
// ends when that does not happen for a while.
TTask NextTask(TState& state, std::unique_lock<std::mutex>& lock, TConnectionPtr& connection) {
  while (!state.stopping) {
    if (!state.queue.empty()) {
      connection = std::move(state.queue.front());
      state.queue.pop_front();
      return TTask::ServeQueued;
    }
    if (state.idleAccepting < FirstAcceptingThreads) {
      ++state.idleAccepting;
      ++state.acceptEntries;
      return TTask::Accept;
    }
    ++state.idleWaiting;
    const bool woken = state.workAvailable.wait_for(lock, IdleThreadTimeout, [&] {
      return state.stopping || !state.queue.empty() ||
             state.idleAccepting < FirstAcceptingThreads;
    });
    --state.idleWaiting;
    if (!woken) break;
  }
  return TTask::End;
}

void PoolLoop(std::shared_ptr<TState> state) {
  bool idle = false;  // ends for want of work, not because the server stops
  while (true) {
    TConnectionPtr connection;
    TTask task;
    {
      std::unique_lock<std::mutex> lock(state->poolLock);
      task = NextTask(*state, lock, connection);
      if (task == TTask::End) {
        idle = !state->stopping;
        --state->liveThreads;
        state->threadEnded.notify_all();
        break;
      }
    }
    if (task == TTask::ServeQueued)
      Answer(*state, connection);
    else
      AcceptAndServe(*state);
  }
  // Threads end idle when a burst is over: the memory the burst took goes back too.
  if (idle) ReturnFreeMemory();
  std::lock_guard<std::mutex> guard(state->poolLock);
  state->ended.push_back(std::this_thread::get_id());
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

TQRVHTTPServer::TQRVHTTPServer(std::uint16_t port, THandler handler, TGate gate,
                               const TListenOptions& options)
    : state_(std::make_shared<TState>(std::move(handler),
                                      gate ? std::move(gate) : [](RequestFrame&) { return true; })) {
  TState& state = *state_;
  const auto bad = [](std::string_view text) {
    return std::runtime_error("неправильный адрес: "_cp + std::string(text));
  };
  std::string_view proxies(options.trustedProxies);
  while (!proxies.empty()) {
    const std::size_t end = std::min(proxies.find_first_of(", \t"), proxies.size());
    if (end > 0) {
      const auto proxy = ParseAddress(proxies.substr(0, end));
      if (!proxy) throw bad(proxies.substr(0, end));
      state.trustedProxies.push_back(*proxy);
    }
    proxies.remove_prefix(std::min(end + 1, proxies.size()));
  }
  tcp::endpoint endpoint(tcp::v4(), port);
  if (!options.address.empty()) {
    const auto address = ParseAddress(options.address);
    if (!address) throw bad(options.address);
    endpoint.address(*address);
  }
  error_code error;
  state.acceptor.open(endpoint.protocol(), error);
  if (!error) state.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state.acceptor.bind(endpoint, error);
  if (!error) state.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error(error.message());
  DeferAccept(state.acceptor.native_handle(), DeferAcceptSeconds);
  state.port = state.acceptor.local_endpoint().port();
  state.ioThread = std::thread(RunIo, std::ref(state));
  TJoinAfterUnlock ended;  // none yet
  std::lock_guard<std::mutex> guard(state.poolLock);
  for (std::size_t i = 0; i < FirstAcceptingThreads; ++i) StartThread(state, ended);
}

TQRVHTTPServer::~TQRVHTTPServer() {
  TState& state = *state_;
  std::vector<std::thread> threads;
  bool allEnded;
  {
    std::unique_lock<std::mutex> lock(state.poolLock);
    state.stopping = true;
    StopListening(state.acceptor.native_handle());
    state.queue.clear();  // requests not yet served: their connections close here
    state.workAvailable.notify_all();
    state.stopSignal.notify_all();
    allEnded = state.threadEnded.wait_for(lock, StopTimeout, [&] { return state.liveThreads == 0; });
    threads.swap(state.threads);
  }
  state.io.stop();
  state.ioThread.join();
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
