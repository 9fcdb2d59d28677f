// The catalogue, photo, buyer and discount-settings routes through the real server.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/ServerProcess.h"
#include "support/uJsonValue.h"
#include "testing/TestData.h"

namespace {

// A demonstration account that may log in.
constexpr const char* DemoLogin = "zakharova";

// Drives a started server over HTTP as a logged-in manager and compares each answer's status,
// headers and body with fixed expectations. Every test gets a fresh fixture: SetUp starts the
// server and logs in DemoLogin, Get attaches the kept token to each request, and TearDown sends
// halt and expects exit code 0. Goods are compared with golden files, and buyers with inline JSON
// or through Cards, which reduces a buyers list to its card numbers. The last test first records
// one answer per target, then replays all of them from eight threads at once, and counts every
// answer that differs from its recording.
const std::string JsonType = "application/json; charset=UTF-8";

// The exact bytes expected for this buyer, numbers included as strings. The card test compares
// with it directly, and the phone test compares with it as the only element of a buyers list, so
// field order and spacing must match.
const std::string BuyerIvanov =
    R"({"card":"2701200002028","fio":"Иванов Сергей Петрович","birthDay":"19780415","active":"1",)"
    R"("discountProc":"0.0","phone":"9032223344","email":"","vipGroup":""})";

// The cards of the buyers of a {"buyers":[...]} answer, in answer order.
std::vector<std::string> Cards(const std::string& body) {
  // Failures come back as a one-element vector describing the body instead of an exception, so a
  // malformed answer shows up in the EXPECT_EQ diff rather than stopping the test.
  std::unique_ptr<TJsonBase> answer = TJsonCodec::Parse(body);
  std::vector<std::string> cards;
  TJsonBase* list = answer ? answer->Field(u"buyers") : nullptr;
  // A null member, or a member equal to the root object itself, counts as no buyers list.
  if (list == nullptr || list == answer.get()) return {"<no buyers list in " + body + ">"};
  for (int i = 0; i < list->Count(); ++i)
    cards.push_back(static_cast<TJsonObject*>(list->Child(i))->MemberText(u"card"));
  return cards;
}

class GoodsAndBuyers : public testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp skips the test body; the server's console output is printed to show why
    // the start failed.
    ASSERT_TRUE(server_.StartAndWait()) << server_.Output();
    // An empty token means the login failed, and every Get would then be refused.
    token_ = server_.Login(DemoLogin);
    ASSERT_FALSE(token_.empty());
  }

  void TearDown() override {
    // A server that has already exited is not sent halt, so its exit code is not checked twice.
    if (!server_.Running()) return;
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  // GET /api/v1/<target> as the logged-in manager.
  THttpAnswer Get(const std::string& target) const { return server_.Get(token_, target); }

  ServerProcess server_;
  std::string token_;
};

}  // namespace

// Every good of the catalogue as the client receives it: the files of golden/sku.
TEST_F(GoodsAndBuyers, SkuIsAnsweredByteForByte) {
  // Counting the files makes a missing or extra golden file fail the test even when every present
  // file matches.
  int goods = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TestsDir() / "e2e/golden/sku")) {
    // The file stem is the scancode: "2109800015585.json" gives "2109800015585".
    const std::string scancode = entry.path().stem().string();
    SCOPED_TRACE(scancode);
    ++goods;
    const THttpAnswer answer = Get("sku?scancode=" + scancode);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), JsonType);
    EXPECT_EQ(answer.body, Golden("sku/" + scancode + ".json"));
  }
  // The golden directory must hold exactly 14 goods.
  EXPECT_EQ(goods, 14);
  // The filename parameter, even when empty, does not change the answer: both targets must return
  // the plain sku golden file.
  for (const char* target : {"order/sku?filename=675&scancode=2109800015585",
                             "order/sku?filename=&scancode=2109800015585"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(target).body, Golden("sku/2109800015585.json"));
  }
}

TEST_F(GoodsAndBuyers, WrongRequestsGet400AndUnknownObjects404) {
  struct TCase {
    const char* target;
    int status;
  };
  // Missing, empty, duplicated, extra or misnamed parameters get 400; well-formed values that
  // match nothing get 404. The order of parameters counts too: order/sku with scancode first is
  // 400, and buyer/discount with card first is 404 only when type is present. An empty photo id is
  // the exception that gets 404 rather than 400.
  const TCase cases[] = {
      {"sku?scancode=", 400},
      {"sku", 400},
      {"sku?scancode=2109800015585&x=1", 400},
      {"sku?code=2109800015585", 400},
      {"sku?scancode=%202109800015585", 404},  // a leading blank
      {"sku?scancode=2109800015585+", 404},    // a trailing blank
      {"sku?scancode=02109800015585", 404},
      {"sku?scancode=210980001558", 404},
      {"order/sku?scancode=2109800015585&filename=675", 400},
      {"order/sku?filename=675", 400},
      {"order/sku?filename=675&scancode=", 400},
      {"order/sku?filename=675&scancode=1", 404},
      {"sku/photo", 400},
      {"sku/photo?id=I2109800015585", 400},
      {"sku/photo?photo=", 404},
      {"sku/photo?photo=I2103201591693", 404},  // a good without a photo
      {"buyer/card?card=", 400},
      {"buyer/card?card=2701200002028&card=2701200002028", 400},
      {"buyer/card?card=27012000020280", 404},  // one digit longer
      {"buyer/phone?phone=", 400},
      {"buyer/phone?card=2701200002028", 400},
      {"buyer/phone?phone=90322233440", 404},
      {"buyers?fio=", 400},
      {"buyers", 400},
      {"buyers?fio=a&fio=b", 400},
      {"buyer/discount?card=2701200002028", 400},
      {"buyer/discount?type=&card=2701200002028", 400},
      {"buyer/discount?card=&type=", 400},
      {"buyer/discount?card=1&type=", 404},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    THttpAnswer answer = Get(c.target);
    EXPECT_EQ(answer.status, c.status);
    // Error answers of both kinds carry no body.
    EXPECT_EQ(answer.body, "");
  }
}

TEST_F(GoodsAndBuyers, PhotoNeedsNoHeadersAndIsTheCommittedFile) {
  // The photos are read from the source tree next to the tests directory, not from the server's
  // working directory.
  const std::filesystem::path photos = TestsDir() / "../src/assets/photos";
  for (const char* id : {"I2109800015585", "I2103203900912"}) {
    SCOPED_TRACE(id);
    const std::string file = ReadFileBytes(photos / (std::string(id) + ".jpg"));
    // An empty read means the committed file is missing, and comparing with it would prove
    // nothing.
    ASSERT_FALSE(file.empty());
    // The request is made without a header list, so the route must answer without Authentication
    // or Version.
    THttpAnswer answer = server_.Request("GET", std::string("/api/v1/sku/photo?photo=") + id);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(file.size()));
    // EXPECT_TRUE keeps gtest from printing two whole JPEG files when they differ.
    EXPECT_TRUE(answer.body == file) << "the photo differs from the committed file";
  }
}

TEST_F(GoodsAndBuyers, BuyerByCardAndByPhone) {
  THttpAnswer byCard = Get("buyer/card?card=2701200002028");
  EXPECT_EQ(byCard.status, 200);
  EXPECT_EQ(byCard.Header("Content-Type"), JsonType);
  EXPECT_EQ(byCard.body, BuyerIvanov);
  THttpAnswer byPhone = Get("buyer/phone?phone=9032223344");
  EXPECT_EQ(byPhone.status, 200);
  // The phone search wraps the same buyer object in a buyers list.
  EXPECT_EQ(byPhone.body, R"({"buyers":[)" + BuyerIvanov + "]}");
}

TEST_F(GoodsAndBuyers, BuyersByNamePrefix) {
  // The three cards whose names start with "ив", in the order the server answers them.
  const std::vector<std::string> iv = {"2701200002028", "2701200011992", "2701200008846"};
  struct TCase {
    const char* name;
    const char* fio;  // percent-encoded as the client sends it
    std::vector<std::string> want;
  };
  // The lower- and upper-case keys must give the same cards. A 16-character key that differs from
  // the name only at its 16th character finds nothing, so the comparison does not stop after 15
  // characters.
  const TCase cases[] = {
      {"lower case", "%D0%B8%D0%B2", iv},                           // "ив"
      {"upper case", "%D0%98%D0%92", iv},                           // "ИВ"
      {"15 characters", "%D0%9B%D0%B5%D0%B1%D0%B5%D0%B4%D0%B5%D0%B2%D0%B0+%D0%9D%D0%B0%D1%82%D0%B0%D0%BB%D1%8C",
       {"2701200009911"}},  // "Лебедева Наталь"
      {"16 characters",
       "%D0%9B%D0%B5%D0%B1%D0%B5%D0%B4%D0%B5%D0%B2%D0%B0+%D0%9D%D0%B0%D1%82%D0%B0%D0%BB%D1%8C%D1%8F",
       {"2701200009911"}},  // "Лебедева Наталья"
      {"differs after the 15th character",
       "%D0%9B%D0%B5%D0%B1%D0%B5%D0%B4%D0%B5%D0%B2%D0%B0+%D0%9D%D0%B0%D1%82%D0%B0%D0%BB%D1%8C%D0%B8",
       {}},  // "Лебедева Натальи"
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THttpAnswer answer = Get(std::string("buyers?fio=") + c.fio);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Cards(answer.body), c.want);
  }
  // Compares the raw body because Cards also returns an empty vector for an empty list; this pins
  // the exact empty answer.
  EXPECT_EQ(Get("buyers?fio=%D0%9B%D0%B5%D0%B1%D0%B5%D0%B4%D0%B5%D0%B2%D0%B0+%D0%9D%D0%B0%D1%82%D0%B0%D0%BB%D1%8C%D0%B8")
                .body,
            R"({"buyers":[]})");
  // "ив" in code page 1251 is not UTF-8: it decodes to an empty key, which every name begins with.
  EXPECT_EQ(Cards(Get("buyers?fio=%E8%E2").body).size(), 10u);
}

TEST_F(GoodsAndBuyers, BuyerDiscountIsZeroForEveryKnownCard) {
  // Both an empty type and type 3 must answer zero.
  for (const char* target : {"buyer/discount?card=2701200002028&type=", "buyer/discount?card=2701200000133&type=3"}) {
    SCOPED_TRACE(target);
    THttpAnswer answer = Get(target);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"vipGroupDiscount":0})");
  }
}

TEST_F(GoodsAndBuyers, DiscountInfoIsTheFixedTextOnEveryCall) {
  // One zero-filled entry of discount1; the expected list repeats it 12 times.
  const std::string e = R"({"price":"0.00","coeff":"0.00","mainScancode":"","unit":"","mainUnit":"","name":"","card":""})";
  std::string discount1;
  // The first copy gets no leading comma: i=0 adds "" + e, and i=1..11 add "," + e.
  for (int i = 0; i < 12; ++i) discount1 += (i ? "," : "") + e;
  const std::string want =
      R"({"discountMaxChar":"0","discountMinSum":"0.00","discountNewCardFrom":"","discountNewCardTo":"",)"
      R"("discountRound":"0.00","discountOrderOn":"0","bonusOn":"0","bonusF2":"0","bonusF3":"0",)"
      R"("bonusProc":"0.00","bonusMinSum":"0.00","bonusMaxDisc":"0.00","bonusOldDate":"  ","bonusOldTime":"",)"
      R"("bonusDiscBD":"0","discount1":[)" + discount1 + R"(],"autoDiscount":[],"roundDiscount":[0,0,0,0,0,0,0,0,0,0]})";
  THttpAnswer first = Get("discount/info");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Content-Type"), JsonType);
  EXPECT_EQ(first.body, want);
  // A second call must give identical bytes, so the answer holds no per-call state.
  EXPECT_EQ(Get("discount/info").body, first.body);
}

TEST_F(GoodsAndBuyers, ParallelClientsGetOnlyCorrectAnswers) {
  // Each target with the answer it gets when asked alone.
  const std::pair<const char*, int> targets[] = {
      {"sku?scancode=2109800015585", 200},     {"sku?scancode=2103203900912", 200},
      {"sku?scancode=1", 404},                 {"buyer/card?card=2701200011992", 200},
      {"buyer/phone?phone=9169990317", 200},   {"buyers?fio=%D0%B8%D0%B2", 200},
      {"buyers?fio=%D0%9B", 200},              {"buyer/discount?card=2701200000133&type=", 200},
      {"discount/info", 200},                  {"sku/photo?photo=I2103203881037", 200},
  };
  // Answers are recorded one at a time first, and each status is checked, so the parallel phase
  // compares against known-good answers.
  std::vector<std::pair<std::string, THttpAnswer>> expected;
  for (const auto& [target, status] : targets) {
    expected.emplace_back(target, Get(target));
    ASSERT_EQ(expected.back().second.status, status) << target;
  }
  // 8 clients × 5 rounds × 10 targets = 400 requests in all.
  constexpr int Clients = 8, RoundsPerClient = 5;
  std::atomic<int> wrong = 0, answered = 0;
  std::vector<std::thread> clients;
  for (int client = 0; client < Clients; ++client) {
    clients.emplace_back([&, client] {
      for (int round = 0; round < RoundsPerClient; ++round) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
          // Each client starts at a different target: client 3 begins at index 3 and wraps after
          // index 9, so different routes run at the same moment.
          const auto& [target, want] = expected[(i + client) % expected.size()];
          try {
            THttpAnswer got = Get(target);
            // Only status and body are compared; headers may vary between calls.
            if (got.status != want.status || got.body != want.body) ++wrong;
          } catch (const std::exception&) {
            // A failed exchange counts as a wrong answer instead of ending the thread.
            ++wrong;  // the exchange failed
          }
          // Counted after both outcomes, so the total shows that every request was tried.
          ++answered;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // Must equal 400 for the numbers above.
  EXPECT_EQ(answered, Clients * RoundsPerClient * static_cast<int>(expected.size()));
  EXPECT_EQ(wrong, 0);
}
