// Saved orders, their capture by managers and the console's lock commands, through the
// real server.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/ServerProcess.h"
#include "support/uJsonValue.h"
#include "testing/TestData.h"

namespace {

// Two demonstration managers of type 3; the first is the manager of order "675".
const std::string ManagerA = "grigoryev";
const std::string ManagerB = "zakharova";
const std::string FioA = "Григорьев Р.А.";

// A save body of one line of a known good.
std::string SaveBody(const std::string& filename, const std::string& sum = R"("1308.75")") {
  // The sum is spliced in as raw JSON, so callers pass a literal with its quotes, such as
  // R"("1308,75 ")", or a bare token such as null. An empty filename asks for a new order, as the
  // numbering test shows.
  return R"({"filename":")" + filename + R"(","sum":)" + sum +
         R"(,"manager":{"id":"012400000049","fio":"Григорьев Р.А."},)"
         R"("buyer":{"fio":"","card":"","phone":""},"positions":[)"
         R"({"scancode":"2103201591693","quantity":"1","price":"1308.75","realPrice":"1483.25",)"
         R"("sourcePrice":"1745.00","sum":"1308.75","discountProc":"25","discountType":"3",)"
         R"("discountSkuCard":"","discountOnOrder":"0.00","discountOnCard":"0.00",)"
         R"("vipGroupDiscount":"0.00","bonus":"0.00","bonusPerItem":"0.00","comment":"",)"
         R"("manager":{"id":"012400000049","fio":"Григорьев Р.А."}}]})";
}

// The whole body a second manager gets for an order that the first manager holds: the holder's
// full name, " c ", the time as HH:MM and the date as DD.MM.YY. Because regex_match must cover the
// full body, any extra member fails the check.
const std::regex LockedByA(R"(\{"order":\{"locked":")" + FioA +
                           R"( c \d\d:\d\d \d\d\.\d\d\.\d\d"\}\})");

// Each test gets a freshly started server with both managers logged in. Tests that stop the server
// themselves leave it not running, and TearDown then skips the halt.
class OrderEditing : public testing::Test {
 protected:
  void SetUp() override { Start(); }

  // Starts the server and waits until its console is ready for commands.
  void Start() {
    ASSERT_TRUE(server_.StartAndWait());
    // Login and console commands follow at once, so the helper first waits for the server to print
    // its ready line.
    ASSERT_TRUE(server_.WaitForOutput(ServerProcess::ReadyLine));
    tokenA_ = server_.Login(ManagerA);
    tokenB_ = server_.Login(ManagerB);
  }

  void TearDown() override {
    // A server already stopped by the test, through exit, SIGTERM or halt, has no console to take
    // another halt.
    if (!server_.Running()) return;
    server_.Send("halt");
    EXPECT_EQ(server_.WaitExit(), 0);
  }

  THttpAnswer Open(const std::string& token, const std::string& filename) {
    return server_.Get(token, "order?filename=" + filename);
  }

  // Types a console command and returns the console lines it printed, up to and including
  // the first line that contains last.
  std::vector<std::string> Command(const std::string& line, const std::string& last) {
    // Only output printed after this point counts. An earlier count line such as "Захвачено
    // заказов: 1" therefore cannot satisfy the wait or show up in the result.
    const std::size_t from = server_.OutputSize();
    server_.Send(line);
    EXPECT_TRUE(server_.WaitForOutput(last, std::chrono::seconds(10), from)) << line;
    std::vector<std::string> lines;
    const std::string output = server_.Output().substr(from);
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string text = output.substr(start, end - start);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      // The prompt is stripped but nothing more. A printed " >  676.zap" becomes " 676.zap",
      // keeping its own leading space, which the lzf check relies on.
      if (text.rfind(" > ", 0) == 0) text.erase(0, 3);  // the prompt
      if (!text.empty()) lines.push_back(text);
      // The loop stops at the first line that holds last, so anything printed later is dropped.
      // The line with last is normally the final element.
      if (text.find(last) != std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  // True when the log holds a line that ends with message (after its date and time).
  bool Logged(const std::string& message) {
    const std::vector<std::string> lines = server_.LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      // The size check keeps the index of the preceding character valid. That character must be a
      // space, so message has to be the line's whole tail and cannot be the end of a longer word
      // or number.
      return line.size() > message.size() &&
             line.compare(line.size() - message.size(), message.size(), message) == 0 &&
             line[line.size() - message.size() - 1] == ' ';
    });
  }

  ServerProcess server_;
  std::string tokenA_, tokenB_;
};

}  // namespace

TEST_F(OrderEditing, OrdersRightAfterStartAreTheDemoOrders) {
  const THttpAnswer answer = server_.Get(tokenA_, "orders");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=UTF-8");
  // Nothing has been saved yet, so the list must equal the golden demo list byte for byte.
  EXPECT_EQ(answer.body, Golden("orders.json"));
  EXPECT_EQ(server_.Get(tokenA_, "orders?anything=1").body, answer.body) << "parameters are ignored";
}

TEST_F(OrderEditing, SecondManagerIsToldWhoHoldsTheOrder) {
  const THttpAnswer opened = Open(tokenA_, "675");
  EXPECT_EQ(opened.status, 200);
  // rfind with position 0 checks for a prefix: the opened order's JSON begins with its date and
  // number.
  EXPECT_EQ(opened.body.rfind(R"({"order":{"date":"241218 14:25","number":"675")", 0), 0u);

  // A refusal is still status 200; the lock is reported in the body, not by an error code.
  const THttpAnswer refused = Open(tokenB_, "675");
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(std::regex_match(refused.body, LockedByA)) << refused.body;

  const THttpAnswer save = server_.Post(tokenB_, "order", SaveBody("675"));
  EXPECT_EQ(save.status, 200);
  EXPECT_EQ(save.body, refused.body);
  EXPECT_TRUE(Logged("Заказ 675 невозможно сохранить. Был отменен захват " + ManagerB));

  const THttpAnswer remove = server_.Post(tokenB_, "order/delete?filename=675&date=");
  EXPECT_EQ(remove.status, 200);
  // substr(9, size - 10) strips the leading {"order": (nine characters) and the closing brace. The
  // delete answer is then the bare {"locked":"..."} object.
  EXPECT_EQ(remove.body, refused.body.substr(9, refused.body.size() - 10));

  // An unlock from a manager who does not hold the order answers {} but releases nothing, as the
  // next two opens show.
  const THttpAnswer unlock = server_.Post(tokenB_, "order/unlock?filename=675");
  EXPECT_EQ(unlock.status, 200);
  EXPECT_EQ(unlock.body, "{}");
  EXPECT_EQ(Open(tokenB_, "675").body, refused.body) << "the holder keeps the order";
  EXPECT_EQ(Open(tokenA_, "675").body, opened.body) << "and opens it again";

  // ll prints one line per capture and then the count line, so a single capture gives exactly two
  // lines.
  const std::vector<std::string> listed = Command("ll", "Захвачено заказов: ");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(std::regex_search(listed[0], std::regex(R"( 675 c \d\d:\d\d \d\d\.\d\d\.\d\d )" +
                                                      ManagerA + "$")))
      << listed[0];
  EXPECT_NE(listed[1].find("Захвачено заказов: 1"), std::string::npos);
}

TEST_F(OrderEditing, SavingNewOrdersNumbersThemFrom677) {
  // Each save with an empty filename takes the next number: 677 first, then 678.
  for (const std::string number : {"677", "678"}) {
    SCOPED_TRACE(number);
    const THttpAnswer saved = server_.Post(tokenA_, "order", SaveBody(""));
    EXPECT_EQ(saved.status, 200);
    EXPECT_NE(saved.body.find(R"("number":")" + number + R"(","sum":"1308.75","filename":")" +
                              number + "\""),
              std::string::npos)
        << saved.body;
    EXPECT_TRUE(Logged("Новый заказ " + number + " " + ManagerA));
  }
  // cl prints only the count line. A count of 0 here shows that saving a new order does not
  // capture it.
  EXPECT_NE(Command("cl", "Захвачено заказов: ")[0].find("Захвачено заказов: 0"),
            std::string::npos)
      << "new orders are not captured";
  const std::string orders = server_.Get(tokenB_, "orders").body;
  // The order list places 677 before 678.
  EXPECT_LT(orders.find(R"("filename":"677")"), orders.find(R"("filename":"678")"));
  EXPECT_EQ(Open(tokenB_, "678").body.rfind(R"({"order":{"date")", 0), 0u);
}

// The store keeps code page 1251; the save still succeeds, and the log says how many
// characters it had to replace.
TEST_F(OrderEditing, TextOutsideTheCodePageIsStoredAsQuestionMarksAndCounted) {
  std::string body = SaveBody("");
  const std::string buyer = R"("buyer":{"fio":"")";
  body.replace(body.find(buyer), buyer.size(), R"("buyer":{"fio":"Zoë ñ 日本 😀")");
  const THttpAnswer saved = server_.Post(tokenA_, "order", body);
  EXPECT_EQ(saved.status, 200);
  EXPECT_NE(saved.body.find(R"("buyer":{"fio":"Zo? ? ?? ?")"), std::string::npos) << saved.body;
  EXPECT_TRUE(Logged("Новый заказ 677 " + ManagerA +
                     " (символов, которых нет в кодовой странице 1251, заменено на \"?\": 5)"));
}

TEST_F(OrderEditing, SavingAnOpenedOrderKeepsItsCapture) {
  // The order object as opened, sent back unchanged, is stored unchanged but for its date.
  const THttpAnswer opened = Open(tokenA_, "675");
  ASSERT_EQ(opened.status, 200);
  const THttpAnswer resaved =
      server_.Post(tokenA_, "order", opened.body.substr(9, opened.body.size() - 10));
  EXPECT_EQ(resaved.status, 200);
  // Saving restamps the date, which has the form "241218 14:25". Both dates are masked so that
  // only the rest is compared.
  const std::regex date(R"("date":"\d{6} \d\d:\d\d")");
  EXPECT_EQ(std::regex_replace(resaved.body, date, "date"),
            std::regex_replace(opened.body, date, "date"));

  // A sum written with a comma and a trailing space is stored as "1308.75".
  const THttpAnswer saved = server_.Post(tokenA_, "order", SaveBody("675", R"("1308,75 ")"));
  EXPECT_EQ(saved.status, 200);
  EXPECT_NE(saved.body.find(R"("number":"675","sum":"1308.75","filename":"675")"),
            std::string::npos)
      << saved.body;
  EXPECT_TRUE(Logged("Изменен заказ 675 " + ManagerA));
  // After saving, the saver still holds the order, and the other manager still gets the lock
  // answer.
  EXPECT_TRUE(std::regex_match(Open(tokenB_, "675").body, LockedByA));

  // A free order is captured by saving it, too.
  EXPECT_EQ(server_.Post(tokenA_, "order", SaveBody("676")).status, 200);
  // A find result of 0 means the answer starts with the lock object, so saving the free order 676
  // captured it.
  EXPECT_EQ(Open(tokenB_, "676").body.find(R"({"order":{"locked":")"), 0u);
}

TEST_F(OrderEditing, DeletedOrderIsGoneUnlessItsFileExists) {
  const THttpAnswer removed = server_.Post(tokenA_, "order/delete?filename=676&date=");
  EXPECT_EQ(removed.status, 200);
  // An empty locked value is the success answer of a delete.
  EXPECT_EQ(removed.body, R"({"locked":""})");
  EXPECT_TRUE(Logged("Удален заказ 676 " + ManagerA));

  // Once deleted, the order cannot be opened (404). A save answers locked "deleted", a second
  // delete gets 404, and an unlock still answers {}.
  EXPECT_EQ(Open(tokenA_, "676").status, 404);
  EXPECT_EQ(server_.Post(tokenA_, "order", SaveBody("676")).body, R"({"order":{"locked":"deleted"}})");
  EXPECT_EQ(server_.Post(tokenA_, "order/delete?filename=676&date=").status, 404);
  EXPECT_EQ(server_.Post(tokenA_, "order/unlock?filename=676").body, "{}");

  // An order file of that name, its extension in any letter case, makes it the
  // administrator's; a path never names one.
  std::ofstream(server_.Dir() + "/676.zap") << "x";
  EXPECT_EQ(Open(tokenA_, "676").status, 404);
  EXPECT_EQ(server_.Post(tokenA_, "order", SaveBody("676")).body, R"({"order":{"locked":"admin"}})");
  const THttpAnswer admin = server_.Post(tokenA_, "order/delete?filename=676&date=");
  EXPECT_EQ(admin.status, 200);
  EXPECT_EQ(admin.body, R"({"locked":"admin"})");
  // %2F encodes "/", so the filename arrives as "./676". Even though it points at the same file,
  // it is refused with 404.
  EXPECT_EQ(server_.Post(tokenA_, "order/delete?filename=." + std::string("%2F") + "676&date=").status, 404);
  // lzf lists the order files and then a total line; the first line is that file's name.
  EXPECT_EQ(Command("lzf", "Всего файлов: ").front(), " 676.zap");
}

TEST_F(OrderEditing, UnreadableBodiesChangeNothing) {
  const std::string before = server_.Get(tokenA_, "orders").body;
  struct TCase { const char* name; std::string body; int status; };
  // Bodies that do not parse, or that are not an object, get 400. Well-formed objects of the wrong
  // shape get 404. Each case answers with an empty body.
  const TCase bad[] = {
      {"not JSON", "{\"filename\":\"\",", 400},
      {"JSON but not an object", "[" + SaveBody("") + "]", 400},
      {"no buyer",
       std::regex_replace(SaveBody(""), std::regex(R"("buyer":\{[^}]*\},)"), ""), 404},
      {"positions not an array",
       std::regex_replace(SaveBody(""), std::regex(R"("positions":\[.*\]\}$)"),
                          R"("positions":"none"})"),
       404},
      {"a null", SaveBody("", "null"), 404},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.name);
    const THttpAnswer answer = server_.Post(tokenA_, "order", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, "");
  }
  EXPECT_EQ(server_.Get(tokenA_, "orders").body, before);
  // None of the refused bodies used up an order number, so the next good save still gets 677.
  EXPECT_NE(server_.Post(tokenA_, "order", SaveBody("")).body.find(R"("number":"677")"),
            std::string::npos)
      << "no number was used up";
}

TEST_F(OrderEditing, ConsoleListsAndReleasesCapturedOrders) {
  ASSERT_EQ(Open(tokenA_, "675").status, 200);
  ASSERT_EQ(Open(tokenB_, "676").status, 200);
  ASSERT_EQ(Open(tokenA_, "673").status, 200);

  // at(0) throws rather than reading past the end if the command printed nothing.
  EXPECT_NE(Command("cl", "Захвачено").at(0).find("Захвачено заказов: 3"), std::string::npos);
  const std::vector<std::string> listed = Command("list locked", "Захвачено заказов: ");
  ASSERT_EQ(listed.size(), 4u);
  // The list is newest first: 673, 676, 675, the reverse of the capture order above.
  EXPECT_NE(listed[0].find(" 673 c "), std::string::npos) << "last captured first";
  EXPECT_NE(listed[1].find(" 676 c "), std::string::npos);
  EXPECT_NE(listed[2].find(" 675 c "), std::string::npos);

  // uu releases every capture of the given login, leaving only the other manager's order 676.
  const std::vector<std::string> after = Command("uu " + ManagerA, "Захвачено заказов: ");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after[0].find(" 676 c "), std::string::npos);
  EXPECT_TRUE(std::regex_search(after[0], std::regex(" " + ManagerB + "$")));
  EXPECT_NE(after[1].find("Захвачено заказов: 1"), std::string::npos);
  // Logged needs each message as a line's whole tail, so each released order is logged on a line
  // of its own.
  for (const char* name : {"673", "675"})
    EXPECT_TRUE(Logged("Выполнена команда uu " + ManagerA + ". Освобождены заказы " + name));

  // While orders are captured, exit prints a warning that points to unlock all, and the server
  // keeps running.
  EXPECT_TRUE(std::regex_search(
      Command("exit", "Есть захваченные").at(0),
      std::regex(":\\d\\d Есть захваченные заказы\\. Выполните команду unlock all, чтобы "
                 "освободить их\\.$")));
  EXPECT_TRUE(server_.Running()) << "exit is refused while orders are captured";

  // These are a missing login, a doubled space, uu with no login and an extra word. Each is echoed
  // back after "Неверная команда".
  for (const char* wrong : {"unlock user", "unlock  user " , "uu", "unlock users x"}) {
    SCOPED_TRACE(wrong);
    EXPECT_NE(Command(wrong, "Неверная команда").at(0).find(std::string("Неверная команда ") + wrong),
              std::string::npos);
  }
  EXPECT_NE(Command("unlock user " + ManagerB, "Захвачено заказов: ").back().find("Захвачено заказов: 0"),
            std::string::npos);
  EXPECT_TRUE(Logged("Выполнена команда unlock user " + ManagerB + ". Освобождены заказы 676"));

  ASSERT_EQ(Open(tokenB_, "674").status, 200);
  // ua releases all captures, and the first line it prints is the count.
  EXPECT_NE(Command("ua", "Захвачено заказов: ").at(0).find("Захвачено заказов: 0"),
            std::string::npos);
  EXPECT_EQ(Open(tokenA_, "674").body.rfind(R"({"order":{"date")", 0), 0u);
  // Neither command waits for output. The server must still run both in turn, release the order
  // and exit with status 0, which also leaves TearDown nothing to do.
  server_.Send("unlock all");
  server_.Send("exit");
  EXPECT_EQ(server_.WaitExit(), 0);
  EXPECT_TRUE(Logged("Выполнена команда exit"));
}

// "halt", "restart" and a stop signal release what is captured; so the next start is clean.
TEST_F(OrderEditing, StoppingReleasesCapturedOrders) {
  ASSERT_EQ(Open(tokenA_, "675").status, 200);
  // SIGTERM is a clean stop: exit status 0 and a final count of 0 captured orders.
  server_.Signal(SIGTERM);
  EXPECT_EQ(server_.WaitExit(), 0);
  EXPECT_NE(server_.Output().find("Захвачено заказов: 0"), std::string::npos);

  Start();
  ASSERT_EQ(Open(tokenA_, "675").status, 200);
  // The output of the first run is still in the buffer. The search starts after it, so only the
  // count printed by halt can match.
  const std::size_t from = server_.OutputSize();
  server_.Send("halt");
  EXPECT_EQ(server_.WaitExit(), 0);
  EXPECT_NE(server_.Output().find("Захвачено заказов: 0", from), std::string::npos);
  EXPECT_TRUE(Logged("Выполнена команда halt"));
}

TEST_F(OrderEditing, LoggingOutKeepsTheCaptures) {
  ASSERT_EQ(Open(tokenA_, "675").status, 200);
  // Logging out answers {} and leaves the capture in place, as the count and the other manager's
  // lock answer show.
  EXPECT_EQ(server_.Get(tokenA_, "logout").body, "{}");
  const std::vector<std::string> count = Command("cl", "Захвачено");
  EXPECT_NE(count.back().find("Захвачено заказов: 1"), std::string::npos) << count.back();
  EXPECT_TRUE(std::regex_match(Open(tokenB_, "675").body, LockedByA));
}

// Many clients open, save, release and delete the same few orders at once. Afterwards
// every order is in the store once, and every capture names an order of the store.
TEST_F(OrderEditing, ConcurrentEditingKeepsStoreAndCapturesConsistent) {
  // The index c % 4 pairs each client's token with the matching entry of types, which is passed as
  // Post's fourth argument.
  const std::vector<std::string> tokens = {tokenA_, tokenB_, server_.Login("stepanova"), server_.Login("volkova")};
  const std::vector<std::string> types = {"3", "3", "4", "4"};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      const std::string& token = tokens[c % 4];
      for (int i = 0; i < 40; ++i) {
        // Eight clients make 40 requests each, 320 in all, over orders 673 to 676.
        const std::string filename = std::to_string(673 + (c + i) % 4);
        std::string target = "order?filename=" + filename, method = "GET", body;
        // The factor 7 means clients at the same step i choose different actions.
        switch ((c * 7 + i) % 5) {
          case 0: break;
          case 1: method = "POST"; target = "order"; body = SaveBody(filename); break;
          case 2: method = "POST"; target = "order/unlock?filename=" + filename; break;
          case 3: method = "POST"; target = "order/delete?filename=" + filename + "&date="; break;
          case 4: method = "POST"; target = "order"; body = SaveBody(""); break;
        }
        const THttpAnswer answer =
            method == "GET" ? server_.Get(token, target)
                            : server_.Post(token, target, body, types[c % 4]);
        // 404 is expected whenever another client deleted the order first. Any other status is
        // counted as unexpected.
        if (answer.status != 200 && answer.status != 404) ++unexpected;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(unexpected, 0);

  const std::unique_ptr<TJsonBase> orders = TJsonCodec::Parse(server_.Get(tokenA_, "orders").body);
  ASSERT_TRUE(orders);
  TJsonBase* list = orders->Field(u"orders");
  std::multiset<std::string> names;
  for (int i = 0; i < list->Count(); ++i)
    names.insert(static_cast<TJsonObject*>(list->Child(i))->MemberText(u"filename"));
  // A set with fewer elements than the multiset means some filename occurs twice in the store.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
      << "an order is stored twice";

  const std::vector<std::string> listed = Command("ll", "Захвачено заказов: ");
  // Every line but the last is a capture line. The order number after the leading space must name
  // exactly one stored order.
  for (std::size_t i = 0; i + 1 < listed.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(listed[i], match, std::regex(R"( (\d+) c \d)"))) << listed[i];
    EXPECT_EQ(names.count(match[1]), 1u) << "captured but not stored: " << match[1];
  }
  // The closing count must equal the number of capture lines printed above it.
  EXPECT_NE(listed.back().find("Захвачено заказов: " + std::to_string(listed.size() - 1)),
            std::string::npos);
}
