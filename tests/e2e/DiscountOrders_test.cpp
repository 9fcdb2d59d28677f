// Discount orders through the real server: the list, position reads, marks by several
// managers, the batch, the error answers, and requests that meet at the executor.

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/ServerProcess.h"
#include "testing/TestData.h"
#include "support/uJsonValue.h"

namespace {

using namespace std::chrono_literals;

const std::string JsonType = "application/json; charset=UTF-8";
const std::string NoDatabase =
    R"({"error":"У HTTP сервера нет подключения к БД. Обратитесь к администратору."})";
const std::string Finished = R"({"error":"finished"})";

// The document right after start, as the client receives it.
const std::string DemoDocument = Golden("discount-orders.json");
// Its first position.
const std::string Position24237774 = DemoDocument.substr(
    DemoDocument.find(R"({"address":"24237774")"),
    DemoDocument.find(R"(,{"address":"24237700")") - DemoDocument.find(R"({"address":"24237774")"));

// The demonstration managers: two of type 3 and one with administrator rights.
struct TManager {
  const char* login;
  const char* code;
};
const TManager Zakharova{"zakharova", "012400000016"};
const TManager Grigoryev{"grigoryev", "012400000049"};
const TManager Stepanova{"stepanova", "012400000015"};

const std::string PositionQuery = "?order=24238019&position=24237774";

// The marks of a position answer as "found/whoFound checked/whoChecked", or the answer
// itself when it is no position.
std::string Marks(const THttpAnswer& answer) {
  std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(answer.body);
  if (answer.status != 200 || !parsed || parsed->Kind() != jsObject ||
      !static_cast<TJsonObject&>(*parsed).Find(u"found"))
    return std::to_string(answer.status) + " " + answer.body;
  const auto& position = static_cast<const TJsonObject&>(*parsed);
  return position.MemberText(u"found") + "/" + position.MemberText(u"whoFound") + " " +
         position.MemberText(u"checked") + "/" + position.MemberText(u"whoChecked");
}

// Keeps the server's main thread, where the executor runs, stopped while it lives (it
// traces that one thread); every other thread goes on serving. Nothing else may wait for
// the server process meanwhile: the stop is reported to this process as its tracer.
class TMainThreadHold {
 public:
  explicit TMainThreadHold(pid_t pid) : pid_(pid) {
    int status = 0;
    held_ = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 &&
            ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 &&
            waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status);
  }
  ~TMainThreadHold() { Release(); }
  TMainThreadHold(const TMainThreadHold&) = delete;
  TMainThreadHold& operator=(const TMainThreadHold&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (held_) ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    held_ = false;
  }

 private:
  pid_t pid_;
  bool held_ = false;
};

class DiscountOrdersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.StartAndWait()) << server_.Output();
    // Start-up's last log line follows the port's opening; the log checks begin after it.
    ASSERT_TRUE(server_.WaitForLogMessage(ServerProcess::ReadyLine));
    for (const TManager* manager : {&Zakharova, &Grigoryev, &Stepanova}) {
      tokens_.push_back(server_.Login(manager->login));
      ASSERT_FALSE(tokens_.back().empty()) << manager->login;
    }
  }

  void TearDown() override {
    if (!server_.Running()) return;
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  const std::string& Token(const TManager& manager) const {
    return tokens_[&manager == &Zakharova ? 0 : &manager == &Grigoryev ? 1 : 2];
  }

  THeaders Headers(const TManager& manager) const {
    return {{"Authentication", "LLH-Axout " + Token(manager)}, {"Version", "2.57"}};
  }

  THttpAnswer Get(const std::string& route, const TManager& manager = Zakharova) const {
    return server_.Get(Token(manager), route);
  }

  THttpAnswer Post(const std::string& route, const TManager& manager = Zakharova,
                   const std::string& body = {}) const {
    return server_.Post(Token(manager), route, body);
  }

  // The log messages written since the previous call.
  std::vector<std::string> NewLogMessages() {
    std::vector<std::string> messages = server_.LogMessages();
    std::vector<std::string> fresh(messages.begin() + std::min(seen_, messages.size()),
                                   messages.end());
    seen_ = messages.size();
    return fresh;
  }

  ServerProcess server_;
  std::vector<std::string> tokens_;
  std::size_t seen_ = 0;
};

TEST_F(DiscountOrdersE2E, TheListAndAPositionAsTheClientReceivesThem) {
  THttpAnswer list = Get("discount/orders");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), JsonType);
  EXPECT_EQ(list.body, DemoDocument);

  THttpAnswer position = Get("discount/order/position" + PositionQuery);
  EXPECT_EQ(position.status, 200);
  EXPECT_EQ(position.Header("Content-Type"), JsonType);
  EXPECT_EQ(position.body, Position24237774);

  EXPECT_EQ(Get("discount/order/position?order=24238031&position=24237774").body, Finished)
      << "a position of the other order";
  EXPECT_EQ(Get("discount/order/position?order=024238019&position=24237774").body, Finished)
      << "a read takes the texts as they are";
  EXPECT_EQ(Get("discount/order/position?order=24238019&position=%22%7D").body, Finished)
      << "a quotation mark and a brace stay inside the value";
}

// Zakharova finds the position, Grigoryev checks it; Stepanova is an administrator.
TEST_F(DiscountOrdersE2E, TwoManagersAndAnAdministratorPickOnePosition) {
  const std::string z = Zakharova.code, g = Grigoryev.code;
  struct TStep {
    const char* route;
    const TManager& manager;
    std::string want;
  };
  const TStep steps[] = {
      {"found", Zakharova, "1/" + z + " 0/"},
      {"found", Grigoryev, "1/" + z + " 0/"},      // a second finder changes nothing
      {"not-found", Grigoryev, "1/" + z + " 0/"},  // nor may another manager take it back
      {"not-found", Zakharova, "0/ 0/"},           // the finder may
      {"checked", Grigoryev, "0/ 0/"},             // nothing to check on an open position
      {"found", Zakharova, "1/" + z + " 0/"},
      {"not-found", Stepanova, "0/ 0/"},           // and so may an administrator
      {"found", Zakharova, "1/" + z + " 0/"},
      {"checked", Grigoryev, "1/" + z + " 1/" + g},
      {"not-found", Stepanova, "1/" + z + " 1/" + g},  // a checked position keeps its finder
      {"not-checked", Zakharova, "1/" + z + " 1/" + g},
      {"not-checked", Grigoryev, "1/" + z + " 0/"},
      {"checked", Stepanova, "1/" + z + " 1/012400000015"},
      {"not-checked", Zakharova, "1/" + z + " 1/012400000015"},
      {"not-checked", Stepanova, "1/" + z + " 0/"},
  };
  int step = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(std::to_string(++step) + ": " + s.route + " by " + s.manager.login);
    EXPECT_EQ(Marks(Post(std::string("discount/order/position/") + s.route + PositionQuery,
                         s.manager)),
              s.want);
  }
  EXPECT_EQ(Marks(Get("discount/order/position" + PositionQuery, Grigoryev)), "1/" + z + " 0/");
  // A mark takes the ids as numbers: leading zeros name the same position.
  EXPECT_EQ(Marks(Post("discount/order/position/checked?order=024238019&position=0024237774",
                       Grigoryev)),
            "1/" + z + " 1/" + g);
  EXPECT_EQ(Post("discount/order/position/found?order=24238031&position=24237774").body, Finished);
  EXPECT_NE(Get("discount/orders").body.find(R"("whoFound":")" + z + R"(","checked":"1","whoChecked":")" + g),
            std::string::npos)
      << "the list shows the marks";
}

TEST_F(DiscountOrdersE2E, TheBatchMarksInTheCallersNameOnly) {
  Post("discount/order/position/found?order=24238019&position=24237700", Grigoryev);
  // Blanks and line breaks around the body and a query string on the URL are fine; the
  // body's own "user_code" is not taken.
  const std::string body =
      " \r\n{\"positions\":[{\"order\":\"24238019\",\"position\":\"24237774\"},"
      "{\"order\":\"24238019\",\"position\":\"24237700\"},"
      "{\"order\":\"24238019\",\"position\":\"11111111\"},"
      "{\"order\":24238031,\"position\":24238210}],\"user_code\":\"012400000019\"}\n";
  THttpAnswer batch = Post("discount/order/positions?from=app", Zakharova, body);
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.body, "{}");
  const std::string z = Zakharova.code;
  EXPECT_EQ(Marks(Get("discount/order/position" + PositionQuery)), "1/" + z + " 1/" + z)
      << "open becomes checked";
  EXPECT_EQ(Marks(Get("discount/order/position?order=24238019&position=24237700")),
            "1/012400000049 1/" + z)
      << "found becomes checked";
  EXPECT_EQ(Marks(Get("discount/order/position?order=24238031&position=24238210")),
            "1/" + z + " 1/" + z)
      << "numbers name positions too";
  EXPECT_EQ(Get("discount/orders").body.find("012400000019"), std::string::npos);
}

// Every refusal is a 400 with an empty body and its log line, and nothing is marked.
TEST_F(DiscountOrdersE2E, WrongParametersAreRefusedWithoutReachingTheExecutor) {
  struct TCase {
    std::string name;
    const char* method;
    std::string target;
    std::string body = "{\"positions\":[";
  };
  const std::string read = "/api/v1/discount/order/position";
  const std::string batch = "/api/v1/discount/order/positions";
  std::vector<TCase> cases = {
      {"parameters swapped", "GET", read + "?position=24237774&order=24238019"},
      {"a third parameter", "GET", read + PositionQuery + "&x=1"},
      {"no parameters", "GET", read},
      {"one parameter", "GET", read + "?order=24238019"},
      {"empty order", "GET", read + "?order=&position=24237774"},
      {"empty position", "GET", read + "?order=24238019&position="},
      {"a name in capitals", "GET", read + "?Order=24238019&position=24237774"},
      {"batch, no JSON", "POST", batch},
  };
  // The marks take ids only: digits within 32 bits.
  const char* badIds[][2] = {
      {"order", "24238019&position=2423777x"},      // not a number
      {"order", "24238019&position=24237774.0"},    // a fraction
      {"order", "-24238019&position=24237774"},     // signed
      {"order", "%2B24238019&position=24237774"},   //
      {"order", "24238019&position=2147483648"},    // beyond 32 bits
      {"order", "99999999999999999999&position=24237774"},
      {"order", "%2224238019%22&position=24237774"},  // quoted
      {"position", "24237774&order=24238019"},      // parameters swapped
      {"order", "24238019&position="},              // empty
  };
  for (const char* route : {"found", "checked", "not-found", "not-checked"})
    for (const auto& [first, rest] : badIds)
      cases.push_back({std::string(route) + " ?" + first + "=" + rest, "POST",
                       "/api/v1/discount/order/position/" + std::string(route) + "?" + first +
                           "=" + rest});
  // The batch checks every element before it marks any: the good first element stays open.
  const std::string good = R"({"order":"24238019","position":"24237774"},)";
  const char* badBatches[] = {
      R"({"user_code":"012400000016"})",  // no "positions"
      "[]",                               // no object
      R"({"positions":{"order":"24238019","position":"24237774"}})",  // no list
      R"({"positions":[)" "{GOOD}" R"("24237700"]})",                 // an element no object
      R"({"positions":[)" "{GOOD}" R"({"order":"24238019"}]})",       // no position
      R"({"positions":[)" "{GOOD}" R"({"position":"24237700"}]})",    // no order
      R"({"positions":[)" "{GOOD}" R"({"order":"24238019","position":"2423770x"}]})",
      R"({"positions":[)" "{GOOD}" R"({"order":"24238019","position":-24237700}]})",
      R"({"positions":[)" "{GOOD}" R"({"order":"24238019","position":2.5}]})",
      R"({"positions":[)" "{GOOD}" R"({"order":"24238019","position":4294967296}]})",
      R"({"positions":[)" "{GOOD}" R"({"order":null,"position":"24237700"}]})",
  };
  for (std::string body : badBatches) {
    const std::size_t at = body.find("{GOOD}");
    if (at != std::string::npos) body.replace(at, 6, good);
    cases.push_back({"batch " + body, "POST", batch, body});
  }
  NewLogMessages();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THttpAnswer answer = HttpRequest(server_.Port(), c.method, c.target, Headers(Zakharova), c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(NewLogMessages(),
              std::vector<std::string>{"400 - Неправильный запрос: " + std::string(c.method) + " " +
                                       c.target + " HTTP/1.1 zakharova (127.0.0.1)"});
  }
  EXPECT_EQ(Get("discount/orders").body, DemoDocument) << "nothing is marked";
  // A read of ids that are no numbers is a read of nothing.
  EXPECT_EQ(Get("discount/order/position?order=24238019&position=-24237774").body, Finished);
}

TEST_F(DiscountOrdersE2E, RequestsPostedAtOnceEachGetTheirOwnAnswer) {
  const std::vector<std::string> positions = {
      "24237774", "24237700", "24237579", "24237712", "22492419", "24237384", "24237386", "1",
      "24238210", "24238212", "24238214", "24238216", "24238218", "24238220", "24238222", "2"};
  std::vector<std::future<THttpAnswer>> answers;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::string order = i < 8 ? "24238019" : "24238031";
    answers.push_back(std::async(std::launch::async, [this, order, position = positions[i]] {
      return Get("discount/order/position?order=" + order + "&position=" + position);
    }));
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(positions[i]);
    THttpAnswer answer = answers[i].get();
    EXPECT_EQ(answer.status, 200);
    if (positions[i].size() == 1)
      EXPECT_EQ(answer.body, Finished);
    else
      EXPECT_EQ(answer.body.find(R"({"address":")" + positions[i] + '"'), 0u) << answer.body;
  }
}

// The executor is held while a manager marks a position and many others read: the reads
// beyond the executor's waiters are refused at once with 503, and the mark, whose device
// is told 404 once its time is out, is never made afterwards.
TEST_F(DiscountOrdersE2E, WaitersBeyondTheLimitAreRefusedAndAGivenUpMarkIsNeverMade) {
  constexpr int Readers = 80;  // 63 of them find a place beside the mark
  TMainThreadHold hold(server_.Pid());
  ASSERT_TRUE(hold.Held());
  std::future<THttpAnswer> mark = std::async(std::launch::async, [this] {
    return Post("discount/order/position/found" + PositionQuery);
  });
  std::this_thread::sleep_for(1s);  // the mark waits first, as a rule
  std::atomic<int> refused{0};
  std::vector<std::future<THttpAnswer>> reads;
  for (int i = 0; i < Readers; ++i)
    reads.push_back(std::async(std::launch::async, [this, &refused] {
      THttpAnswer answer = Get("discount/order/position" + PositionQuery);
      if (answer.status == 503) ++refused;
      return answer;
    }));
  // The refusals come while the executor is still held.
  for (int i = 0; i < 200 && refused < Readers - 63; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(refused, Readers - 63);

  const THttpAnswer markAnswer = mark.get();  // after the executor's 30 s
  EXPECT_EQ(markAnswer.status, 404);
  EXPECT_EQ(markAnswer.body, "");
  std::map<int, int> statuses;
  for (auto& read : reads) {
    const THttpAnswer answer = read.get();
    ++statuses[answer.status];
    if (answer.status == 503) {
      EXPECT_EQ(answer.body, "");
    }
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{404, 63}, {503, Readers - 63}}));
  hold.Release();
  EXPECT_EQ(Marks(Get("discount/order/position" + PositionQuery)), "0/ 0/")
      << "the mark given up is not made";
  EXPECT_EQ(Get("discount/orders").body, DemoDocument);
  std::vector<std::string> messages = NewLogMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "404 - Объект не найден: POST /api/v1/discount/order/position/found" +
                           PositionQuery + " HTTP/1.1 zakharova (127.0.0.1)"),
            1);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("503", 0) == 0; }),
            0)
      << "a refusal is not logged";
}

// Managers keep the executor busy while the operator stops the server. A request that
// gets an answer is either carried out (200) or, once the stop has closed the queue,
// refused (404); no other answer comes (no 500 from a request cut off half way). Requests
// still being read or waiting for a thread when the server closes get no answer at all,
// and later ones find no server. The stop does not wait for any of them.
TEST_F(DiscountOrdersE2E, HaltWithRequestsQueuedStopsAtOnce) {
  std::atomic<bool> stopped{false};
  std::atomic<int> carriedOut{0};
  std::atomic<int> otherAnswers{0};
  std::vector<std::future<void>> managers;
  for (int i = 0; i < 16; ++i)
    managers.push_back(std::async(std::launch::async, [&, i] {
      const std::string route = i % 2 ? "discount/order/position" + PositionQuery
                                      : "discount/order/position/found" + PositionQuery;
      while (!stopped) {
        try {
          THttpAnswer answer = i % 2 ? Get(route) : Post(route);
          if (answer.status == 200)
            ++carriedOut;
          else if (answer.status != 404)
            ++otherAnswers;
        } catch (const std::exception&) {
          // closed without an answer, or no server any more
        }
      }
    }));
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  server_.Send("halt");
  const int exitCode = server_.WaitExit(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  stopped = true;
  for (auto& manager : managers) manager.get();
  EXPECT_EQ(exitCode, 0);
  EXPECT_GT(carriedOut, 0);
  EXPECT_EQ(otherAnswers, 0);
  // The server waits 2 s for requests still being served; none of these may hold it.
  EXPECT_LT(took, 2s);
}

}  // namespace
