// The discount-order actions on the document, called as the executor calls them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dorders/DemoDiscountOrders.h"
#include "dorders/uHTTPDbxOrders.h"
#include "support/uJsonValue.h"

namespace {

constexpr std::int32_t Order = 24238019;
constexpr std::int32_t Position = 24237774;

// Fails the test, showing the text, when the JSON does not parse to an object; the tests then take
// ownership of it as a TJsonObject.
std::unique_ptr<TJsonObject> Document(const std::string& json) {
  std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(json);
  EXPECT_TRUE(parsed && parsed->Kind() == jsObject) << json;
  return std::unique_ptr<TJsonObject>(static_cast<TJsonObject*>(parsed.release()));
}

// No kind check here, so the bad-batch test can also pass a lone object where a list belongs.
std::unique_ptr<TJsonBase> List(const std::string& json) { return TJsonCodec::Parse(json); }

// The marks of a position answer as "found/whoFound checked/whoChecked".
std::string Marks(const std::string& answer) {
  // An answer that is no object, such as {"error":"finished"}, comes back unchanged, so a failed
  // comparison shows it as it was. An open position renders as "0/ 0/" because its empty
  // who-members leave nothing after the slashes.
  std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(answer);
  if (!parsed || parsed->Kind() != jsObject) return answer;
  const auto& position = static_cast<const TJsonObject&>(*parsed);
  return position.MemberText(u"found") + "/" + position.MemberText(u"whoFound") + " " +
         position.MemberText(u"checked") + "/" + position.MemberText(u"whoChecked");
}

// Reads the position by its text ids, as a read request carries them, and reduces it to its marks.
std::string MarksOf(const std::string& order, const std::string& position) {
  return Marks(ReadPosition(order, position));
}

class DiscountOrdersTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh demonstration document, so marks made by one test never reach
  // the next.
  void SetUp() override { InitDiscountOrders(BuildDemoDiscountOrders()); }
};

// Every operation from every state of one position: A found it, B checked it, U is
// someone else, and an administrator may take back anyone's mark.
TEST_F(DiscountOrdersTest, TransitionsOfOnePosition) {
  // The starting states are reached by real marks rather than by editing the document: Found is
  // A's found mark, and Checked adds B's checked mark on top of it.
  enum TState { Open, Found, Checked };
  enum TOperation { MarkFound, MarkChecked, NotFound, NotChecked, Batch };
  struct TCase {
    const char* name;
    TState from;
    TOperation operation;
    const char* user;
    bool admin;
    const char* want;
  };
  // The expected marks in Marks' form: "1/A 1/B" reads found by A and checked by B.
  const char* open = "0/ 0/";
  const char* found = "1/A 0/";
  const char* checked = "1/A 1/B";
  // Refused operations leave the marks as they were and still answer the position. Examples: a
  // check on an open position stays "0/ 0/", and a not-found on a checked position is refused even
  // for an administrator. A batch on an open position both finds and checks it as U, giving "1/U
  // 1/U".
  const TCase cases[] = {
      {"found on open", Open, MarkFound, "U", false, "1/U 0/"},
      {"found again by another", Found, MarkFound, "U", false, found},
      {"found on checked", Checked, MarkFound, "U", false, checked},
      {"checked on open", Open, MarkChecked, "U", false, open},
      {"checked on found", Found, MarkChecked, "U", false, "1/A 1/U"},
      {"checked again", Checked, MarkChecked, "U", false, checked},
      {"not-found by the finder", Found, NotFound, "A", false, open},
      {"not-found by another", Found, NotFound, "U", false, found},
      {"not-found by an administrator", Found, NotFound, "U", true, open},
      {"not-found on checked, even by an administrator", Checked, NotFound, "A", true, checked},
      {"not-found on open", Open, NotFound, "A", true, open},
      {"not-checked by the checker", Checked, NotChecked, "B", false, found},
      {"not-checked by the finder", Checked, NotChecked, "A", false, checked},
      {"not-checked by an administrator", Checked, NotChecked, "U", true, found},
      {"not-checked on found", Found, NotChecked, "A", true, found},
      {"batch on open", Open, Batch, "U", false, "1/U 1/U"},
      {"batch on found", Found, Batch, "U", false, "1/A 1/U"},
      {"batch on checked", Checked, Batch, "U", false, checked},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is reset inside the loop, so each case starts from its own state and not from
    // the previous case's result.
    InitDiscountOrders(BuildDemoDiscountOrders());
    // Checked is built on top of Found, because a check on an open position changes nothing (see
    // "checked on open").
    if (c.from != Open) MarkPosition(Order, Position, "A", TMark::Found);
    if (c.from == Checked) MarkPosition(Order, Position, "B", TMark::Checked);
    std::string answer;
    switch (c.operation) {
      case MarkFound: answer = MarkPosition(Order, Position, c.user, TMark::Found); break;
      case MarkChecked: answer = MarkPosition(Order, Position, c.user, TMark::Checked); break;
      case NotFound: answer = UnmarkPosition(Order, Position, c.user, TMark::Found, c.admin); break;
      case NotChecked:
        answer = UnmarkPosition(Order, Position, c.user, TMark::Checked, c.admin);
        break;
      case Batch:
        answer = MarkPositions(*List(R"([{"order":"24238019","position":"24237774"}])"), c.user);
        break;
    }
    // A batch answers "{}" whatever it did, so only the document shows its effect; single marks
    // answer with the position as it now stands.
    if (c.operation == Batch)
      EXPECT_EQ(answer, "{}");
    else
      EXPECT_EQ(Marks(answer), c.want) << "the answer";
    // The document is read back too, so an answer that differs from what was stored is caught.
    EXPECT_EQ(MarksOf("24238019", "24237774"), c.want) << "the document";
  }
}

// A mark shows in the full listing text at once, with no reload.
TEST_F(DiscountOrdersTest, TheListShowsAMarkOnceItIsMade) {
  const std::string before = DiscountOrdersText();
  EXPECT_EQ(before.find("\"whoFound\":\"A\""), std::string::npos);
  MarkPosition(Order, Position, "A", TMark::Found);
  EXPECT_NE(DiscountOrdersText().find("\"whoFound\":\"A\""), std::string::npos);
}

TEST_F(DiscountOrdersTest, PositionsAreFoundByTheAddressesOfOrderAndPosition) {
  // The position id exists in the document, but under another order, so the pair finds nothing and
  // the answer is {"error":"finished"}.
  EXPECT_EQ(ReadPosition("24238031", "24237774"), R"({"error":"finished"})")
      << "a position of another order";
  // The read matches the order id as text, so a leading zero misses. The mark gets numbers through
  // PositionIdOfText: "024238019" becomes 24238019 and "0024237774" becomes 24237774, so it hits.
  EXPECT_EQ(ReadPosition("024238019", "24237774"), R"({"error":"finished"})")
      << "a read compares the texts";
  EXPECT_EQ(Marks(MarkPosition(*PositionIdOfText("024238019"), *PositionIdOfText("0024237774"),
                               "A", TMark::Found)),
            "1/A 0/")
      << "a mark compares the numbers";
  // A position of another order and a negative order id both answer "finished" instead of
  // throwing.
  EXPECT_EQ(MarkPosition(Order, 24238210, "A", TMark::Found), R"({"error":"finished"})");
  EXPECT_EQ(UnmarkPosition(-1, Position, "A", TMark::Found, true), R"({"error":"finished"})");
}

TEST_F(DiscountOrdersTest, TheWalkGoesOnToLaterOrdersOfTheSameAddress) {
  // Order address "1" appears twice, and the first "1" has no position 20. The walk therefore
  // passes order "2", whose 20 belongs to another order, and reaches the third order, which holds
  // two positions addressed 20.
  InitDiscountOrders(Document(R"({"discountOrders":[
      {"address":"1","positions":[{"address":"10","found":"0","whoFound":"","checked":"0","whoChecked":""}]},
      {"address":"2","positions":[{"address":"20","found":"0","whoFound":"","checked":"0","whoChecked":""}]},
      {"address":"1","positions":[{"address":"20","found":"0","whoFound":"","checked":"0","whoChecked":""},
                                  {"address":"20","found":"0","whoFound":"","checked":"0","whoChecked":""}]}]})"));
  // The mark lands on the first 20 of the third order.
  EXPECT_EQ(Marks(MarkPosition(1, 20, "A", TMark::Found)), "1/A 0/");
  // The batch passes over a position that is found and checked to the next one alike.
  EXPECT_EQ(MarkPositions(*List(R"([{"order":"1","position":"20"},{"order":1,"position":20}])"), "B"),
            "{}");
  // The batch names the same pair twice, once as text and once as numbers. The first element
  // checks the already-found position as B, so it keeps whoFound A. The second finds that position
  // both found and checked, so it goes on to the next 20 and finds and checks it as B.
  EXPECT_EQ(DiscountOrdersText(),
            R"({"discountOrders":[)"
            R"({"address":"1","positions":[{"address":"10","found":"0","whoFound":"","checked":"0","whoChecked":""}]},)"
            R"({"address":"2","positions":[{"address":"20","found":"0","whoFound":"","checked":"0","whoChecked":""}]},)"
            R"({"address":"1","positions":[{"address":"20","found":"1","whoFound":"A","checked":"1","whoChecked":"B"},)"
            R"({"address":"20","found":"1","whoFound":"B","checked":"1","whoChecked":"B"}]}]})");
}

// Each bad element sits between two good ones. The whole batch is refused before any mark is made,
// so neither neighbour is marked. Ids may be strings or JSON numbers, but signs, fractions, values
// above 2147483647, lists and null are refused.
TEST_F(DiscountOrdersTest, ABatchWithABadElementMarksNothing) {
  struct TCase {
    const char* name;
    const char* bad;
  };
  const TCase cases[] = {
      {"no position", R"({"order":"24238019"})"},
      {"no order", R"({"position":"24237700"})"},
      {"position not an integer", R"({"order":"24238019","position":"24237700x"})"},
      {"order not an integer", R"({"order":"2423801x","position":"24237700"})"},
      {"position a fraction", R"({"order":"24238019","position":2.5})"},
      {"position signed", R"({"order":"24238019","position":"+24237700"})"},
      {"position negative", R"({"order":"24238019","position":-1})"},
      {"order beyond 32 bits", R"({"order":2147483648,"position":"24237700"})"},
      {"position a list", R"({"order":"24238019","position":[24237700]})"},
      {"position null", R"({"order":"24238019","position":null})"},
      {"element not an object", R"("24237700")"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string batch = std::string(R"([{"order":24238019,"position":24237774},)") + c.bad +
                              R"(,{"order":"24238019","position":"24237579"}])";
    // IsPositionList refuses exactly the batches that MarkPositions throws on here.
    EXPECT_FALSE(IsPositionList(*List(batch)));
    EXPECT_THROW(MarkPositions(*List(batch), "A"), std::runtime_error);
    EXPECT_EQ(MarksOf("24238019", "24237774"), "0/ 0/");
    EXPECT_EQ(MarksOf("24238019", "24237579"), "0/ 0/");
  }
  // After every case, the whole document still equals a fresh demonstration one.
  EXPECT_EQ(DiscountOrdersText(), TJsonCodec::Generate(BuildDemoDiscountOrders().get()));
  EXPECT_THROW(MarkPositions(*List(R"({"order":"24238019"})"), "A"), std::runtime_error)
      << "positions not a list";
  // "024237700" passes the element check, and the batch answers "{}". Yet position 24237700 stays
  // unmarked, so within a batch the id with a leading zero matches no position.
  EXPECT_EQ(MarkPositions(*List(R"([{"order":"24238019","position":"024237700"}])"), "A"), "{}")
      << "an integer with a leading zero names no position";
  EXPECT_EQ(MarksOf("24238019", "24237700"), "0/ 0/");
}

// PositionIdOfText accepts only plain decimal digits. Leading zeros are allowed and drop out of
// the value, and the largest accepted value is INT32_MAX, 2147483647.
TEST(PositionIdOfText, DecimalDigitsWithin32Bits) {
  EXPECT_EQ(PositionIdOfText("024238019"), 24238019);
  EXPECT_EQ(PositionIdOfText("0"), 0);
  EXPECT_EQ(PositionIdOfText("2147483647"), INT32_MAX);
  const char* bad[] = {
      "",             // nothing
      "+7",           // a sign
      "-1",           //
      " 1",           // blanks are not digits
      "1 ",           //
      "12a",          // a letter
      "1.0",          // a fraction
      "\"24238019\"", // quoted
      "2147483648",   // beyond 32 bits
      "99999999999999999999",
  };
  // A refused text yields std::nullopt rather than an exception.
  for (const char* text : bad) EXPECT_EQ(PositionIdOfText(text), std::nullopt) << text;
}

}  // namespace
