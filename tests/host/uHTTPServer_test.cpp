#include "host/uHTTPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "testing/LoopbackClient.h"

namespace {

std::string Exchange(int port, const std::string& request) {
  TLoopbackConnection client(port);
  client.Send(request);
  return client.ReadAll();
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The threads of this process, read through a descriptor opened at the first call, so
// that counting works while every other descriptor is taken.
std::size_t ThreadCount() {
  static const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  const ssize_t n = ::pread(status, buffer, sizeof buffer - 1, 0);
  const std::string text(buffer, n > 0 ? n : 0);
  const std::size_t at = text.find("\nThreads:");
  return at == std::string::npos ? 0 : std::stoul(text.substr(at + 9));
}

int HighestDescriptor() {
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  return highest;
}

// Whether done() becomes true within the time-out, looking every 50 ms.
template <typename TDone>
bool Eventually(TDone done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A handler that records what it was given and answers a fixed text.
struct TRecorder {
  std::mutex lock;
  std::vector<THttpRequest> requests;  // guarded by lock

  TQRVHTTPServer::THandler Handler() {
    return [this](RequestFrame& frame) {
      {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(frame.Request);
      }
      frame.Response.ContentType = "text/plain";
      frame.SendText("hi");
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return requests.size();
  }
};

}  // namespace

TEST(TQRVHTTPServer, HandsTheBuiltRequestToTheHandlerAndAnswersInOneGo) {
  TRecorder recorder;
  TQRVHTTPServer server(0, recorder.Handler());
  std::string answer = Exchange(
      server.Port(),
      "POST /api/v1/x%41?a=1&b=%20 HTTP/1.1\r\nHost: h\r\nVERSION: 2.57\r\n"
      "Content-Length: 4\r\n\r\nbody");
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
            "Content-Length: 2\r\n\r\nhi");
  ASSERT_EQ(recorder.Count(), 1u);
  const THttpRequest& request = recorder.requests[0];
  EXPECT_EQ(request.Command, "POST");
  EXPECT_EQ(request.Document, "/api/v1/xA");
  EXPECT_EQ(request.RawRequestLine, "POST /api/v1/x%41?a=1&b=%20 HTTP/1.1");
  EXPECT_EQ(request.RemoteAddress, "127.0.0.1");
  EXPECT_EQ(request.Header("Version"), "2.57");
  EXPECT_EQ(request.Params, (std::vector<std::string>{"a=1", "b= "}));
  EXPECT_EQ(request.UnparsedParams, "body&a=1&b=%20");
}

TEST(TQRVHTTPServer, ReadsChunkedBodiesAndAnswersContinue) {
  TRecorder recorder;
  TQRVHTTPServer server(0, recorder.Handler());
  std::string chunked = Exchange(server.Port(),
                                 "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(StatusLine(chunked), "HTTP/1.1 200 OK");

  TLoopbackConnection client(server.Port());
  client.Send("POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(client.ReadSome(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("xy");
  EXPECT_EQ(StatusLine(client.ReadAll()), "HTTP/1.1 200 OK");
  ASSERT_EQ(recorder.Count(), 2u);
  EXPECT_EQ(recorder.requests[0].UnparsedParams, "abcde");
  EXPECT_EQ(recorder.requests[1].UnparsedParams, "xy");
}

TEST(TQRVHTTPServer, RefusesWithoutReachingTheHandler) {
  TRecorder recorder;
  TQRVHTTPServer server(0, recorder.Handler());
  const struct {
    const char* name;
    std::string request;
    const char* statusLine;
  } cases[] = {
      {"DELETE", "DELETE /api/v1/order HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"unknown method", "BREW /api/v1/order HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"lower-case method", "get /api/v1/order HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"garbage", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no protocol", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"protocol 2.0", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"broken header line", "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"header block over 64 KiB",
       "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"body over 1 MiB", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n" +
                              std::string(1024 * 1024 + 1, 'b'),
       "HTTP/1.1 413 Payload Too Large"},
      {"chunked body over 1 MiB",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(1024 * 1024 + 1, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = Exchange(server.Port(), c.request);
    EXPECT_EQ(StatusLine(answer), c.statusLine);
    EXPECT_NE(answer.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
  }
  EXPECT_EQ(recorder.Count(), 0u);
  // A body of exactly 1 MiB is still served.
  std::string answer = Exchange(server.Port(), "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" +
                                                   std::string(1024 * 1024, 'b'));
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
}

TEST(TQRVHTTPServer, EscapingExceptionIsAnswered500WithAFixedTextAndLogged) {
  LogFileName = (std::filesystem::temp_directory_path() /
                 ("uHTTPServer_test." + std::to_string(::getpid()) + ".log"))
                    .string();
  TQRVHTTPServer server(0, [](RequestFrame& frame) {
    frame.SendText("half done");
    throw std::runtime_error("Cannot write file \"Tokens\": No space left on device");
  });
  EXPECT_EQ(Exchange(server.Port(), "GET /x HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
            "Content-Type: text/plain\r\nContent-Length: 21\r\n\r\nInternal Server Error");
  std::ifstream log(LogFileName, std::ios::binary);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {})
                .find("500 - Ошибка сервера (Cannot write file \"Tokens\": No space left on device): "
                      "GET /x HTTP/1.1  (127.0.0.1)\r\n"_cp),
            std::string::npos);
  std::filesystem::remove(LogFileName);
  LogFileName.clear();
}

TEST(TQRVHTTPServer, HeadAnswerHasNoBody) {
  TRecorder recorder;
  TQRVHTTPServer server(0, recorder.Handler());
  EXPECT_EQ(Exchange(server.Port(), "HEAD / HTTP/1.0\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
            "Content-Length: 2\r\n\r\n");
}

TEST(TQRVHTTPServer, PortInUseIsAnErrorWithTheSystemsMessage) {
  TQRVHTTPServer first(0, [](RequestFrame&) {});
  try {
    TQRVHTTPServer second(first.Port(), [](RequestFrame&) {});
    FAIL() << "the second server started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Address already in use");
  }
}

TEST(TQRVHTTPServer, ClientAddressComesFromTheProxysHeadersOnlyWhenThePeerIsTrusted) {
  TRecorder trusting;
  TQRVHTTPServer behindProxy(0, trusting.Handler(), {}, {"", "192.0.2.9, 127.0.0.1"});
  TRecorder plain;
  TQRVHTTPServer direct(0, plain.Handler());
  const struct {
    const char* name;
    std::string headers;
    const char* behindProxy;  // the address the handler sees through a trusted peer
  } cases[] = {
      {"no header", "", "127.0.0.1"},
      {"X-Real-IP", "X-Real-IP: 10.1.1.1\r\n", "10.1.1.1"},
      {"X-Real-IP in IPv6", "X-Real-IP: 2001:db8::1\r\n", "2001:db8::1"},
      {"X-Real-IP before X-Forwarded-For",
       "X-Forwarded-For: 10.2.2.2\r\nX-Real-IP: 10.1.1.1\r\n", "10.1.1.1"},
      // The client may write anything on the left; the proxy appends the peer it saw.
      {"rightmost forwarded entry", "X-Forwarded-For: 6.6.6.6, 10.2.2.2\r\n", "10.2.2.2"},
      {"trusted proxies skipped",
       "X-Forwarded-For: 6.6.6.6,10.2.2.2, 192.0.2.9 ,127.0.0.1\r\n", "10.2.2.2"},
      {"several fields are one list",
       "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 10.2.2.2\r\n", "10.2.2.2"},
      {"no address in X-Real-IP", "X-Real-IP: 10.1.1.1 x\r\nX-Forwarded-For: 10.2.2.2\r\n",
       "10.2.2.2"},
      {"no address in X-Forwarded-For", "X-Forwarded-For: 10.2.2.2, unknown\r\n", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = "GET / HTTP/1.1\r\n" + c.headers + "\r\n";
    ASSERT_EQ(StatusLine(Exchange(behindProxy.Port(), request)), "HTTP/1.1 200 OK");
    ASSERT_EQ(StatusLine(Exchange(direct.Port(), request)), "HTTP/1.1 200 OK");
    std::lock_guard<std::mutex> guard(trusting.lock);
    EXPECT_EQ(trusting.requests.back().RemoteAddress, c.behindProxy);
    EXPECT_EQ(plain.requests.back().RemoteAddress, "127.0.0.1");  // no proxy is trusted
  }
}

TEST(TQRVHTTPServer, ListensAtTheAddressGivenAndRefusesTextsThatAreNoAddress) {
  // Whether 127.0.0.<last>:port accepts a connection.
  auto accepts = [](int last, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(last));
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  };
  TQRVHTTPServer server(0, [](RequestFrame&) {}, {}, {"127.0.0.2", ""});
  EXPECT_TRUE(accepts(2, server.Port()));
  EXPECT_FALSE(accepts(1, server.Port()));

  const TListenOptions bad[] = {
      {"localhost", ""},          // a name, not an address
      {"127.0.0.1:8080", ""},     // the port is the settings file's
      {"", "127.0.0.1;10.0.0.1"}, // the separators are commas and blanks
      {"", "10.0.0.0/8"},         // proxies are single addresses
  };
  for (const TListenOptions& options : bad) {
    SCOPED_TRACE(options.address + options.trustedProxies);
    EXPECT_THROW(TQRVHTTPServer(0, [](RequestFrame&) {}, {}, options), std::runtime_error);
  }
}

TEST(TQRVHTTPServer, ServesRequestsOnThreadsOfTheirOwnThatEndWhenIdle) {
  // Every handler waits until all of them are inside at once: that only ends when each
  // request has a thread of its own.
  constexpr int Parallel = 40;
  std::mutex lock;
  std::condition_variable allInside;
  int inside = 0;
  TQRVHTTPServer server(0, [&](RequestFrame& frame) {
    std::unique_lock<std::mutex> guard(lock);
    ++inside;
    allInside.notify_all();
    bool met = allInside.wait_for(guard, std::chrono::seconds(10), [&] { return inside >= Parallel; });
    frame.SendText(met ? "met" : "alone");
  });
  const std::size_t threadsBefore = ThreadCount();
  std::vector<std::string> answers(Parallel);
  std::vector<std::thread> clients;
  for (int i = 0; i < Parallel; ++i)
    clients.emplace_back([&, i] { answers[i] = Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n"); });
  for (std::thread& client : clients) client.join();
  for (const std::string& answer : answers) EXPECT_TRUE(answer.ends_with("met")) << answer;
  // The threads the burst needed go away once they have been idle for a while; the server
  // is left with the threads it started with.
  EXPECT_GT(ThreadCount(), threadsBefore);
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threadsBefore; }, std::chrono::seconds(20)))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

TEST(TQRVHTTPServer, BodiesBeyondTheBudgetOrTheirAddressesShareAreRefusedUntilOneEnds) {
  // Bodies of 1 MiB announced and not yet sent, each counted eight times against the 64 MiB
  // that all requests' bodies may take together and the quarter of it that the bodies
  // from one address may take; "100 Continue" shows that the server has taken each one's
  // share.
  const std::string header =
      "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n\r\n";
  TRecorder recorder;
  TQRVHTTPServer server(0, recorder.Handler());
  const auto post = [&](const char* from) {
    auto connection = std::make_unique<TLoopbackConnection>(server.Port(), std::chrono::seconds(10), from);
    connection->Send(header);
    return connection;
  };
  std::vector<std::unique_ptr<TLoopbackConnection>> holders;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    for (int i = 0; i < 2; ++i) {
      holders.push_back(post(from));
      ASSERT_EQ(holders.back()->ReadSome(), "HTTP/1.1 100 Continue\r\n\r\n") << from;
    }
    if (std::string_view(from) == "127.0.0.1") {  // its share is taken, the budget has room
      EXPECT_EQ(StatusLine(post(from)->ReadAll()), "HTTP/1.1 503 Service Unavailable");
    }
  }
  EXPECT_EQ(StatusLine(post("127.0.0.5")->ReadAll()), "HTTP/1.1 503 Service Unavailable");
  // A request without a body needs no share.
  EXPECT_EQ(StatusLine(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");

  holders.front()->Send(std::string(1024 * 1024, 'b'));
  EXPECT_EQ(StatusLine(holders.front()->ReadAll()), "HTTP/1.1 200 OK");
  EXPECT_EQ(post("127.0.0.5")->ReadSome(), "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST(TQRVHTTPServer, GateAnswersARefusedBodyWithoutWaitingForItOrChargingIt) {
  // The gate sees each request that has a body, without it, and refuses those to /refused
  // with an answer of its own.
  TRecorder recorder;
  std::atomic<int> gated{0};
  TQRVHTTPServer server(0, recorder.Handler(), [&gated](RequestFrame& frame) {
    ++gated;
    if (frame.Request.Document != "/refused" || !frame.Request.Body().empty()) return true;
    frame.Response.Status = 401;
    frame.Response.ContentType = "application/json";
    frame.Response.Content = "{}";
    return false;
  });
  // Far more refused 1 MiB bodies from one address than its share holds: each answered
  // though its body is never sent, with or without "Expect: 100-continue".
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    TLoopbackConnection refused(server.Port());
    refused.Send(std::string("POST /refused HTTP/1.1\r\n") +
                 (i % 2 ? "Expect: 100-continue\r\n" : "") + "Content-Length: 1048576\r\n\r\n");
    const std::string answer = refused.ReadAll();
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n{}")) << answer;
  }
  EXPECT_EQ(Exchange(server.Port(), "POST /refused HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                .substr(0, 15), "HTTP/1.1 200 OK") << "no body, no gate";
  EXPECT_EQ(gated, 12);
  EXPECT_EQ(recorder.Count(), 1u);
  // Nothing of the address's share was taken.
  std::vector<std::unique_ptr<TLoopbackConnection>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<TLoopbackConnection>(server.Port()));
    holders.back()->Send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n\r\n");
    EXPECT_EQ(holders.back()->ReadSome(), "HTTP/1.1 100 Continue\r\n\r\n");
  }
}

TEST(TQRVHTTPServer, AcceptingThreadsWaitingForDescriptorsAreNotBusy) {
  // With every descriptor taken, accept fails and the accepting threads pause and try
  // again. The two threads that were already waiting in accept still get a connection each
  // (the system set a descriptor aside for each of them) and are held up by the slow
  // handler, so the pool adds one thread; that one finds no descriptor and pauses, which
  // is not being held up: nothing more is added.
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors while every one is taken";
#endif
  TQRVHTTPServer server(0, [](RequestFrame& frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    frame.SendText("slow");
  });
  const std::size_t threadsBefore = ThreadCount();
  std::vector<std::unique_ptr<TLoopbackConnection>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<TLoopbackConnection>(server.Port()));

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{static_cast<rlim_t>(HighestDescriptor() + 1), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;  // the free numbers below the lowered limit
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  for (auto& client : clients) client->Send("GET / HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // 50 checks of the pool
  const std::size_t threadsStarved = ThreadCount();
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  EXPECT_LE(threadsStarved, threadsBefore + 1);
  for (auto& client : clients) EXPECT_TRUE(client->ReadAll().ends_with("slow"));
}

TEST(TQRVHTTPServer, StopClosesOpenConnectionsAndWaitsForRunningHandlers) {
  std::atomic<bool> handlerEnded{false};
  std::atomic<bool> handlerStarted{false};
  auto server = std::make_unique<TQRVHTTPServer>(0, [&](RequestFrame& frame) {
    handlerStarted = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    frame.SendText("late");
    handlerEnded = true;
  });
  TLoopbackConnection stalled(server->Port());
  stalled.Send("GET / HTTP/1.1\r\nVersion: 2");  // never finished
  TLoopbackConnection idle(server->Port());
  TLoopbackConnection served(server->Port());
  served.Send("GET / HTTP/1.1\r\n\r\n");
  while (!handlerStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  server.reset();
  EXPECT_TRUE(handlerEnded);
  EXPECT_EQ(stalled.ReadAll(), "");
  EXPECT_TRUE(stalled.Closed());
  // The idle connection was never handed over by the kernel: it learns of the end when it
  // finally speaks.
  idle.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(idle.ReadAll(), "");
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(served.ReadAll().ends_with("late"));
}
