// The request executor without HTTP: requests posted as the routes post them, executor
// passes run by hand or by the test's own message loop.

#include "dorders/uHTTPDbx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dorders/DemoDiscountOrders.h"
#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "support/uJsonValue.h"
#include "testing/TempDir.h"

namespace {

using namespace std::chrono_literals;

const std::string Order = "24238019";
const std::string Position = "24237774";

// A request text as the routes build it: "request" first, then the members in order.
std::string RequestText(std::initializer_list<std::pair<std::u16string_view, std::string>> members) {
  TJsonObject request;
  for (const auto& [name, value] : members) request.Add(name, value);
  return TJsonCodec::Generate(&request);
}

std::string Mark(const std::string& kind, const std::string& user,
                 const std::string& position = Position, const std::string& order = Order) {
  return RequestText({{u"request", kind}, {u"order", order}, {u"position", position},
                      {u"user_code", user}, {u"is_admin", "0"}});
}

std::string Read(const std::string& position) {
  return RequestText({{u"request", "read_dorder_position"}, {u"order", Order},
                      {u"position", position}});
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
    StartRequestTimer(loop_);
  }
  void TearDown() override {
    CloseRequestQueue();
    LogFileName.clear();
  }

  // The log's messages without their stamps, in code page 1251.
  std::vector<std::string> LogMessages() const {
    FlushLog();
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

TEST_F(ExecutorTest, OnePassRunsTheRequestsInPostingOrder) {
  // Run in any other order, the check would find the position open and the not-found
  // would find it unchecked.
  PostRequest("1", Mark("write_dorder_position_found", "A"));
  PostRequest("2", Mark("write_dorder_position_checked", "B"));
  PostRequest("3", Mark("write_dorder_position_noy_found", "A"));
  OnRequestTimer();
  const std::string found = TakeAnswer("1", 0ms);
  const std::string checked = TakeAnswer("2", 0ms);
  const std::string unfound = TakeAnswer("3", 0ms);
  EXPECT_EQ(AnswerMember(found, u"whoFound"), "A");
  EXPECT_EQ(AnswerMember(found, u"whoChecked"), "");
  EXPECT_EQ(AnswerMember(checked, u"whoChecked"), "B");
  EXPECT_EQ(unfound, checked) << "a checked position keeps its found mark";
}

TEST_F(ExecutorTest, APostUnderAQueuedIdReplacesItsTextInPlace) {
  PostRequest("a", Mark("write_dorder_position_found", "A"));
  PostRequest("b", Mark("write_dorder_position_found", "B"));
  PostRequest("a", Mark("write_dorder_position_found", "C"));
  OnRequestTimer();
  // C's mark ran first, at a's place, and only once; B's found the position taken.
  EXPECT_EQ(AnswerMember(TakeAnswer("a", 0ms), u"whoFound"), "C");
  EXPECT_EQ(AnswerMember(TakeAnswer("b", 0ms), u"whoFound"), "C");
}

// Ids are unique when the routes make them; posted twice by hand, one id has one answer,
// which the first waiter to return takes; the other waits out its time.
TEST_F(ExecutorTest, TwoWaitersOfOneIdShareOneAnswer) {
  PostRequest("same", Read(Position));
  auto wait = [] { return TakeAnswer("same", 1s); };
  std::future<std::string> first = std::async(std::launch::async, wait);
  std::future<std::string> second = std::async(std::launch::async, wait);
  std::this_thread::sleep_for(50ms);  // both are waiting, as a rule
  OnRequestTimer();
  std::vector<std::string> answers = {first.get(), second.get()};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers[0], "False");
  EXPECT_EQ(AnswerMember(answers[1], u"address"), Position);
}

TEST_F(ExecutorTest, AnUnknownKindIsRemovedWithoutAnAnswer) {
  const char* kinds[] = {"write_dorder_position_not_found", "READ_DORDER_POSITION", ""};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    PostRequest("x", RequestText({{u"request", kind}, {u"order", Order}, {u"position", Position}}));
    PostRequest("next", Read(Position));
    OnRequestTimer();
    EXPECT_EQ(TakeAnswer("x", 0ms), "False");
    EXPECT_EQ(AnswerMember(TakeAnswer("next", 0ms), u"address"), Position);
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

TEST_F(ExecutorTest, AFailedRequestAnswersExecAndWritesTwoLines) {
  struct TCase {
    const char* name;
    std::string text;
  };
  const std::string found = "write_dorder_position_found";
  const TCase cases[] = {
      {"no JSON", "{\"request\":"},
      {"no object", "[1]"},
      {"no kind", RequestText({{u"order", Order}})},
      {"order not an integer", Mark(found, "A", Position, "2423801x")},
      {"position beyond 32 bits", Mark(found, "A", "2147483648")},
      {"mark without user code",
       RequestText({{u"request", found}, {u"order", Order}, {u"position", Position}})},
      {"flag neither 1 nor 0",
       RequestText({{u"request", "write_dorder_position_not_checked"}, {u"order", Order},
                    {u"position", Position}, {u"user_code", "A"}, {u"is_admin", "yes"}})},
      {"batch without positions",
       RequestText({{u"request", "write_dorder_positions"}, {u"user_code", "A"}})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = LogMessages().size();
    PostRequest("bad", c.text);
    PostRequest("next", Read(Position));
    OnRequestTimer();
    EXPECT_EQ(TakeAnswer("bad", 0ms), "exec");
    EXPECT_EQ(AnswerMember(TakeAnswer("next", 0ms), u"address"), Position)
        << "the pass goes on after a failure";
    const std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "Ошибка при обращении к БД:"_cp);
    EXPECT_FALSE(lines[before + 1].empty());
  }
}

TEST_F(ExecutorTest, APostWakesTheLoopBeforeTheTimerIsDue) {
  PostRequest("1", Read(Position));
  loop_.ProcessMessages();  // the timer is not due for another 100 ms
  EXPECT_EQ(AnswerMember(TakeAnswer("1", 0ms), u"address"), Position);
}

// Many request threads at once, the executor on its own thread: each waiter gets the
// answer of its own request.
TEST_F(ExecutorTest, ConcurrentWaitersEachGetTheirOwnAnswer) {
  const std::vector<std::string> positions = {"24237774", "24237700", "24237579", "24237712",
                                              "22492419", "24237384", "24237386", "99999999"};
  std::atomic<bool> stop{false};
  std::thread executor([&] {
    while (!stop) {
      loop_.ProcessMessages();
      loop_.WaitForMessages(20);
    }
  });
  std::vector<std::future<std::string>> answers;
  for (int round = 0; round < 4; ++round)
    for (const std::string& position : positions)
      answers.push_back(std::async(std::launch::async, [position] {
        const std::string id = NewRequestId();
        PostRequest(id, Read(position));
        return TakeAnswer(id);
      }));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string& position = positions[i % positions.size()];
    const std::string answer = answers[i].get();
    if (position == "99999999")
      EXPECT_EQ(answer, R"({"error":"finished"})");
    else
      EXPECT_EQ(AnswerMember(answer, u"address"), position);
  }
  stop = true;
  loop_.Wake();
  executor.join();
}

TEST_F(ExecutorTest, ClosingRunsWhatIsQueuedAndStrandsNoWaiter) {
  PostRequest("queued", Read(Position));
  PostRequest("unanswered", RequestText({{u"request", "no_such_kind"}}));
  std::future<std::string> waiter =
      std::async(std::launch::async, [] { return TakeAnswer("unanswered"); });
  CloseRequestQueue();
  EXPECT_EQ(AnswerMember(TakeAnswer("queued", 0ms), u"address"), Position);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "a waiter waits out its time";
  EXPECT_EQ(waiter.get(), "False");

  std::future<std::string> late = std::async(std::launch::async, [] {
    const std::string id = NewRequestId();
    PostRequest(id, Read(Position));
    return TakeAnswer(id);
  });
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready) << "a post after closing waits";
  EXPECT_EQ(late.get(), "False");
}

}  // namespace
