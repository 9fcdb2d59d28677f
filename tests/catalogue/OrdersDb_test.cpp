#include "catalogue/OrdersDb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/DemoUsers.h"
#include "api/RequestFrame.h"
#include "catalogue/DemoOrders.h"
#include "catalogue/DemoSku.h"
#include "catalogue/uHTTPOrders.h"
#include "discounts/DemoBuyers.h"
#include "support/Database.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"
#include "testing/HandlerRequest.h"
#include "testing/TempDir.h"

namespace {

const std::string Manager = "grigoryev";  // a demonstration manager of type 3

// Every field of an order, its lines included, in one text.
std::string Fields(const TOrder& o) {
  std::string text = o.date + '|' + o.number + '|' + o.sum + '|' + o.filename + '|' +
                     o.manager.id + '|' + o.manager.fio + '|' + o.buyer.fio + '|' +
                     o.buyer.card + '|' + o.buyer.phone + '|' + o.buyer.email;
  for (const TPosition& p : o.positions)
    text += "\n" + p.scancode + '|' + p.quantity + '|' + p.price + '|' + p.realPrice + '|' +
            p.sourcePrice + '|' + p.sum + '|' + p.discountProc + '|' + p.discountType + '|' +
            p.discountSkuCard + '|' + p.discountOnOrder + '|' + p.discountOnCard + '|' +
            p.vipGroupDiscount + '|' + p.bonus + '|' + p.bonusPerItem + '|' + p.comment + '|' +
            p.manager.id + '|' + p.manager.fio;
  return text;
}

std::string Fields(const std::vector<TOrder>& orders) {
  std::string text;
  for (const TOrder& o : orders) text += Fields(o) + "\n--\n";
  return text;
}

std::string SaveBody(const std::string& filename) {
  std::string line =
      R"({"scancode":"2103201591693","quantity":"2","price":"1308.75","realPrice":"1483.25",)"
      R"("sourcePrice":"1745.00","sum":"2617.50","discountProc":"25","discountType":"3",)"
      R"("discountSkuCard":"","discountOnOrder":"0.00","discountOnCard":"0.00",)"
      R"("vipGroupDiscount":"0.00","bonus":"0.00","bonusPerItem":"0.00","comment":"c",)"
      R"("manager":{"id":"012400000049","fio":"x"}})";
  return R"({"filename":")" + filename + R"(","sum":"5235.00",)"
         R"("manager":{"id":"012400000049","fio":"Григорьев Р.А."},)"
         R"("buyer":{"fio":"","card":"","phone":""},"positions":[)" + line + "," + line + "]}";
}

// The order store on a database in a folder of its own, loaded as start-up loads it.
class OrdersDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadUsers(DemoUsers());
    LoadSku(DemoSku());
  }

  void SetUp() override {
    database_.Open(folder_.File("test.db"));
    {
      TTransaction transaction(database_);
      MigrateSchema(transaction, {OrdersSchema(), OrdersArchiveSchema()});
      WriteOrders(transaction, DemoOrders(DemoUsers(), DemoBuyers()), FirstOrderNumber);
      transaction.Commit();
    }
    Restart();
  }

  void TearDown() override {
    LoadOrders({});
    database_.Close();
  }

  // Loads the store afresh from the database, as the next start does.
  void Restart() {
    std::vector<TOrder> orders;
    int nextOrderNumber;
    {
      TTransaction transaction(database_);  // no other lock is taken while it runs
      orders = ReadOrders(transaction);
      nextOrderNumber = ReadNextOrderNumber(transaction);
    }
    LoadOrders(std::move(orders), nextOrderNumber, &ordersDb_);
    UnlockAllOrders();
  }

  std::vector<TOrder> Stored() {
    TTransaction transaction(database_);
    return ReadOrders(transaction);
  }

  static std::string StoreText() { return *OrdersListText(); }

  static TSaveResult Save(const std::string& filename) {
    const std::unique_ptr<TJsonBase> body = TJsonCodec::Parse(SaveBody(filename));
    return SaveOrderFor(Manager, static_cast<const TJsonObject&>(*body));
  }

  // Makes every later write of table fail inside its transaction, as a full disk would
  // (only the latest such break holds).
  void BreakWrites(const std::string& table, const std::string& event) {
    TTransaction transaction(database_);
    transaction.Execute("DROP TRIGGER IF EXISTS broken; CREATE TRIGGER broken BEFORE " + event + " ON " + table +
                        " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    transaction.Commit();
  }

  TTempDir folder_{"mp-ordersdb-test"};
  TDatabase database_;
  TOrdersDb ordersDb_{database_};
};

// Every byte value of code page 1251 and the store order survive the round trip.
TEST_F(OrdersDbTest, OrdersComeBackByteForByte) {
  std::vector<TOrder> orders = DemoOrders(DemoUsers(), DemoBuyers());
  TOrder& odd = orders.emplace_back(orders[1]);
  odd.filename = odd.number = "a\\b \"c\"";
  for (int c = 0; c < 256; ++c) odd.positions[0].comment += static_cast<char>(c);
  odd.positions.emplace_back();  // a line of empty texts
  TTransaction transaction(database_);
  transaction.Execute("DELETE FROM orders");
  WriteOrders(transaction, orders, 1234);
  EXPECT_EQ(Fields(ReadOrders(transaction)), Fields(orders));
  EXPECT_EQ(ReadNextOrderNumber(transaction), 1234);
}

// New orders, replacements and deletions through the store reach the database in the
// same order, and a restart answers exactly what the store answered before it.
TEST_F(OrdersDbTest, ChangesSurviveARestart) {
  EXPECT_EQ(Save("").saved, "677");
  EXPECT_EQ(Save("").saved, "678");
  EXPECT_NE(Save("675").order, nullptr);  // replaced in place, second in the store
  EXPECT_EQ(DeleteOrder(Manager, "676"), "");
  EXPECT_EQ(DeleteOrder(Manager, "677"), "");
  const std::string before = StoreText();
  Restart();
  EXPECT_EQ(StoreText(), before);
  EXPECT_EQ(Save("").saved, "679");  // the numbering goes on
  ASSERT_EQ(Stored().size(), 5u);
  EXPECT_EQ(Stored()[0].filename, "675");
  EXPECT_EQ(Stored()[0].positions.size(), 2u);
  EXPECT_EQ(Stored()[4].filename, "679");
}

// A change the database refuses (here partway through its transaction) throws, leaves the
// store, the numbering and the database as they were, and the answer is 500.
TEST_F(OrdersDbTest, FailedCommitChangesNothing) {
  const std::vector<TOrder> storedBefore = Stored();
  const std::string before = StoreText();
  BreakWrites("order_positions", "INSERT");
  EXPECT_THROW(Save(""), TDatabaseError);
  EXPECT_THROW(Save("675"), TDatabaseError);
  EXPECT_EQ(StoreText(), before);
  EXPECT_EQ(Fields(Stored()), Fields(storedBefore));

  RequestFrame frame(HandlerRequest("POST", "order", {}, SaveBody("")));
  frame.Login = Manager;
  HandleSaveOrder(frame);
  EXPECT_EQ(frame.Response.Status, 500);
  EXPECT_NE(frame.Response.Content.find("\"error\""), std::string::npos);

  BreakWrites("orders", "DELETE");
  EXPECT_THROW(DeleteOrder(Manager, "674"), TDatabaseError);
  RequestFrame deletion(HandlerRequest("POST", "order/delete", {"filename=673", "date="}));
  deletion.Login = Manager;
  HandleDeleteOrder(deletion);
  EXPECT_EQ(deletion.Response.Status, 500);
  EXPECT_EQ(StoreText(), before);

  {
    TTransaction transaction(database_);
    transaction.Execute("DROP TRIGGER broken");
    transaction.Commit();
  }
  EXPECT_EQ(Save("").saved, "677");  // no number was used up by the failures
}

// Orders older than the days given that nobody holds leave the list and the orders table
// for the archive, lines and all, in one commit; held and recent orders stay, and a
// failed commit moves nothing.
TEST_F(OrdersDbTest, OldOrdersNobodyHoldsMoveToTheArchive) {
  EXPECT_EQ(Save("").saved, "677");  // dated now; the demonstration orders are of 2024
  ASSERT_TRUE(CheckOrderLock(Manager, "675").mayChange);
  const std::string unchanged = StoreText();
  BreakWrites("archived_order_positions", "INSERT");
  EXPECT_THROW(ArchiveOrdersOlderThan(90), TDatabaseError);
  EXPECT_EQ(StoreText(), unchanged);
  BreakWrites("archived_orders", "DELETE");  // replaces the break above; never fires

  EXPECT_EQ(ArchiveOrdersOlderThan(90), 3);
  EXPECT_EQ(FindOrderIndex("675"), 0) << "held";
  EXPECT_EQ(FindOrderIndex("677"), 1) << "recent";
  const std::string after = StoreText();
  EXPECT_EQ(after.find(R"("filename":"676")"), std::string::npos);
  Restart();
  EXPECT_EQ(StoreText(), after);
  EXPECT_EQ(Stored().size(), 2u);

  TTransaction transaction(database_);
  TStatement archived = transaction.Prepare(
      "SELECT filename, (SELECT count(*) FROM archived_order_positions WHERE orderId = id) "
      "FROM archived_orders ORDER BY id");
  std::vector<std::string> rows;
  while (archived.Step()) rows.push_back(archived.Text(0) + ":" + std::to_string(archived.Integer(1)));
  EXPECT_EQ(rows, (std::vector<std::string>{"676:1", "674:3", "673:2"}));
}

}  // namespace
