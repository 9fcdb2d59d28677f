#include "host/DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/OrdersDb.h"
#include "platform/CodePage1251.h"
#include "support/Database.h"
#include "support/uJsonValue.h"
#include "testing/TempDir.h"

namespace {

// Every field of an account, in one text.
std::string Fields(const TUser& user) {
  return user.Login + '|' + user.NamePart1 + '|' + user.NamePart2 + '|' + user.Id + '|' +
         std::to_string(user.UserType) + '|' + user.PasswordHash;
}

// What start-up hands over: an account with a long name, two orders and a document of one
// order with one position.
TDataSets Demo() {
  TDataSets demo;
  demo.users = {MakeUser("ivanov", "Иванов Иван Иванович, старший кассир"_cp, "7", 4,
                         HashUserPassword("пароль"_cp))};
  demo.orders.resize(2);
  for (int i = 0; i < 2; ++i) demo.orders[i].filename = demo.orders[i].number = std::to_string(i + 1);
  demo.nextOrderNumber = 3;
  std::unique_ptr<TJsonBase> document = TJsonCodec::Parse(
      R"({"discountOrders":[{"address":"10","number":"1","date":"","action":"","start":"",)"
      R"("finish":"","positions":[{"address":"11","appAddress":"","mpApp":"0","mpPos":"0",)"
      R"("scancode":"","article":"","properties":"","places":"","unit":"","rest":"",)"
      R"("price":"","photo":"","discount":"","cardDiscount":"","found":"0","whoFound":"",)"
      R"("checked":"0","whoChecked":""}]}]})");
  demo.discountOrders.reset(static_cast<TJsonObject*>(document.release()));
  return demo;
}

class DataFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseDataFolder(); }
  TTempDir folder_{"mp-datafolder-test"};
  const std::string dir_ = folder_.File("data");  // created by the first start
};

// The first start creates the folder and seeds it; the next one reads what is kept.
TEST_F(DataFolderTest, NewFolderIsSeededAndReadBack) {
  const TDataSets demo = Demo();
  TKeptData first = OpenDataFolder(dir_, demo);
  ASSERT_EQ(first.users.size(), 1u);
  EXPECT_EQ(Fields(first.users[0]), Fields(demo.users[0]));
  EXPECT_EQ(first.orders.size(), 2u);
  EXPECT_EQ(first.nextOrderNumber, 3);
  EXPECT_EQ(TJsonCodec::Generate(first.discountOrders.get()),
            TJsonCodec::Generate(demo.discountOrders.get()));
  first.ordersDb.Delete("1");
  CloseDataFolder();

  const TKeptData second = OpenDataFolder(dir_, demo);
  ASSERT_EQ(second.orders.size(), 1u);
  EXPECT_EQ(second.orders[0].filename, "2");
}

// A database of the first version (orders only) keeps its orders and gains the discount
// orders and the accounts.
TEST_F(DataFolderTest, OlderDatabaseIsBroughtUpToDate) {
  std::filesystem::create_directory(dir_);
  {
    TDatabase db;
    db.Open(dir_ + "/" + DataFileName);
    TTransaction transaction(db);
    MigrateSchema(transaction, {OrdersSchema()});
    TOrder kept;
    kept.number = std::to_string(700);
    kept.filename = kept.number;
    WriteOrders(transaction, {kept}, 701);
    transaction.Commit();
  }
  const TDataSets demo = Demo();
  const TKeptData opened = OpenDataFolder(dir_, demo);
  ASSERT_EQ(opened.orders.size(), 1u);
  EXPECT_EQ(opened.orders[0].filename, "700");
  EXPECT_EQ(opened.nextOrderNumber, 701);
  EXPECT_EQ(TJsonCodec::Generate(opened.discountOrders.get()),
            TJsonCodec::Generate(demo.discountOrders.get()));
  ASSERT_EQ(opened.users.size(), 1u);
  EXPECT_EQ(Fields(opened.users[0]), Fields(demo.users[0]));
}

// A new database is built aside: what a failed first start left there is no obstacle, and
// only the finished database bears the data file's name.
TEST_F(DataFolderTest, NewDatabaseIsBuiltAsideAndRenamed) {
  std::filesystem::create_directory(dir_);
  std::ofstream(dir_ + "/" + DataFileName + ".new") << "half-built";
  const TKeptData opened = OpenDataFolder(dir_, Demo());
  EXPECT_EQ(opened.orders.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + DataFileName + ".new"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/" + DataFileName));
}

}  // namespace
