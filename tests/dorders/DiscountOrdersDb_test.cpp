#include "dorders/DiscountOrdersDb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dorders/DemoDiscountOrders.h"
#include "dorders/uHTTPDbxOrders.h"
#include "support/Database.h"
#include "support/uJsonValue.h"
#include "testing/TempDir.h"

namespace {

constexpr std::int32_t Order = 24238019;
constexpr std::int32_t Position = 24237774;  // the first position of the first order

std::string Text(const TJsonObject& document) { return TJsonCodec::Generate(&document); }

// The discount orders on a database in a folder of their own, loaded as start-up loads them.
class DiscountOrdersDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Open(folder_.File("test.db"));
    {
      TTransaction transaction(database_);
      MigrateSchema(transaction, {DiscountOrdersSchema});
      WriteDiscountOrders(transaction, *BuildDemoDiscountOrders());
      transaction.Commit();
    }
    Restart();
  }
  void TearDown() override { database_.Close(); }

  // Loads the document afresh from the database, as the next start does.
  void Restart() {
    std::unique_ptr<TJsonObject> document;
    {
      TTransaction transaction(database_);  // no other lock is taken while it runs
      document = ReadDiscountOrders(transaction);
    }
    InitDiscountOrders(std::move(document), &db_);
  }

  TTempDir folder_{"mp-dordersdb-test"};
  TDatabase database_;
  TDiscountOrdersDb db_{database_};
};

TEST_F(DiscountOrdersDbTest, DocumentComesBackAsItWasStored) {
  EXPECT_EQ(DiscountOrdersText(), Text(*BuildDemoDiscountOrders()));
}

// Marks by each action survive a restart; one taken back is gone after it too.
TEST_F(DiscountOrdersDbTest, MarksSurviveARestart) {
  MarkPosition(Order, Position, "A", TMark::Found);
  MarkPosition(Order, Position, "B", TMark::Checked);
  MarkPosition(Order, 24237700, "A", TMark::Found);
  UnmarkPosition(Order, 24237700, "A", TMark::Found, false);
  const std::unique_ptr<TJsonBase> batch =
      TJsonCodec::Parse(R"([{"order":"24238031","position":"24238210"}])");
  MarkPositions(*batch, "C");
  const std::string before = DiscountOrdersText();
  Restart();
  EXPECT_EQ(DiscountOrdersText(), before);
  EXPECT_NE(before.find(R"("found":"1","whoFound":"A","checked":"1","whoChecked":"B")"),
            std::string::npos);
  EXPECT_NE(before.find(R"("found":"1","whoFound":"C","checked":"1","whoChecked":"C")"),
            std::string::npos);
}

// A mark the database refuses throws (the executor answers "exec") and the document, as
// served and as stored, stays as it was.
TEST_F(DiscountOrdersDbTest, FailedCommitChangesNoMark) {
  MarkPosition(Order, Position, "A", TMark::Found);
  {
    TTransaction transaction(database_);
    transaction.Execute(
        "CREATE TRIGGER broken BEFORE UPDATE ON discount_positions "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    transaction.Commit();
  }
  const std::string before = DiscountOrdersText();
  // The positions the actions below aim at, as the document holds them.
  const auto positions = [] {
    return ReadPosition("24238019", "24237700") + ReadPosition("24238019", "24237774") +
           ReadPosition("24238031", "24238210");
  };
  const std::string positionsBefore = positions();
  const std::unique_ptr<TJsonBase> batch =
      TJsonCodec::Parse(R"([{"order":"24238031","position":"24238210"}])");
  const struct {
    const char* name;
    std::function<void()> action;
  } cases[] = {
      {"found", [] { MarkPosition(Order, 24237700, "A", TMark::Found); }},
      {"checked", [] { MarkPosition(Order, Position, "B", TMark::Checked); }},
      {"not-found", [] { UnmarkPosition(Order, Position, "A", TMark::Found, false); }},
      {"batch", [&] { MarkPositions(*batch, "C"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.action(), TDatabaseError);
    EXPECT_EQ(DiscountOrdersText(), before);
    EXPECT_EQ(positions(), positionsBefore);
  }
  Restart();
  EXPECT_EQ(DiscountOrdersText(), before);
}

}  // namespace
