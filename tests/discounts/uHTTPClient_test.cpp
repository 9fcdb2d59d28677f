// The discount-server client against a fake discount server on a loopback port: the
// request on the wire, the answer on the console and in the log, and one failure line for
// every way the request can fail, after which the console goes on.

#include "discounts/uHTTPClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <vector>

#include "host/uHTTPCommands.h"
#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "testing/FakeDiscountServer.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string FailurePrefix = "Ошибка при запросе к дисконт-серверу: ";

// Short time-outs, so that the silent server does not slow the suite down.
const TDiscountTimeouts ShortTimeouts{500ms, 300ms};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The line without its leading date-time stamp ("12.12.2026 9:05:31 "), console or log.
std::string WithoutStamp(const std::string& line) {
  static const std::regex Stamp(R"(( ?)\d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d (.*))");
  std::smatch match;
  return std::regex_match(line, match, Stamp) ? match[1].str() + match[2].str()
                                              : "<no stamp> " + line;
}

// The log in a fresh temporary directory; the console captured around single calls.
class DiscountClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileName = dir_ + "/mpserver.log";
  }
  void TearDown() override {
    unsetenv("MP_DISCOUNT_SERVER");
    LogFileName.clear();
  }

  // What the action printed on the console, in UTF-8, as lines. The action must not
  // assert: what the test prints meanwhile would land in the capture.
  std::vector<std::string> Printed(const std::function<void()>& action) {
    const std::string path = dir_ + "/console.txt";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
    action();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return Lines(ReadFile(path));
  }

  // The log's message lines in UTF-8, stamps removed, after the line that created the file.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(AnsiToUtf8(ReadFile(LogFileName))))
      if (line.find("Лог-файл ") == std::string::npos) messages.push_back(WithoutStamp(line));
    return messages;
  }

  // Clears the log between the rows of a table.
  void ForgetLog() { std::filesystem::remove(LogFileName); }

  const TTempDir temp_{"discountclient_test"};
  const std::string dir_ = temp_.Path();
};

TEST_F(DiscountClientTest, RequestLineAndHeadersAsSent) {
  struct TCase {
    const char* name;
    std::string command;      // as typed, code page 1251
    std::string requestLine;  // as the discount server receives it
  };
  const TCase cases[] = {
      {"a card's scan code", "buyer/scancode 2103201591693",
       "GET /api/v1/buyer?scancode=2103201591693 HTTP/1.1"},
      {"an empty scan code", "buyer/scancode ", "GET /api/v1/buyer?scancode= HTTP/1.1"},
      {"letters and digits unchanged", "buyer/scancode AbZ09",
       "GET /api/v1/buyer?scancode=AbZ09 HTTP/1.1"},
      {"query punctuation unchanged", "buyer/scancode a-b.c_d~e/f?g=h&i",
       "GET /api/v1/buyer?scancode=a-b.c_d~e/f?g=h&i HTTP/1.1"},
      // Bytes that would end or garble the request line or the query.
      {"a blank", "buyer/scancode 21 03", "GET /api/v1/buyer?scancode=21%2003 HTTP/1.1"},
      {"fragment and percent", "buyer/scancode 1#2%3",
       "GET /api/v1/buyer?scancode=1%232%253 HTTP/1.1"},
      {"control bytes", "buyer/scancode 1\t2\r\n\x7f",
       "GET /api/v1/buyer?scancode=1%092%0D%0A%7F HTTP/1.1"},
      {"8-bit bytes", "buyer/scancode Яя"_cp, "GET /api/v1/buyer?scancode=%DF%FF HTTP/1.1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeDiscountServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    setenv("MP_DISCOUNT_SERVER", server.Endpoint().c_str(), 1);
    bool ended = true;
    Printed([&] { ended = ExecuteCommand(c.command); });
    EXPECT_FALSE(ended);

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<std::string> head = Lines(requests[0]);
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(head[0], c.requestLine);
    for (const char* header : {"Accept: application/json", "Accept-Charset: utf-8",
                               "Accept-Language: ru", "x-api-key: 5820461937215"})
      EXPECT_EQ(std::count(head.begin(), head.end(), header), 1) << header;
  }
}

TEST_F(DiscountClientTest, CyrillicBodyIsShownAndLoggedInTheServersCodePage) {
  // Read up to the end of the connection; a CR LF and a LF inside (made blanks); "中" is
  // not in the code page; the broken byte 0xFF and the control characters ESC, BEL and NUL
  // show as escapes, so nothing reaches the terminal raw.
  const std::string body =
      "{\"fio\":\"Кузнецова Марина\",\"note\":\"№ 5 €\"}\r\n中\n\xFF!\x1B[2J\a" + std::string(1, '\0') + ".";
  TFakeDiscountServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
  setenv("MP_DISCOUNT_SERVER", server.Endpoint().c_str(), 1);
  TBuyer buyer;
  buyer.fio = "x";
  buyer.card = "1";

  const std::vector<std::string> console =
      Printed([&] { QueryDiscountBuyer("2701200000133", buyer); });

  const std::string shown =
      "Response: {\"fio\":\"Кузнецова Марина\",\"note\":\"№ 5 €\"}  ? \\xFF!\\x1B[2J\\x07\\x00.";
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(WithoutStamp(console[0]), " " + shown);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{shown});
  EXPECT_EQ(buyer.fio, "");  // the result area is cleared and left so
  EXPECT_EQ(buyer.card, "");
}

TEST_F(DiscountClientTest, EveryFailureGivesOneLineAndTheConsoleGoesOn) {
  // A listener that never accepts, with its queue already full: a further connection
  // attempt gets no answer at all.
  const int fullListener = BoundLoopbackSocket(0);
  const int fullPort = LocalPort(fullListener);
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(fullPort));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  const int unusedPort = FreeLoopbackPort();

  struct TCase {
    const char* name;
    std::optional<std::string> answer;  // the fake server's answer; none: it stays silent
    std::string endpoint;               // instead of the fake server, when not empty
    std::string message;
  };
  const TCase cases[] = {
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", "",
       "сервер ответил 404 Not Found"},
      {"server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", "",
       "сервер ответил 500 Internal Server Error"},
      {"refused", "", "127.0.0.1:" + std::to_string(unusedPort),
       "нет соединения с 127.0.0.1:" + std::to_string(unusedPort) + ": Connection refused"},
      {"no connection in time", "", "127.0.0.1:" + std::to_string(fullPort),
       "нет соединения с 127.0.0.1:" + std::to_string(fullPort) + ": истекло время ожидания"},
      {"accepts but never answers", std::nullopt, "", "нет полного ответа: истекло время ожидания"},
      {"closed before the whole body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "",
       "ответ прерван: partial message"},
      {"closed without an answer", "", "", "ответ прерван: end of stream"},
      {"no port in the variable", "", "127.0.0.1",
       "неверный адрес в MP_DISCOUNT_SERVER: 127.0.0.1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetLog();
    TFakeDiscountServer server(c.answer);
    setenv("MP_DISCOUNT_SERVER", (c.endpoint.empty() ? server.Endpoint() : c.endpoint).c_str(), 1);
    TBuyer buyer;
    buyer.fio = "x";

    const std::vector<std::string> console =
        Printed([&] { QueryDiscountBuyer("2103201591693", buyer, ShortTimeouts); });

    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(WithoutStamp(console[0]), " " + FailurePrefix + c.message);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{FailurePrefix + c.message});
    EXPECT_EQ(buyer.fio, "");
    const std::vector<std::string> help = Printed([] { ExecuteCommand("help"); });
    ASSERT_GE(help.size(), 2u);
    EXPECT_EQ(help[1], " help, h                - список команд");
  }
  for (int fd : queued) close(fd);
  close(fullListener);
}

TEST_F(DiscountClientTest, CommandWordAloneIsAWrongCommand) {
  TFakeDiscountServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  setenv("MP_DISCOUNT_SERVER", server.Endpoint().c_str(), 1);
  bool ended = true;
  const std::vector<std::string> console =
      Printed([&] { ended = ExecuteCommand("buyer/scancode"); });
  EXPECT_FALSE(ended);
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(WithoutStamp(console[0]), " Неверная команда buyer/scancode");
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
