// The request frame, the routing, the managers' logins and tokens, and the transport's
// limits, through the real server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/ServerProcess.h"
#include "testing/TestData.h"

namespace {

// Exercises the server's HTTP entry over loopback: the header gates (Authentication, Version,
// token, User-Type), routing, manager login and logout, and transport limits, checking each answer
// together with the log lines it leaves. The fixture starts the server, waits until the log shows
// its final start-up line, and stops it with halt. NewLogLines returns only lines written since
// its previous call, with their stamps cut off by Message, so tests call it once to set a
// baseline. Console sends an operator command and returns what it printed. Raw TLoopbackConnection
// clients, with PostHead and StatusAndBody, send partial requests and read answers that arrive
// before any body.
const std::string JsonType = "application/json; charset=UTF-8";
// Expected body of every 503 given to a client whose Version header is refused; it is compared
// byte for byte.
const std::string OldVersion =
    "{\"error\":\"Для сервера версии 2.25 требуется МП версии 2.57 или старше. Обновите МП.\"}";

// A log line without its date-time stamp.
std::string Message(const std::string& line) {
  // Drops the first two blank-separated fields: "A B text" gives "text". A line with fewer than
  // two blanks is returned whole.
  std::size_t blank = line.find(' ');
  // The npos from a failed first search is kept, so the second search is skipped.
  blank = blank == std::string::npos ? blank : line.find(' ', blank + 1);
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

// The head of a POST that announces a body of 1 MiB (the body itself is not part of it).
std::string PostHead(const std::string& target, const THeaders& headers) {
  std::string head = "POST " + target + " HTTP/1.1\r\nContent-Type: application/json\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // The blank line closes the head, so the server sees a complete request head that promises a 1
  // MiB body.
  return head + "Content-Length: 1048576\r\n\r\n";
}

// The status code and the body of a raw answer.
std::pair<int, std::string> StatusAndBody(const std::string& answer) {
  // Answers start with "HTTP/1.1 ", so the three status digits sit at offsets 9 to 11.
  const std::size_t end = answer.find("\r\n\r\n");
  // A short or incomplete answer yields status 0 with the raw text; tests read 0 as no answer yet.
  if (answer.size() < 12 || end == std::string::npos) return {0, answer};
  return {std::stoi(answer.substr(9, 3)), answer.substr(end + 4)};
}

class HttpFrame : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.StartAndWait()) << server_.Output();
    // The port may accept before start-up has logged its last line.
    for (int i = 0; i < 500 && !server_.Log().ends_with("Инициализация HTTP сервера завершена\r\n");
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    // Always sends halt, since every test in this fixture leaves the server running.
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  // The log lines written since the last call, without their stamps.
  std::vector<std::string> NewLogLines() {
    std::vector<std::string> lines = server_.LogLines();
    std::vector<std::string> fresh;
    for (std::size_t i = seenLogLines_; i < lines.size(); ++i) fresh.push_back(Message(lines[i]));
    // Remembering the count makes the next call return only lines written after this one.
    seenLogLines_ = lines.size();
    return fresh;
  }

  // What a command prints up to the end of the line that holds lastText.
  std::string Console(const std::string& command, const std::string& lastText) {
    // Output printed before the command is skipped, so an earlier occurrence of lastText cannot
    // end the wait.
    std::size_t from = server_.OutputSize();
    server_.Send(command);
    EXPECT_TRUE(server_.WaitForOutput(lastText, std::chrono::seconds(10), from))
        << server_.Output().substr(from);
    std::size_t at = server_.Output().find(lastText, from);
    // Waits on to the newline after lastText so the whole line is returned, not only up to
    // lastText.
    if (at != std::string::npos) server_.WaitForOutput("\n", std::chrono::seconds(10), at);
    return server_.Output().substr(from);
  }

  ServerProcess server_;
  std::size_t seenLogLines_ = 0;
};

}  // namespace

TEST_F(HttpFrame, FailuresAreAnsweredAndLoggedAsTheFrameSays) {
  // Sets the baseline so that only the lines from each case are compared.
  NewLogLines();
  // The request line as it appears in the log entries below.
  const std::string request = "GET /api/v1/logout HTTP/1.1";
  const struct {
    const char* name;
    const char* method;
    std::string target;
    THeaders headers;
    int status;
    std::string body;
    std::string logLine;  // empty: nothing is logged
  } cases[] = {
      {"no Authentication", "GET", "/api/v1/logout", {{"Version", "2.57"}}, 401, "",
       "Неизвестный запрос: " + request + " 127.0.0.1"},
      {"no Version", "GET", "/api/v1/logout", {{"Authentication", "LLH-Axout 1"}}, 400, "",
       "Неизвестный запрос: " + request + " 127.0.0.1"},
      {"login without Version, password hidden", "GET",
       "/api/v1/login?login=admin&password=vesna", {}, 400, "",
       "Неизвестный запрос: GET /api/v1/login?login=admin&*** HTTP/1.1 127.0.0.1"},
      {"version 2.5", "GET", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.5"}}, 503, OldVersion,
       "503 - Старая версия: " + request + "  (127.0.0.1)"},
      {"version 2.100", "GET", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.100"}}, 503, OldVersion,
       "503 - Старая версия: " + request + "  (127.0.0.1)"},
      {"version 10.0", "GET", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "10.0"}}, 503, OldVersion,
       "503 - Старая версия: " + request + "  (127.0.0.1)"},
      // Past the gate, the unknown token is refused.
      {"version 2.6", "GET", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.6"}}, 403, "",
       "403 - Доступ запрещен: " + request + "  (127.0.0.1)"},
      {"version 3", "GET", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "3"}}, 403, "",
       "403 - Доступ запрещен: " + request + "  (127.0.0.1)"},
      {"trailing slash", "GET", "/api/v1/logout/",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}}, 501, "", ""},
      {"capital letter", "GET", "/api/v1/Logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}}, 501, "", ""},
      {"other prefix", "GET", "/api/v2/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}}, 501, "", ""},
      {"POST to a GET route", "POST", "/api/v1/sku?scancode=1",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}}, 501, "", ""},
      {"HEAD", "HEAD", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}}, 501, "", ""},
      {"DELETE", "DELETE", "/api/v1/logout",
       {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}}, 501, "", ""},
      {"wrong token prefix", "GET", "/api/v1/logout",
       {{"Authentication", "llh-axout 1"}, {"Version", "2.57"}}, 401, "",
       "401 - Нет авторизации: " + request + "  (127.0.0.1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A direct request to the port, with only the headers given in the case.
    THttpAnswer answer = HttpRequest(server_.Port(), c.method, c.target, c.headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    // Every answer, refusal or not, closes the connection.
    EXPECT_EQ(answer.Header("Connection"), "close");
    std::vector<std::string> logged = NewLogLines();
    if (c.logLine.empty()) {
      // The streamed message is built only when the expectation fails, that is when logged holds a
      // line, so front() always has an element there.
      EXPECT_TRUE(logged.empty()) << logged.front();
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{c.logLine});
    }
  }
}

TEST_F(HttpFrame, ManagerLogsInAndOut) {
  // Console line of this manager: login, name and a plus, separated by tabs.
  const std::string stepanova = "stepanova\tСтепанова А.В.\t+";
  // No manager may be connected before the test starts.
  Console("lc", "Нет подсоединенных логинов");
  NewLogLines();

  // The password named before the login gives 400, so parameter order counts; a wrong password
  // gives 403 and logs the login.
  EXPECT_EQ(server_.Request("GET", "/api/v1/login?password=240915&login=stepanova", {{"Version", "2.57"}}).status,
            400);
  EXPECT_EQ(server_.Request("GET", "/api/v1/login?login=stepanova&password=111111", {{"Version", "2.57"}}).status,
            403);
  EXPECT_EQ(NewLogLines(),
            (std::vector<std::string>{
                "400 - Неправильный запрос: GET /api/v1/login?login=stepanova&*** "
                "HTTP/1.1  (127.0.0.1)",
                "403 - Доступ запрещен: GET /api/v1/login?login=stepanova&*** "
                "HTTP/1.1 stepanova (127.0.0.1)"}));

  // "StepanovA" logs in as stepanova, so login names are matched without regard to case.
  THttpAnswer login =
      server_.Request("GET", "/api/v1/login?login=StepanovA&password=240915", {{"Version", "2.57"}});
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(login.Header("Content-Type"), JsonType);
  // The token is the 40 characters after the 10-character {"token":" at the start of the body.
  std::string token = login.body.substr(10, 40);
  EXPECT_EQ(login.body, "{\"token\":\"" + token +
                            "\",\"fio\":\"Степанова А.В.\",\"id\":\"012400000015\",\"type\":4}");
  // A second login gets back the same token, and each login logs a connection line.
  EXPECT_EQ(server_.Login("stepanova", "240915"), token);
  EXPECT_EQ(NewLogLines(),
            (std::vector<std::string>{"Подключение stepanova", "Подключение stepanova"}));
  std::string admin = server_.Login("admin", "vesna");
  NewLogLines();

  std::string connected = Console("lc", "Подсоединенных логинов: 2");
  EXPECT_NE(connected.find(" admin\tadmin\t+\n"), std::string::npos) << connected;
  EXPECT_NE(connected.find(" " + stepanova + "\n"), std::string::npos) << connected;
  // Connected managers are listed with admin before stepanova.
  EXPECT_LT(connected.find("admin\t"), connected.find("stepanova\t"));

  std::string lowerToken = token;
  // The token is lower-cased to show that logout accepts it in either case.
  for (char& c : lowerToken) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  THeaders logout = {{"Authentication", "LLH-Axout " + lowerToken}, {"Version", "2.57"}};
  THttpAnswer first = server_.Request("GET", "/api/v1/logout", logout);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{}");
  // The second logout is refused because the token is gone; its log line has no login for the same
  // reason.
  EXPECT_EQ(server_.Request("GET", "/api/v1/logout", logout).status, 403);
  EXPECT_EQ(NewLogLines(),
            (std::vector<std::string>{
                "Отключение stepanova",
                "403 - Доступ запрещен: GET /api/v1/logout HTTP/1.1  (127.0.0.1)"}));

  std::filesystem::path tokens = std::filesystem::path(server_.Dir()) / "Tokens";
  std::ifstream file(tokens, std::ios::binary);
  // After the logout the Tokens file holds only admin's pair, in both directions, with CRLF line
  // ends.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
            admin + "=admin\r\nadmin=" + admin + "\r\n");
  struct stat status {};
  ASSERT_EQ(::stat(tokens.c_str(), &status), 0);
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // All known logins are listed in the order given here, not only the connected ones.
  std::string logins = Console("lu", "zakharova\tЗахарова Е.Н.\t\n");
  EXPECT_NE(logins.find(" admin\tadmin\t+\n grigoryev\tГригорьев Р.А.\t\n " + stepanova +
                        "\n volkova\tВолкова И.С.\t+\n zakharova\tЗахарова Е.Н.\t\n"),
            std::string::npos)
      << logins;
}

// Text from clients reaches the log and the console only in code page 1251, with its
// control characters escaped: the log reads as code page 1251, and no client clears the
// operator's screen or forges a line of either.
TEST_F(HttpFrame, ClientTextNeverSpoilsTheLogOrTheConsole) {
  const std::string token = server_.Login("zakharova", "240915");
  ASSERT_FALSE(token.empty());
  const THeaders headers = {{"Authentication", "LLH-Axout " + token}, {"Version", "2.57"}};
  // "И" as UTF-8 (D0 98), a raw 0x98, ESC and CR LF, raw and percent-encoded.
  const std::string nasty = "\xD0\x98\x98%1B%5B2J%07%0D%0AFORGED";
  // The same text is placed in a query value, a POST query, a JSON body, a login name and a path,
  // so each route's logging is exercised.
  server_.Request("GET", "/api/v1/sku?scancode=" + nasty, headers);
  server_.Request("POST", "/api/v1/discount/order/position/found?order=" + nasty + "&position=1", headers);
  server_.Request("POST", "/api/v1/discount/order/positions", headers,
                  "{\"positions\":[{\"order\":\"\u001b[2J\",\"position\":\"\u0418\\r\\nFORGED\"}]}");
  server_.Request("GET", "/api/v1/login?login=" + nasty + "&password=1", {{"Version", "2.57"}});
  server_.Request("GET", "/api/v1/" + nasty, {{"Version", "2.57"}});  // logged as unknown
  // This entry is waited for because the unknown-path request is the last one sent. Valid UTF-8 is
  // written as the letter, the stray byte as \x98, and percent escapes as they came.
  ASSERT_TRUE(server_.WaitForLogMessage("Неизвестный запрос: GET /api/v1/" + std::string("И\\x98%1B%5B2J%07%0D%0AFORGED") +
                                        " HTTP/1.1 127.0.0.1"));

  std::ifstream file(server_.LogPath(), std::ios::binary);
  std::string log(std::istreambuf_iterator<char>(file), {});
  iconv_t fromAnsi = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(fromAnsi, reinterpret_cast<iconv_t>(-1));
  // Each input byte gives at most three UTF-8 bytes, so the buffer cannot run out.
  std::string utf8(log.size() * 3, '\0');
  char* in = log.data();
  char* out = utf8.data();
  std::size_t inLeft = log.size(), outLeft = utf8.size();
  // On failure inLeft tells how many bytes were not converted, so the message shows where
  // conversion stopped.
  EXPECT_NE(iconv(fromAnsi, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1))
      << "the log is not code page 1251 at byte " << log.size() - inLeft;
  iconv_close(fromAnsi);

  const std::string console = server_.Output();
  // Both the log file and the console output must hold no ESC, no bell and no line that starts
  // with the forged text.
  for (const std::string* text : std::vector<const std::string*>{&log, &console}) {
    EXPECT_EQ(text->find('\x1B'), std::string::npos);
    EXPECT_EQ(text->find('\a'), std::string::npos);
    EXPECT_EQ(text->find("\nFORGED"), std::string::npos);
    EXPECT_EQ(text->find("\rFORGED"), std::string::npos);
  }
  EXPECT_NE(log.find("sku?scancode=\xC8\\x98%1B"), std::string::npos) << "\"И\" in code page 1251";
}

TEST_F(HttpFrame, CountersShowParallelRequests) {
  // 64 clients × 60 rounds = 3840 logins in parallel.
  constexpr int Clients = 64;
  constexpr int Rounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < Clients; ++i) {
    clients.emplace_back([&] {
      for (int round = 0; round < Rounds; ++round) {
        THttpAnswer answer = HttpRequest(server_.Port(), "GET",
                                         "/api/v1/login?login=volkova&password=240915",
                                         {{"Version", "2.57"}});
        if (answer.status != 200) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures, 0);

  // After every client has joined, the current count must be back to 0.
  EXPECT_NE(Console("rc", "Текущее количество").find(
                "Текущее количество обрабатываемых запросов от МП 0\n"),
            std::string::npos);
  const std::string prefix = "Макс. количество одновременно обрабатываемых запросов от МП ";
  std::string max = Console("mrc", prefix);
  std::size_t at = max.find(prefix);
  ASSERT_NE(at, std::string::npos) << max;
  // A maximum of at least 2 shows that requests overlapped.
  EXPECT_GE(std::stoi(max.substr(at + prefix.size())), 2) << max;
}

TEST_F(HttpFrame, LimitsLeaveTheServerAnswering) {
  THeaders headers = {{"Version", "2.57"}};
  // A 70 KiB header must get 431, and a body one byte over 8 MiB must get 413.
  const THttpAnswer longHeader = HttpRequest(
      server_.Port(), "GET", "/api/v1/login?login=admin&password=vesna",
      {{"Version", "2.57"}, {"X-Filler", std::string(70 * 1024, 'x')}});
  EXPECT_EQ(longHeader.status, 431);
  const THttpAnswer longBody = HttpRequest(server_.Port(), "POST", "/api/v1/order", headers,
                                           std::string(8 * 1024 * 1024 + 1, '{'));
  EXPECT_EQ(longBody.status, 413);

  // A client that sends half a request and stalls, and 600 that connect and say nothing.
  TLoopbackConnection stalled(server_.Port());
  ASSERT_TRUE(stalled.Send("GET /api/v1/login?login=admin&password=vesna HTTP/1.1\r\nVersi"));
  std::vector<std::unique_ptr<TLoopbackConnection>> idle;
  // 600 connections stay open and silent while the next login is made, and the login must still
  // answer with a 40-character token.
  for (int i = 0; i < 600; ++i) idle.push_back(std::make_unique<TLoopbackConnection>(server_.Port()));
  EXPECT_EQ(server_.Login("admin", "vesna").size(), 40u);
  // Closing them all must leave the server answering.
  idle.clear();
  EXPECT_EQ(server_.Login("admin", "vesna").size(), 40u);
  EXPECT_TRUE(server_.Running());
}

TEST_F(HttpFrame, PostThatWillBeRefusedIsAnsweredBeforeItsBodyComes) {
  const std::string token = server_.Login("zakharova");
  NewLogLines();
  const std::string auth = "LLH-Axout " + token;
  const std::string request = "POST /api/v1/order HTTP/1.1";
  const struct {
    const char* name;
    std::string target;
    THeaders headers;
    int status;
    std::string body;
    std::string logLine;  // empty: nothing is logged
  } cases[] = {
      {"no Authentication", "/api/v1/order", {{"Version", "2.57"}}, 401, "",
       "Неизвестный запрос: " + request + " 127.0.0.1"},
      {"no Version", "/api/v1/order", {{"Authentication", auth}}, 400, "",
       "Неизвестный запрос: " + request + " 127.0.0.1"},
      {"old version", "/api/v1/order", {{"Authentication", auth}, {"Version", "2.5"}}, 503,
       OldVersion, "503 - Старая версия: " + request + "  (127.0.0.1)"},
      {"unknown token", "/api/v1/order", {{"Authentication", "LLH-Axout 1"}, {"Version", "2.57"}},
       403, "", "403 - Доступ запрещен: " + request + "  (127.0.0.1)"},
      {"rights changed", "/api/v1/order",
       {{"Authentication", auth}, {"Version", "2.57"}, {"User-Type", "4"}}, 403,
       "{\"error\":\"У вас поменялись права на работу с МП. Вам нужно переподключиться к серверу.\"}",
       "403 - Доступ запрещен: " + request + " zakharova (127.0.0.1)"},
      {"no such route", "/api/v1/orders/all", {{"Authentication", auth}, {"Version", "2.57"}}, 501,
       "", ""},
  };
  // Each case uses a new connection and sends only the head promising 1 MiB. Since the body never
  // follows, any answer shows that the refusal came from the head alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLoopbackConnection client(server_.Port());
    ASSERT_TRUE(client.Send(PostHead(c.target, c.headers)));
    const std::string answer = client.ReadAll();  // the body is never sent
    EXPECT_EQ(StatusAndBody(answer), std::make_pair(c.status, c.body)) << answer;
    // Every refusal here, 501 included, carries the JSON content type.
    EXPECT_NE(answer.find("\r\nContent-Type: " + JsonType + "\r\n"), std::string::npos) << answer;
    const std::vector<std::string> logged = NewLogLines();
    if (c.logLine.empty()) {
      EXPECT_TRUE(logged.empty()) << logged.front();
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{c.logLine});
    }
  }
}

TEST_F(HttpFrame, SlowSendersFromOneAddressLeaveTheBudgetToOthers) {
  const std::string token = server_.Login("stepanova");
  const THeaders common = {{"Version", "2.57"}, {"User-Type", "4"}};
  THeaders authenticated = common;
  authenticated.emplace_back("Authentication", "LLH-Axout " + token);
  // Sixteen clients at 127.0.0.1 start 1 MiB saves and then stall: eight without a token,
  // refused at their header, and eight managers, of which the address's share admits two.
  std::vector<std::unique_ptr<TLoopbackConnection>> slow;
  // Each client has a 1-second timeout and sends 16 KiB of its 1 MiB body before stalling.
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<TLoopbackConnection>(server_.Port(), std::chrono::seconds(1)));
    slow.back()->Send(PostHead("/api/v1/order", i < 8 ? common : authenticated) +
                      std::string(16 * 1024, ' '));
  }
  std::vector<int> statuses;
  // A client that gets no full answer within its timeout reads status 0.
  for (auto& client : slow) statuses.push_back(StatusAndBody(client->ReadSome()).first);
  // The first eight, sent without a token, are all refused with 401.
  EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 8), std::vector<int>(8, 401));
  // Which two managers are admitted is not fixed, so their statuses are sorted before comparing.
  std::sort(statuses.begin() + 8, statuses.end());
  EXPECT_EQ(std::vector<int>(statuses.begin() + 8, statuses.end()),
            (std::vector<int>{0, 0, 503, 503, 503, 503, 503, 503}))
      << "two admitted and still waiting for their bodies";

  // A manager's small save from another address.
  const std::string body = ReadFileBytes(TestsDir() / "../docs/order.json");
  TLoopbackConnection other(server_.Port(), std::chrono::seconds(10), "127.0.0.2");
  std::string save = "POST /api/v1/order HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [name, value] : authenticated) save += name + ": " + value + "\r\n";
  other.Send(save + "\r\n" + body);
  const auto [status, answer] = StatusAndBody(other.ReadAll());
  EXPECT_EQ(status, 200) << answer;
  // The saved order must be answered with filename 677.
  EXPECT_NE(answer.find("\"filename\":\"677\""), std::string::npos) << answer;
}

// No fixture: the test binds the server's port first, so the start must fail.
TEST(HttpServerStart, PortInUseEndsTheStart) {
  ServerProcess server;
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.Port()));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  server.Start();
  // Exit code 1000 is seen as 1000 % 256 = 232.
  EXPECT_EQ(server.WaitExit(), 1000 % 256);  // a Linux parent sees the code modulo 256
  ::close(blocker);
  const std::string failure = "Ошибка при инициализации HTTP-сервера: Address already in use (порт " +
                              std::to_string(server.Port()) + ")";
  EXPECT_NE(server.Output().find(failure + "\n"), std::string::npos) << server.Output();
  std::vector<std::string> log = server.LogLines();
  ASSERT_GE(log.size(), 2u);
  // The failure must be the second-to-last log line.
  EXPECT_EQ(Message(log[log.size() - 2]), failure);
}
