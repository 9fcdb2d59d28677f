#include "catalogue/uHTTPOrders.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <regex>
#include <thread>

#include "api/DemoUsers.h"
#include "api/RequestFrame.h"
#include "catalogue/DemoOrders.h"
#include "catalogue/DemoSku.h"
#include "discounts/DemoBuyers.h"
#include "platform/CodePage1251.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"
#include "testing/HandlerRequest.h"
#include "testing/OrderTree.h"
#include "testing/TempDir.h"

namespace {

// The clock as time() gives it to the code under test: the system's, or a fixed moment
// while FixedClock holds one (0: none).
std::atomic<time_t> FixedClock{0};

}  // namespace

// Stands in for the C library's time() in this test program, so that a test can put the
// clock where the system's never is.
extern "C" time_t time(time_t* out) noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t value = FixedClock != 0 ? FixedClock.load() : now.tv_sec;
  if (out != nullptr) *out = value;
  return value;
}

namespace {

// Two managers of the demonstration accounts (both of type 3); the first is the
// manager of order "675".
const std::string ManagerA = "grigoryev";
const std::string ManagerB = "zakharova";
const std::string FioA = "Григорьев Р.А.";  // UTF-8, as it travels

struct TAnswer {
  int status = 0;
  std::string body;  // UTF-8
};

TAnswer Call(void (*handler)(RequestFrame&), const std::string& login,
             std::vector<std::string> params, std::string body = {}) {
  RequestFrame frame(
      HandlerRequest(body.empty() ? "GET" : "POST", "order", std::move(params), std::move(body)));
  frame.Login = login;
  handler(frame);
  return {frame.Response.Status, std::string(frame.Response.Body())};
}

TAnswer Open(const std::string& login, const std::string& filename) {
  return Call(HandleOrder, login, {"filename=" + filename});
}

// The stored order of that file name as the routes answer it.
std::string Stored(const std::string& filename) {
  return OrderText(filename).value_or("<no order " + filename + ">");
}

std::string ListText() { return *OrdersListText(); }

// A save body: one line of a good the catalogue knows, or the line given.
const std::string GoodLine =
    R"({"scancode":"2103201591693","quantity":"2","price":"1308.75","realPrice":"1483.25",)"
    R"("sourcePrice":"1745.00","sum":"2617.50","discountProc":"25","discountType":"3",)"
    R"("discountSkuCard":"","discountOnOrder":"0.00","discountOnCard":"0.00",)"
    R"("vipGroupDiscount":"0.00","bonus":"0.00","bonusPerItem":"0.00","comment":"",)"
    R"("manager":{"id":"012400000049","fio":"x"},"sku":{"ignored":"1"}})";

std::string SaveBody(const std::string& filename, const std::string& sum = R"("2617.50")",
                     const std::string& lines = GoodLine) {
  return R"({"filename":")" + filename + R"(","date":"ignored","number":"1","sum":)" + sum +
         R"(,"manager":{"id":"012400000049","fio":"Григорьев Р.А."},)"
         R"("buyer":{"fio":"","card":"","phone":""},"positions":[)" + lines + "]}";
}

// Saves for the first manager; the saved file name, empty when the save was refused.
std::string Saved(const std::string& body) {
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(body);
  return SaveOrderFor(ManagerA, static_cast<const TJsonObject&>(*parsed)).saved;
}

class OrdersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadUsers(DemoUsers());
    LoadSku(DemoSku());
  }
  void SetUp() override {
    LoadOrders(DemoOrders(DemoUsers(), DemoBuyers()));
    UnlockAllOrders();
  }
};

// The demonstration orders take the managers' names from the accounts and the buyers'
// names and phones from the buyers' rows they are given.
TEST_F(OrdersTest, DemoOrdersCarryNamesOfManagersAndBuyers) {
  const std::string text = ListText();
  EXPECT_EQ(text.substr(0, text.find(R"(,"positions")")),
            R"({"orders":[{"date":"241217 17:10","number":"676","sum":"2617.50","filename":"676",)"
            R"("manager":{"id":"012400000016","fio":"Захарова Е.Н."},)"
            R"("buyer":{"fio":"Иванов Сергей Петрович","card":"2701200002028",)"
            R"("phone":"9032223344"})");
  EXPECT_NE(Stored("673").find(R"("buyer":{"fio":"","card":"","phone":""})"),
            std::string::npos);
  // The three-byte comment 07 4F AC.
  EXPECT_NE(Stored("675").find("\"comment\":\"\\u0007O\xC2\xAC\""), std::string::npos);
}

TEST(OrderFileName, ReplacesTheExtension) {
  struct TCase { const char* name; std::string filename, want; };
  const TCase cases[] = {
      {"no extension", "676", "676.ZAP"},
      {"extension replaced", "676.txt", "676.ZAP"},
      {"only the last extension", "a.b.c", "a.b.ZAP"},
      {"a point in a directory is no extension", "d.x/676", "d.x/676.ZAP"},
      {"backslash delimits too", "d.x\\676", "d.x\\676.ZAP"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrderFileName(c.filename), c.want);
  }
}

TEST_F(OrdersTest, FindOrderIndexComparesExactly) {
  EXPECT_EQ(FindOrderIndex("676"), 0);
  EXPECT_EQ(FindOrderIndex("673"), 3);
  EXPECT_EQ(FindOrderIndex("676 "), -1);
  EXPECT_EQ(FindOrderIndex("0676"), -1);
}

// Order files are looked for in the working directory only, the extension in any case.
TEST(OrderFileExists, FindsZapFilesOfAnyCaseAndNothingOutside) {
  const std::filesystem::path before = std::filesystem::current_path();
  const TTempDir temp("orders-test");
  const std::filesystem::path dir = temp.Path();
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "676.zap").put('x');
  std::ofstream(dir / "sub" / "700.ZAP").put('x');
  std::ofstream(dir / "701.ZAP").put('x');
  std::ofstream(dir / ".zap").put('x');
  std::filesystem::current_path(dir / "sub");
  const bool fromSub = OrderFileExists("../701");
  std::filesystem::current_path(dir);

  struct TCase { const char* name; std::string filename; bool want; };
  const TCase cases[] = {
      {"lower-case extension", "676", true},
      {"the empty file name", "", true},
      {"a bare extension is the empty name's", ".txt", true},
      {"extension replaced", "676.txt", true},
      {"upper-case extension", "701", true},
      {"another number", "67", false},
      {"the name is matched exactly", "6760", false},
      {"a path never names an order file", "sub/700", false},
      {"nor does a backslash", "sub\\700", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OrderFileExists(c.filename), c.want);
  }
  EXPECT_FALSE(fromSub) << "a file above the working directory was found";
  EXPECT_EQ(DeleteOrder(ManagerA, ""), "admin") << "the delete of the empty name sees .zap";
  std::filesystem::current_path(before);
}

TEST_F(OrdersTest, SecondManagerSeesHolderAndTime) {
  const TAnswer first = Open(ManagerA, "675");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body.rfind(R"({"order":{"date":"241218 14:25","number":"675")", 0), 0u);
  EXPECT_EQ(Open(ManagerA, "675").body, first.body) << "the holder opens it again";

  const TAnswer second = Open(ManagerB, "675");
  EXPECT_EQ(second.status, 200);
  const std::regex locked(R"(\{"order":\{"locked":")" + FioA +
                          R"( c \d\d:\d\d \d\d\.\d\d\.\d\d"\}\})");
  EXPECT_TRUE(std::regex_match(second.body, locked)) << second.body;
  const std::string lockedText = second.body.substr(9, second.body.size() - 10);

  // The second manager may neither save, nor delete, nor release it.
  const TAnswer save = Call(HandleSaveOrder, ManagerB, {}, SaveBody("675"));
  EXPECT_EQ(save.status, 200);
  EXPECT_EQ(save.body, second.body);
  const TAnswer remove = Call(HandleDeleteOrder, ManagerB, {"filename=675", "date="});
  EXPECT_EQ(remove.status, 200);
  EXPECT_EQ(remove.body, lockedText);
  EXPECT_EQ(Call(HandleUnlockOrder, ManagerB, {"filename=675"}).body, "{}");
  EXPECT_EQ(Open(ManagerB, "675").body, second.body) << "the holder keeps the order";
  EXPECT_NE(Stored("675").find(R"("sum":"5901.50")"), std::string::npos) << "unchanged";

  // Once the holder releases it, the other manager captures it.
  EXPECT_EQ(Call(HandleUnlockOrder, ManagerA, {"filename=675"}).body, "{}");
  EXPECT_EQ(Open(ManagerB, "675").body.rfind(R"({"order":{"date")", 0), 0u);
  EXPECT_EQ(LockedOrdersCount(), 1);
}

TEST_F(OrdersTest, OrderRoutesRejectWrongParameters) {
  struct TCase { const char* name; void (*handler)(RequestFrame&); std::vector<std::string> params; };
  const TCase bad[] = {
      {"open: no parameter", HandleOrder, {}},
      {"open: empty file name", HandleOrder, {"filename="}},
      {"open: wrong name", HandleOrder, {"file=675"}},
      {"open: name in another case", HandleOrder, {"Filename=675"}},
      {"open: two parameters", HandleOrder, {"filename=675", "x=1"}},
      {"delete: date missing", HandleDeleteOrder, {"filename=675"}},
      {"delete: swapped", HandleDeleteOrder, {"date=", "filename=675"}},
      {"unlock: none", HandleUnlockOrder, {}},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.handler, ManagerA, c.params).status, 400);
  }
  EXPECT_EQ(LockedOrdersCount(), 0);
  EXPECT_EQ(Open(ManagerA, "999").status, 404);
  EXPECT_EQ(Call(HandleUnlockOrder, ManagerA, {"filename="}).body, "{}");
}

// Two managers open the same free order at the same moment: exactly one captures it.
TEST_F(OrdersTest, OnlyOneOfTwoSimultaneousOpenersCapturesAFreeOrder) {
  for (int round = 0; round < 200; ++round) {
    UnlockAllOrders();
    std::latch start(2);
    TAnswer a, b;
    std::thread first([&] {
      start.arrive_and_wait();
      a = Open(ManagerA, "675");
    });
    std::thread second([&] {
      start.arrive_and_wait();
      b = Open(ManagerB, "675");
    });
    first.join();
    second.join();
    const bool aGotIt = a.body.rfind(R"({"order":{"date")", 0) == 0;
    const bool bGotIt = b.body.rfind(R"({"order":{"date")", 0) == 0;
    ASSERT_NE(aGotIt, bGotIt) << "round " << round << "\n" << a.body << "\n" << b.body;
    ASSERT_EQ((aGotIt ? b : a).body.rfind(R"({"order":{"locked":")", 0), 0u);
    ASSERT_EQ(LockedOrdersCount(), 1);
  }
}

TEST_F(OrdersTest, SaveStoresTextsAsTheDeviceSentThem) {
  struct TCase { const char* name; std::string sum, line, want; };
  const TCase cases[] = {
      {"decimal comma and blank", R"("2617,50 ")", GoodLine, R"("sum":"2617.50")"},
      {"a number", "2617.5", GoodLine, R"("sum":"2617.5")"},
      {"quantity between blanks", "1",
       std::regex_replace(GoodLine, std::regex(R"("quantity":"2")"), R"("quantity":" 2 ")"),
       R"("quantity":"2")"},
      {"a number in a text field keeps its point", "1",
       std::regex_replace(GoodLine, std::regex(R"("discountProc":"25")"), R"("discountProc":12.5)"),
       R"("discountProc":"12.5")"},
      {"a comma in a text field stays", "1",
       std::regex_replace(GoodLine, std::regex(R"("comment":"")"), R"("comment":"1,5")"),
       R"("comment":"1,5")"},
      {"members out of order, the first of a name counts", "1",
       R"({"manager":{"id":"7","fio":"y"},"quantity":"7","comment":"c",)" + GoodLine.substr(1),
       R"("quantity":"7","price":"1308.75")"},
      {"the same, for the line's manager", "1",
       R"({"manager":{"id":"7","fio":"y"},"quantity":"7","comment":"c",)" + GoodLine.substr(1),
       R"("comment":"c","manager":{"id":"7","fio":"y"})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = Saved(SaveBody("", c.sum, c.line));
    EXPECT_NE(Stored(saved).find(c.want), std::string::npos) << Stored(saved);
  }
}

TEST_F(OrdersTest, SaveReplacesInPlaceAndNumbersNewOrders) {
  const std::string first = Saved(SaveBody(""));
  const std::string second = Saved(SaveBody(""));
  EXPECT_EQ(std::stoi(second), std::stoi(first) + 1);
  EXPECT_EQ(FindOrderIndex(first), 4);
  EXPECT_EQ(FindOrderIndex(second), 5);
  EXPECT_EQ(LockedOrdersCount(), 0) << "new orders are not captured";

  EXPECT_EQ(Saved(SaveBody("675", R"("1.00")")), "675");
  EXPECT_EQ(FindOrderIndex("675"), 1);
  const std::string text = Stored("675");
  EXPECT_NE(text.find(R"("number":"675","sum":"1.00","filename":"675")"), std::string::npos);
  EXPECT_EQ(text.find("2101200568654"), std::string::npos) << "old lines are gone";
}

// A line whose good the catalogue does not know is stored and answered with a "sku" of
// its scan code alone; the order keeps the sum the device sent.
TEST_F(OrdersTest, UnknownGoodIsStoredAndAnsweredByItsScanCode) {
  const std::string unknown =
      std::regex_replace(GoodLine, std::regex("2103201591693"), "1111111111111");
  const std::string text = Stored(Saved(SaveBody("", R"("5235.00")", unknown + "," + GoodLine)));
  EXPECT_NE(text.find(R"("sum":"5235.00")"), std::string::npos);
  EXPECT_NE(text.find(R"("sku":{"scancode":"1111111111111","name":"")"), std::string::npos) << text;
  EXPECT_LT(text.find("1111111111111"), text.find("2103201591693")) << "lines keep their order";
}

TEST_F(OrdersTest, UnreadableSaveBodyChangesNothing) {
  const std::string before = ListText();
  struct TCase { const char* name; std::string body; int status; };
  const TCase bad[] = {
      {"not JSON", "{\"filename\":", 400},
      {"JSON but not an object", "[" + SaveBody("") + "]", 400},
      {"no filename", std::regex_replace(SaveBody(""), std::regex(R"("filename":"",)"), ""), 404},
      {"no buyer", std::regex_replace(SaveBody(""), std::regex(R"("buyer":\{[^}]*\},)"), ""), 404},
      {"positions not an array",
       std::regex_replace(SaveBody(""), std::regex(R"("positions":\[.*\]\}$)"), R"("positions":{}})"),
       404},
      {"a null where text is read", SaveBody("", "null"), 404},
      {"a line that is not an object", SaveBody("", "1", "5"), 404},
      {"a manager that is not an object",
       std::regex_replace(SaveBody(""), std::regex(R"("manager":\{[^}]*\},"buyer")"),
                          R"("manager":"x","buyer")"), 404},
      {"a line lacking a field",
       SaveBody("", "1", std::regex_replace(GoodLine, std::regex(R"("bonus":"0.00",)"), "")), 404},
      {"a null in a line",
       SaveBody("", "1", std::regex_replace(GoodLine, std::regex(R"("comment":"")"), R"("comment":null)")), 404},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(HandleSaveOrder, ManagerA, {}, c.body).status, c.status);
  }
  EXPECT_EQ(ListText(), before);
  // The failed saves used up no order number.
  EXPECT_EQ(Saved(SaveBody("")), std::to_string(FirstOrderNumber));
}

// A capture whose order is no longer in the store lets nothing be written outside it.
TEST_F(OrdersTest, SaveOfAnOrderGoneFromTheStoreWritesNothing) {
  ASSERT_TRUE(CheckOrderLock(ManagerA, "675").mayChange);
  std::vector<TOrder> rest = DemoOrders(DemoUsers(), DemoBuyers());
  rest.erase(rest.begin() + 1);
  LoadOrders(rest);
  EXPECT_THROW(Saved(SaveBody("675")), std::runtime_error);
  EXPECT_EQ(FindOrderIndex("675"), -1);
  EXPECT_EQ(ListText().find("\"675\""), std::string::npos);
}

TEST_F(OrdersTest, DeletedOrderAnswersNotFoundOrDeleted) {
  const TAnswer removed = Call(HandleDeleteOrder, ManagerA, {"filename=674", "date="});
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"locked":""})");
  EXPECT_EQ(FindOrderIndex("673"), 2) << "later orders move up";
  EXPECT_EQ(LockedOrdersCount(), 0) << "the capture goes with the order";

  EXPECT_EQ(Open(ManagerA, "674").status, 404);
  const TAnswer save = Call(HandleSaveOrder, ManagerA, {}, SaveBody("674"));
  EXPECT_EQ(save.body, R"({"order":{"locked":"deleted"}})");
  EXPECT_EQ(Call(HandleDeleteOrder, ManagerA, {"filename=674", "date="}).status, 404);
  EXPECT_EQ(FindOrderIndex("674"), -1);
}

// A capture taken while the clock stood outside 1980-2107 has a time that cannot be read.
// Whoever meets the entry next removes it and is refused, and no route reports success.
TEST_F(OrdersTest, UnreadableCaptureRefusesWithoutSuccess) {
  struct TCase { const char* name; void (*handler)(RequestFrame&); std::vector<std::string> params; std::string body; };
  const TCase cases[] = {
      {"open", HandleOrder, {"filename=675"}, ""},
      {"save", HandleSaveOrder, {}, SaveBody("675", R"("1.00")")},
      {"delete", HandleDeleteOrder, {"filename=675", "date="}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixedClock = 157766400;  // 1 January 1975
    ASSERT_EQ(Open(ManagerA, "675").status, 200);
    FixedClock = 0;
    ASSERT_EQ(LockedOrdersCount(), 1);
    EXPECT_EQ(Call(c.handler, ManagerB, c.params, c.body).status, 404);
    EXPECT_EQ(LockedOrdersCount(), 0) << "the unreadable entry is removed";
    EXPECT_NE(Stored("675").find(R"("sum":"5901.50")"), std::string::npos) << "unchanged";
  }
}

TEST_F(OrdersTest, ConsoleReleasesOneManagersOrders) {
  ASSERT_TRUE(CheckOrderLock(ManagerA, "675").mayChange);
  ASSERT_TRUE(CheckOrderLock(ManagerB, "676").mayChange);
  ASSERT_TRUE(CheckOrderLock(ManagerA, "673").mayChange);
  EXPECT_EQ(UnlockUserOrders(ManagerA), (std::vector<std::string>{"673", "675"}));
  EXPECT_EQ(LockedOrdersCount(), 1);
  EXPECT_TRUE(CheckOrderLock(ManagerB, "675").mayChange);
  EXPECT_FALSE(CheckOrderLock(ManagerA, "676").mayChange);
  UnlockAllOrders();
  EXPECT_EQ(LockedOrdersCount(), 0);
}

// The list as it was made before the texts were kept: one tree of every stored order,
// generated whole.
std::string ListFromTrees(const std::vector<std::string>& filenames) {
  TJsonObject answer;
  auto orders = std::make_unique<TJSONTable>();
  for (const std::string& filename : filenames) {
    const std::optional<TOrder> order = FindOrder(filename);
    if (!order) throw std::runtime_error("no order " + filename);
    orders->Add(OrderTree(*order));
  }
  answer.Add(u"orders", std::move(orders));
  return TJsonCodec::Generate(&answer);
}

// Random saves (new and replacing, of known and unknown goods, in several forms),
// deletions and failed saves: after each, the kept list is the one generated from trees,
// byte for byte, and the list route answers exactly it.
TEST_F(OrdersTest, ListEqualsTheListFromTreesAfterRandomChanges) {
  const std::string lines[] = {
      GoodLine,
      std::regex_replace(GoodLine, std::regex("2103201591693"), "2109800015585"),
      std::regex_replace(GoodLine, std::regex("2103201591693"), "1111111111111"),
      std::regex_replace(GoodLine, std::regex(R"("comment":"")"), R"("comment":"Тест \"1,5\"")"),
  };
  std::vector<std::string> filenames = {"676", "675", "674", "673"};
  std::mt19937 random(18);
  for (int step = 0; step < 300; ++step) {
    const std::size_t pick = random() % 4;
    std::string body;
    for (std::size_t i = random() % 4; i-- > 0;) body += (body.empty() ? "" : ",") + lines[random() % 4];
    const std::string sum = random() % 2 ? R"("12,5")" : "7";
    const std::string target = filenames.empty() ? "" : filenames[random() % filenames.size()];
    if (pick == 0 && !target.empty()) {
      ASSERT_EQ(DeleteOrder(ManagerA, target), "");
      filenames.erase(std::find(filenames.begin(), filenames.end(), target));
    } else if (pick == 1 && !target.empty()) {
      ASSERT_EQ(Saved(SaveBody(target, sum, body)), target);
    } else if (pick == 2) {
      EXPECT_THROW(Saved(SaveBody("", "null", body)), std::runtime_error);
    } else {
      filenames.push_back(Saved(SaveBody("", sum, body)));
    }
    ASSERT_EQ(ListText(), ListFromTrees(filenames)) << "step " << step;
  }
  const TAnswer answer = Call(HandleOrders, ManagerA, {});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, ListFromTrees(filenames));
}

// A book big enough to have its texts made by several threads at start-up: every order
// gets its own text, in store order.
TEST_F(OrdersTest, BigBookLoadsWithTheTextOfEveryOrder) {
  const std::vector<TOrder> demo = DemoOrders(DemoUsers(), DemoBuyers());
  std::vector<TOrder> book;
  std::vector<std::string> filenames;
  for (int i = 0; i < 5001; ++i) {
    TOrder& order = book.emplace_back(demo[i % demo.size()]);
    order.filename = order.number = std::to_string(1000 + i);
    filenames.push_back(order.filename);
  }
  LoadOrders(book);
  EXPECT_EQ(ListText(), ListFromTrees(filenames));
}

// Lists between two changes share one text, which stays as it was for whoever holds it.
TEST_F(OrdersTest, ListsShareOneTextUntilTheNextChange) {
  const std::shared_ptr<const std::string> first = OrdersListText();
  EXPECT_EQ(OrdersListText(), first);
  const std::string before = *first;
  Saved(SaveBody(""));
  const std::shared_ptr<const std::string> second = OrdersListText();
  EXPECT_NE(second, first);
  EXPECT_EQ(*first, before) << "a held list never changes";
  EXPECT_EQ(OrdersListText(), second);
}

// A good replaced in the catalogue reaches the orders that name it once the store is told;
// orders without it keep their texts.
TEST_F(OrdersTest, ReplacedGoodReachesTheListWhenTheStoreIsTold) {
  std::vector<TSku> goods = DemoSku();
  const auto good = std::find_if(goods.begin(), goods.end(),
                                 [](const TSku& sku) { return sku.scancode == "2103201591693"; });
  ASSERT_NE(good, goods.end());
  good->name = "Replaced";
  const std::string withGood = Saved(SaveBody(""));
  const std::string other = Stored("674");
  ASSERT_EQ(other.find("2103201591693"), std::string::npos) << "a fixture order without the good";

  LoadSku(goods);
  EXPECT_EQ(Stored(withGood).find(R"("name":"Replaced")"), std::string::npos) << "not yet told";
  RefreshOrderTexts({"2103201591693", "1111111111111"});
  EXPECT_NE(Stored(withGood).find(R"("name":"Replaced")"), std::string::npos);
  EXPECT_EQ(Stored("674"), other);
  EXPECT_EQ(ListText(), ListFromTrees({"676", "675", "674", "673", withGood}));
  LoadSku(DemoSku());
  RefreshOrderTexts({"2103201591693"});
  EXPECT_EQ(Stored(withGood).find(R"("name":"Replaced")"), std::string::npos);
}

// Saves, deletions and lists at once (a ThreadSanitizer run covers it): every list is
// whole, and at the end the list is the one generated from trees.
TEST_F(OrdersTest, SavesDeletionsAndListsRunAtOnce) {
  constexpr int Rounds = 150;
  std::atomic<bool> saving{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < Rounds; ++i) {
        const std::string saved = Saved(SaveBody(""));
        Saved(SaveBody(saved, R"("3")"));
        if (i % 2 == 0) DeleteOrder(ManagerA, saved);
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (saving) {
        const std::shared_ptr<const std::string> list = OrdersListText();
        ASSERT_EQ(list->rfind(R"({"orders":[{"date")", 0), 0u);
        ASSERT_EQ(list->substr(list->size() - 3), "}]}");
      }
    });
  threads[0].join();
  threads[1].join();
  saving = false;
  threads[2].join();
  threads[3].join();
  const std::unique_ptr<TJsonBase> list = TJsonCodec::Parse(ListText());
  ASSERT_NE(list, nullptr);
  const TJsonBase& orders = *static_cast<const TJsonObject&>(*list).Find(u"orders");
  std::vector<std::string> filenames;
  for (int i = 0; i < orders.Count(); ++i)
    filenames.push_back(static_cast<const TJsonObject*>(orders.Child(i))->MemberText(u"filename"));
  EXPECT_EQ(filenames.size(), 4u + Rounds);
  EXPECT_EQ(ListText(), ListFromTrees(filenames));
}

TEST(LockTimeText, FormatsHourMinuteAndDate) {
  // 18 December 2024, 14:25:06.
  const std::uint32_t date = (18u | 12u << 5 | 44u << 9) << 16 | (3u | 25u << 5 | 14u << 11);
  EXPECT_EQ(LockTimeText(date), " c 14:25 18.12.24");
  EXPECT_THROW(LockTimeText(0), std::runtime_error) << "day 0 is no date";
}

}  // namespace
