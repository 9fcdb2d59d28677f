// The request executor without HTTP: requests posted as the routes post them, executor
// passes run by hand or by the test's own message loop.

#include "dorders/uHTTPDbx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dorders/DemoDiscountOrders.h"
#include "dorders/uHTTPDbxOrders.h"
#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "support/uJsonValue.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string Order = "24238019";
const std::string Position = "24237774";

// A request as the routes build it: "request" first, then the members in order.
std::unique_ptr<TJsonObject> Request(
    std::initializer_list<std::pair<std::u16string_view, std::string>> members) {
  auto request = std::make_unique<TJsonObject>();
  for (const auto& [name, value] : members) request->Add(name, value);
  return request;
}

std::unique_ptr<TJsonObject> Mark(const std::string& kind, const std::string& user,
                                  const std::string& position = Position,
                                  const std::string& order = Order) {
  return Request({{u"request", kind}, {u"order", order}, {u"position", position},
                  {u"user_code", user}, {u"is_admin", "0"}});
}

std::unique_ptr<TJsonObject> Read(const std::string& position) {
  return Request({{u"request", "read_dorder_position"}, {u"order", Order}, {u"position", position}});
}

// Posts a request that must be taken.
std::string Post(std::unique_ptr<TJsonObject> request) {
  std::optional<std::string> id = PostRequest(std::move(request));
  EXPECT_TRUE(id.has_value());
  return id.value_or("");
}

// The discount orders' runner, except that a request of kind "hold" keeps the executor
// until Released is set.
std::atomic<bool> Holding{false};
std::atomic<bool> Released{false};
std::string HoldingRunner(const TJsonObject& request) {
  if (request.MemberText(u"request") != "hold") return RunDiscountOrderRequest(request);
  Holding = true;
  while (!Released) std::this_thread::sleep_for(1ms);
  return "{}";
}

// A member of an answer, "?" when the answer is no object or lacks it.
std::string AnswerMember(const std::string& answer, std::u16string_view name) {
  std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(answer);
  if (!parsed || parsed->Kind() != jsObject) return "?";
  const TJsonBase* member = static_cast<TJsonObject&>(*parsed).Find(name);
  return member != nullptr ? member->AnsiText() : "?";
}

// The demonstration document, the executor on the test's own loop, and the log in a
// temporary directory.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogFileName = dir_.File("mpserver.log");
    std::ofstream(LogFileName).flush();  // a missing log would be announced when made anew
    InitDiscountOrders(BuildDemoDiscountOrders());
    Holding = Released = false;
    StartRequestTimer(HoldingRunner, loop_);
  }
  void TearDown() override {
    CloseRequestQueue();
    LogFileName.clear();
  }

  // The log's messages without their stamps, in code page 1251.
  std::vector<std::string> LogMessages() const {
    std::ifstream in(LogFileName, std::ios::binary);
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t time = line.find(':');
      const std::size_t blank = line.find(' ', time == std::string::npos ? 0 : time);
      messages.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return messages;
  }

  TMessageLoop loop_;
  TTempDir dir_{"dbx_test"};
};

// The executor on its own thread, as the main thread runs it, for as long as it lives.
class TExecutorThread {
 public:
  explicit TExecutorThread(TMessageLoop& loop)
      : loop_(loop), thread_([this] {
          while (!stop_) {
            loop_.ProcessMessages();
            loop_.WaitForMessages(20);
          }
        }) {}
  ~TExecutorThread() {
    stop_ = true;
    loop_.Wake();
    thread_.join();
  }

 private:
  TMessageLoop& loop_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ExecutorTest, OnePassRunsTheRequestsInPostingOrder) {
  // Run in any other order, the check would find the position open and the not-found
  // would find it unchecked.
  const std::string first = Post(Mark("write_dorder_position_found", "A"));
  const std::string second = Post(Mark("write_dorder_position_checked", "B"));
  const std::string third = Post(Mark("write_dorder_position_noy_found", "A"));
  OnRequestTimer();
  const std::string found = TakeAnswer(first, 0ms);
  const std::string checked = TakeAnswer(second, 0ms);
  const std::string unfound = TakeAnswer(third, 0ms);
  EXPECT_EQ(AnswerMember(found, u"whoFound"), "A");
  EXPECT_EQ(AnswerMember(found, u"whoChecked"), "");
  EXPECT_EQ(AnswerMember(checked, u"whoChecked"), "B");
  EXPECT_EQ(unfound, checked) << "a checked position keeps its found mark";
  EXPECT_EQ(TakeAnswer(first, 0ms), "False") << "an answer is taken once";
}

TEST_F(ExecutorTest, AnUnknownKindIsAnsweredWithNothing) {
  const char* kinds[] = {"write_dorder_position_not_found", "READ_DORDER_POSITION", ""};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string unknown =
        Post(Request({{u"request", kind}, {u"order", Order}, {u"position", Position}}));
    const std::string next = Post(Read(Position));
    OnRequestTimer();
    EXPECT_EQ(TakeAnswer(unknown, 0ms), "False");
    EXPECT_EQ(AnswerMember(TakeAnswer(next, 0ms), u"address"), Position);
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, AFailedRequestAnswersExecAndWritesTwoLines) {
  const std::string found = "write_dorder_position_found";
  struct TCase {
    const char* name;
    std::function<std::unique_ptr<TJsonObject>()> request;
  };
  const TCase cases[] = {
      {"no kind", [] { return Request({{u"order", Order}}); }},
      {"order not an integer", [&] { return Mark(found, "A", Position, "2423801x"); }},
      {"position beyond 32 bits", [&] { return Mark(found, "A", "2147483648"); }},
      {"mark without user code",
       [&] { return Request({{u"request", found}, {u"order", Order}, {u"position", Position}}); }},
      {"flag neither 1 nor 0",
       [] {
         return Request({{u"request", "write_dorder_position_not_checked"}, {u"order", Order},
                         {u"position", Position}, {u"user_code", "A"}, {u"is_admin", "yes"}});
       }},
      {"batch without positions",
       [] { return Request({{u"request", "write_dorder_positions"}, {u"user_code", "A"}}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = LogMessages().size();
    const std::string bad = Post(c.request());
    const std::string next = Post(Read(Position));
    OnRequestTimer();
    EXPECT_EQ(TakeAnswer(bad, 0ms), "exec");
    EXPECT_EQ(AnswerMember(TakeAnswer(next, 0ms), u"address"), Position)
        << "the pass goes on after a failure";
    const std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "Ошибка при обращении к БД:"_cp);
    EXPECT_FALSE(lines[before + 1].empty());
  }
}

TEST_F(ExecutorTest, APostWakesTheLoopBeforeTheTimerIsDue) {
  const std::string id = Post(Read(Position));
  loop_.ProcessMessages();  // the timer is not due for another 100 ms
  EXPECT_EQ(AnswerMember(TakeAnswer(id, 0ms), u"address"), Position);
}

// Many request threads at once, the executor on its own thread: each waiter gets the
// answer of its own request.
TEST_F(ExecutorTest, ConcurrentWaitersEachGetTheirOwnAnswer) {
  const std::vector<std::string> positions = {"24237774", "24237700", "24237579", "24237712",
                                              "22492419", "24237384", "24237386", "99999999"};
  TExecutorThread executor(loop_);
  std::vector<std::future<std::string>> answers;
  for (int round = 0; round < 4; ++round)
    for (const std::string& position : positions)
      answers.push_back(std::async(std::launch::async, [position] {
        return TakeAnswer(Post(Read(position)));
      }));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string& position = positions[i % positions.size()];
    const std::string answer = answers[i].get();
    if (position == "99999999")
      EXPECT_EQ(answer, R"({"error":"finished"})");
    else
      EXPECT_EQ(AnswerMember(answer, u"address"), position);
  }
}

// A waiter that gives up takes its request out of the queue: the device is told 404, and
// the mark is never made.
TEST_F(ExecutorTest, AWaiterThatGivesUpWithdrawsItsRequest) {
  const std::string given_up = Post(Mark("write_dorder_position_found", "A"));
  const std::string read = Post(Read(Position));
  EXPECT_EQ(TakeAnswer(given_up, 10ms), "False");
  OnRequestTimer();
  EXPECT_EQ(AnswerMember(TakeAnswer(read, 0ms), u"whoFound"), "") << "the mark was not made";
}

// A waiter whose request the executor has started waits for it to end, past its time.
TEST_F(ExecutorTest, AWaiterOfAStartedRequestWaitsForItsAnswer) {
  const std::string held = Post(Request({{u"request", "hold"}}));
  const std::string mark = Post(Mark("write_dorder_position_found", "A"));
  TExecutorThread executor(loop_);
  while (!Holding) std::this_thread::sleep_for(1ms);
  std::future<std::string> heldAnswer = std::async(std::launch::async, [&] {
    return TakeAnswer(held, 10ms);
  });
  EXPECT_EQ(TakeAnswer(mark, 10ms), "False") << "the request behind it is withdrawn";
  EXPECT_EQ(heldAnswer.wait_for(200ms), std::future_status::timeout);
  Released = true;
  EXPECT_EQ(heldAnswer.get(), "{}");
  EXPECT_EQ(AnswerMember(TakeAnswer(Post(Read(Position))), u"whoFound"), "");
}

TEST_F(ExecutorTest, AtMostMaxWaitersWaitAtOnce) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < MaxWaiters; ++i) ids.push_back(Post(Read(Position)));
  EXPECT_EQ(PostRequest(Read(Position)), std::nullopt) << "one more is refused";
  EXPECT_EQ(TakeAnswer(ids.back(), 0ms), "False");
  ids.pop_back();
  ids.push_back(Post(Read(Position)));  // a place was given back
  EXPECT_EQ(PostRequest(Read(Position)), std::nullopt);
  OnRequestTimer();
  EXPECT_EQ(PostRequest(Read(Position)), std::nullopt)
      << "an answered request counts until its waiter takes it";
  for (const std::string& id : ids) EXPECT_EQ(AnswerMember(TakeAnswer(id, 0ms), u"address"), Position);
  EXPECT_TRUE(PostRequest(Read(Position)).has_value());
}

TEST_F(ExecutorTest, ClosingRunsWhatIsQueuedAndStrandsNoWaiter) {
  const std::string queued = Post(Read(Position));
  const std::string unanswered = Post(Request({{u"request", "no_such_kind"}}));
  std::future<std::string> waiter =
      std::async(std::launch::async, [&] { return TakeAnswer(unanswered); });
  CloseRequestQueue();
  EXPECT_EQ(AnswerMember(TakeAnswer(queued, 0ms), u"address"), Position);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "a waiter waits out its time";
  EXPECT_EQ(waiter.get(), "False");

  std::future<std::string> late =
      std::async(std::launch::async, [] { return TakeAnswer(Post(Read(Position))); });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready) << "a post after closing waits";
  EXPECT_EQ(late.get(), "False");
}

}  // namespace
