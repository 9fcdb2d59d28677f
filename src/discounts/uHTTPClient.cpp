#include "discounts/uHTTPClient.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/CodePage1251.h"
#include "support/ServerLog.h"

// Beast's blocking calls cannot time out, so each step is started as an asynchronous
// operation on the stream and run to its end on the query's own io_context in the calling
// thread: the caller blocks as with a synchronous client, while the stream's expiry
// closes the socket once a time-out passes, and the stop of the server stops the context.
// The system's name resolution cannot be cut short at all, so it runs on a thread of its
// own that the query waits for only until its time-out.

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view DefaultHost = "127.0.0.1";
constexpr std::string_view DefaultPort = "8080";
constexpr const char* EndpointVariable = "MP_DISCOUNT_SERVER";
constexpr std::string_view ApiPrefix = "/api/v1/";
constexpr std::string_view BuyerResource = "buyer?scancode=";
constexpr std::string_view ApiKey = "5820461937215";
// The longest body taken; a longer answer is a failed transfer.
constexpr std::uint64_t BodyLimit = 8 * 1024 * 1024;

struct TEndpoint {
  std::string host, port;

  // "host:port", an IPv6 host in brackets.
  std::string Text() const {
    return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + port;
  }
};

// The endpoint from MP_DISCOUNT_SERVER ("host:port", an IPv6 host in brackets), or the
// built-in one when the variable is unset or empty. Throws on a value of another form.
TEndpoint DiscountServerEndpoint() {
  const char* value = std::getenv(EndpointVariable);
  if (value == nullptr || *value == '\0')
    return {std::string(DefaultHost), std::string(DefaultPort)};
  const std::string text = value;
  const std::size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const bool portDigits = !port.empty() && port.size() <= 5 &&
                          port.find_first_not_of("0123456789") == std::string::npos;
  const int portNumber = portDigits ? std::stoi(port) : 0;
  if (host.empty() || portNumber < 1 || portNumber > 65535)
    throw std::runtime_error("неверный адрес в "_cp + EndpointVariable + ": " + Utf8ToAnsi(text));
  return {host, port};
}

// The scan code as a query may carry it: every byte outside the characters a query
// allows raw (letters, digits, "-._~!$&'()*+,;=:@/?") as "%" and two upper-case hex digits.
std::string QueryText(const std::string& text) {
  static constexpr std::string_view Allowed = "-._~!$&'()*+,;=:@/?";
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool letterOrDigit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                               (byte >= '0' && byte <= '9');
    if (letterOrDigit || Allowed.find(c) != std::string_view::npos) {
      result += c;
    } else {
      result += '%';
      result += Hex[byte >> 4];
      result += Hex[byte & 0x0F];
    }
  }
  return result;
}

// A system or library message in code page 1251.
std::string MessageText(const beast::error_code& error) { return Utf8ToAnsi(error.message()); }

// The contexts of the queries running now, and whether the server stops. Never destroyed:
// a console thread left running at exit may still be inside a query.
std::mutex QueriesLock;
bool QueriesStopped = false;  // guarded by QueriesLock
std::size_t ActiveQueries = 0;  // guarded by QueriesLock; QueryDiscountBuyer calls, lines included
std::condition_variable& QueriesEnded = *new std::condition_variable;  // ActiveQueries fell
// How long the stop waits for the requests it has cut short to write their lines.
constexpr auto StopWait = std::chrono::seconds(1);

// Counts a QueryDiscountBuyer call for as long as it runs.
class TActiveQuery {
 public:
  TActiveQuery() {
    std::lock_guard<std::mutex> guard(QueriesLock);
    ++ActiveQueries;
  }
  ~TActiveQuery() {
    std::lock_guard<std::mutex> guard(QueriesLock);
    --ActiveQueries;
    QueriesEnded.notify_all();
  }
  TActiveQuery(const TActiveQuery&) = delete;
  TActiveQuery& operator=(const TActiveQuery&) = delete;
};
std::vector<net::io_context*>& RunningQueries = *new std::vector<net::io_context*>;  // guarded by QueriesLock

// Requires: QueriesLock held.
void ThrowIfStopped() {
  if (QueriesStopped) throw std::runtime_error("запрос прерван: сервер останавливается"_cp);
}

// The I/O context of one query, known to StopDiscountQueries while the query lives. Shared
// with the thread resolving the host's name, which may outlive the query.
class TQueryContext {
 public:
  TQueryContext() {
    std::lock_guard<std::mutex> guard(QueriesLock);
    RunningQueries.push_back(context_.get());
  }
  ~TQueryContext() {
    std::lock_guard<std::mutex> guard(QueriesLock);
    std::erase(RunningQueries, context_.get());
  }
  TQueryContext(const TQueryContext&) = delete;
  TQueryContext& operator=(const TQueryContext&) = delete;

  net::io_context& Get() { return *context_; }
  const std::shared_ptr<net::io_context>& Shared() const { return context_; }

  // Runs what was started on the context until nothing is left to do. Throws
  // std::runtime_error when the server stops before or meanwhile.
  void Run() {
    {
      std::lock_guard<std::mutex> guard(QueriesLock);
      ThrowIfStopped();
      context_->restart();
    }
    context_->run();  // returns at once when StopDiscountQueries stops the context
    std::lock_guard<std::mutex> guard(QueriesLock);
    ThrowIfStopped();
  }

 private:
  const std::shared_ptr<net::io_context> context_ = std::make_shared<net::io_context>();
};

// Runs an operation started on the context's objects to its end on this thread and
// returns how it ended.
template <class Start>
beast::error_code RunToEnd(TQueryContext& context, Start start) {
  beast::error_code result;
  start([&result](beast::error_code error, auto&&...) { result = error; });
  context.Run();
  return result;
}

// The addresses of host, resolved on a thread of its own: a name server that does not
// answer holds that thread alone, which ends on its own once the system gives up. The
// query waits for it at most until deadline. Throws std::runtime_error with a short message.
tcp::resolver::results_type Resolve(TQueryContext& context, const TEndpoint& endpoint,
                                    net::steady_timer::time_point deadlineTime,
                                    const std::string& where) {
  struct TResolved {
    beast::error_code error;
    tcp::resolver::results_type addresses;
  };
  std::optional<TResolved> resolved;
  net::steady_timer deadline(context.Get(), deadlineTime);
  deadline.async_wait([](const beast::error_code&) {});
  // The result comes back as a handler posted to the context, run only while this function
  // runs the context: it may touch resolved and deadline. Posted later, it is never run.
  std::thread([shared = context.Shared(), endpoint, &resolved, &deadline] {
    net::io_context own;
    tcp::resolver resolver(own);
    TResolved result;
    result.addresses = resolver.resolve(endpoint.host, endpoint.port, result.error);
    net::post(*shared, [&resolved, &deadline, result]() {
      resolved = result;
      deadline.cancel();
    });
  }).detach();
  context.Run();
  if (!resolved) throw std::runtime_error("нет соединения с "_cp + where + ": истекло время ожидания"_cp);
  if (resolved->error)
    throw std::runtime_error("нет соединения с "_cp + where + ": " + MessageText(resolved->error));
  return resolved->addresses;
}

// The discount server's HTTP client: one GET, made once per request and thrown away.
class TDiscountHTTP {
 public:
  TDiscountHTTP(TEndpoint endpoint, const TDiscountTimeouts& timeouts)
      : endpoint_(std::move(endpoint)), timeouts_(timeouts) {
    request_.method(http::verb::get);
    request_.version(11);
    request_.set(http::field::host, endpoint_.Text());
  }

  void SetHeader(std::string_view name, std::string_view value) { request_.set(name, value); }

  // The body of the answer to a GET of target. Throws std::runtime_error with a short
  // message when there is no connection, the transfer breaks, a time-out passes or the
  // answer has an error status (4xx, 5xx).
  std::string Get(const std::string& target) {
    const std::string where = endpoint_.Text();
    TQueryContext context;
    // One time-out for the name and the connection.
    const auto connectDeadline = net::steady_timer::clock_type::now() + timeouts_.connect;
    const tcp::resolver::results_type addresses = Resolve(context, endpoint_, connectDeadline, where);

    beast::error_code error;
    beast::tcp_stream stream(context.Get());
    stream.expires_at(connectDeadline);
    error = RunToEnd(context, [&](auto done) { stream.async_connect(addresses, done); });
    if (error == beast::error::timeout)
      throw std::runtime_error("нет соединения с "_cp + where + ": истекло время ожидания"_cp);
    if (error) throw std::runtime_error("нет соединения с "_cp + where + ": " + MessageText(error));

    request_.target(target);
    stream.expires_after(timeouts_.answer);  // one time-out for sending and the whole answer
    http::response_parser<http::string_body> parser;
    parser.body_limit(BodyLimit);
    error = RunToEnd(context, [&](auto done) { http::async_write(stream, request_, done); });
    beast::flat_buffer buffer;
    if (!error)
      error = RunToEnd(context, [&](auto done) { http::async_read(stream, buffer, parser, done); });
    if (error == beast::error::timeout)
      throw std::runtime_error("нет полного ответа: истекло время ожидания"_cp);
    if (error) throw std::runtime_error("ответ прерван: "_cp + MessageText(error));

    // The answer is complete; a failed shutdown changes nothing.
    stream.socket().shutdown(tcp::socket::shutdown_both, error);
    const http::response<http::string_body>& response = parser.get();
    if (response.result_int() >= 400) {
      std::string status = std::to_string(response.result_int());
      if (!response.reason().empty()) status += " " + ShownText(response.reason());
      throw std::runtime_error("сервер ответил "_cp + status);
    }
    return response.body();
  }

 private:
  TEndpoint endpoint_;
  TDiscountTimeouts timeouts_;
  http::request<http::empty_body> request_;
};

}  // namespace

void StopDiscountQueries() {
  std::unique_lock<std::mutex> lock(QueriesLock);
  QueriesStopped = true;
  for (net::io_context* context : RunningQueries) context->stop();
  QueriesEnded.wait_for(lock, StopWait, [] { return ActiveQueries == 0; });
}

void QueryDiscountBuyer(const std::string& scanCode, TBuyer& result,
                        const TDiscountTimeouts& timeouts) {
  const TActiveQuery active;
  result = TBuyer{};
  const std::string target =
      std::string(ApiPrefix) + std::string(BuyerResource) + QueryText(scanCode);
  try {
    TDiscountHTTP client(DiscountServerEndpoint(), timeouts);
    client.SetHeader("Accept", "application/json");
    client.SetHeader("Accept-Charset", "utf-8");
    client.SetHeader("Accept-Language", "ru");
    client.SetHeader("x-api-key", ApiKey);
    std::string body = client.Get(target);
    for (char& c : body)
      if (c == '\r' || c == '\n') c = ' ';  // the answer's line breaks: it stays one readable line
    WriteConsole("Response: " + ShownText(body), true);
  } catch (const std::exception& e) {
    WriteConsole("Ошибка при запросе к дисконт-серверу: "_cp + e.what(), true);
  }
}
