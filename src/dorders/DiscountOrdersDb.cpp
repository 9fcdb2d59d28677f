/*
 * Keeps the discount-order document in two SQL tables and rebuilds it from them. Column lists and
 * placeholders are generated from the member arrays, so the SQL text, the bindings and the rebuilt
 * JSON all share one member order. Writing deletes every order, then inserts each order and
 * position with the array indices as id and line. Reading selects in the same id and line order.
 * The JSON side holds code page 1251 text and the tables hold UTF-8, so each direction converts.
 * TDiscountOrdersDb runs a whole replacement, or one position's mark update, inside a transaction
 * of its own.
 */
#include "dorders/DiscountOrdersDb.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/CodePage1251.h"
#include "support/Database.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

// Columns are quoted because they carry the JSON member names. A position's key (orderId, line) is
// its place in the document.
const char* const DiscountOrdersSchema = R"(
CREATE TABLE discount_orders (
  id INTEGER PRIMARY KEY,
  "address" TEXT NOT NULL,
  "number" TEXT NOT NULL,
  "date" TEXT NOT NULL,
  "action" TEXT NOT NULL,
  "start" TEXT NOT NULL,
  "finish" TEXT NOT NULL
);
CREATE TABLE discount_positions (
  orderId INTEGER NOT NULL REFERENCES discount_orders (id) ON DELETE CASCADE,
  line INTEGER NOT NULL,
  "address" TEXT NOT NULL,
  "appAddress" TEXT NOT NULL,
  "mpApp" TEXT NOT NULL,
  "mpPos" TEXT NOT NULL,
  "scancode" TEXT NOT NULL,
  "article" TEXT NOT NULL,
  "properties" TEXT NOT NULL,
  "places" TEXT NOT NULL,
  "unit" TEXT NOT NULL,
  "rest" TEXT NOT NULL,
  "price" TEXT NOT NULL,
  "photo" TEXT NOT NULL,
  "discount" TEXT NOT NULL,
  "cardDiscount" TEXT NOT NULL,
  "found" TEXT NOT NULL,
  "whoFound" TEXT NOT NULL,
  "checked" TEXT NOT NULL,
  "whoChecked" TEXT NOT NULL,
  PRIMARY KEY (orderId, line)
);
)";

namespace {

// '"a", "b", ...' and '?, ?, ...' for a list of members.
template <std::size_t N>
std::string Columns(const std::string_view (&members)[N]) {
  // For the members {"a", "b"} this yields "a", "b", each name in double quotes and separated by a
  // comma and a blank.
  std::string text;
  for (std::string_view member : members)
    text += (text.empty() ? "\"" : ", \"") + std::string(member) + "\"";
  return text;
}
template <std::size_t N>
std::string Parameters(const std::string_view (&)[N]) {
  // For N = 3 this yields "?, ?, ?", one placeholder for each member that Columns lists.
  std::string text = "?";
  for (std::size_t i = 1; i < N; ++i) text += ", ?";
  return text;
}

const TJsonObject& ObjectAt(const TJsonBase& list, int index) {
  // index is taken to be below list.Count(). A non-object throws, so the whole write is abandoned
  // before its commit.
  const TJsonBase* node = list.Child(index);
  if (node->Kind() != jsObject) throw std::runtime_error("the discount orders hold a non-object");
  return static_cast<const TJsonObject&>(*node);
}

// Binds the members of object to the parameters from first on.
template <std::size_t N>
void BindMembers(TStatement& statement, int first, const TJsonObject& object,
                 const std::string_view (&members)[N]) {
  // Member names are widened to UTF-16 for the lookup, and the 1251 values are re-encoded to UTF-8
  // for storage.
  for (std::size_t i = 0; i < N; ++i)
    statement.Bind(first + static_cast<int>(i), AnsiToUtf8(object.MemberText(AnsiToUtf16(members[i]))));
}

// An object of the members read from the columns from first on.
template <std::size_t N>
std::unique_ptr<TJsonObject> ReadMembers(const TStatement& statement, int first,
                                         const std::string_view (&members)[N]) {
  auto object = std::make_unique<TJsonObject>();
  for (std::size_t i = 0; i < N; ++i)
    object->Add(AnsiToUtf16(members[i]), Utf8ToAnsi(statement.Text(first + static_cast<int>(i))));
  return object;
}

}  // namespace

std::unique_ptr<TJsonObject> ReadDiscountOrders(TTransaction& transaction) {
  auto orders = std::make_unique<TJSONTable>();
  // Column 0 is the id, so the members start at column 1. The positions query selects no key
  // columns, so its members start at column 0.
  TStatement readOrders = transaction.Prepare("SELECT id, " + Columns(DiscountOrderMembers) +
                                              " FROM discount_orders ORDER BY id");
  TStatement readPositions =
      transaction.Prepare("SELECT " + Columns(DiscountPositionMembers) +
                          " FROM discount_positions WHERE orderId = ? ORDER BY line");
  while (readOrders.Step()) {
    std::unique_ptr<TJsonObject> order = ReadMembers(readOrders, 1, DiscountOrderMembers);
    auto positions = std::make_unique<TJSONTable>();
    // The position statement is prepared once and reused for every order. Reset after draining it
    // lets the next order bind a new id.
    readPositions.Bind(1, readOrders.Integer(0));
    while (readPositions.Step()) positions->Add(ReadMembers(readPositions, 0, DiscountPositionMembers));
    readPositions.Reset();
    order->Add(u"positions", std::move(positions));
    orders->Add(std::move(order));
  }
  auto document = std::make_unique<TJsonObject>();
  document->Add(u"discountOrders", std::move(orders));
  return document;
}

void WriteDiscountOrders(TTransaction& transaction, const TJsonObject& document) {
  // Deleting the orders first means a throw further down leaves the deletion uncommitted, since
  // Replace commits only after this function returns.
  transaction.Execute("DELETE FROM discount_orders");
  const TJsonBase* orders = document.Find(u"discountOrders");
  if (orders == nullptr) throw std::runtime_error("the document lacks \"discountOrders\"");
  TStatement insertOrder = transaction.Prepare("INSERT INTO discount_orders (id, " +
                                               Columns(DiscountOrderMembers) + ") VALUES (?, " +
                                               Parameters(DiscountOrderMembers) + ")");
  TStatement insertPosition = transaction.Prepare(
      "INSERT INTO discount_positions (orderId, line, " + Columns(DiscountPositionMembers) +
      ") VALUES (?, ?, " + Parameters(DiscountPositionMembers) + ")");
  for (int i = 0; i < orders->Count(); ++i) {
    const TJsonObject& order = ObjectAt(*orders, i);
    // The order's id is its array index i and each position's line is its index j, so
    // ReadDiscountOrders rebuilds them in the same order.
    insertOrder.Bind(1, std::int64_t{i});
    BindMembers(insertOrder, 2, order, DiscountOrderMembers);
    insertOrder.Run();
    const TJsonBase* positions = order.Find(u"positions");
    // An order without "positions" stores no rows, and reading it back gives it an empty
    // "positions" array.
    for (int j = 0; positions != nullptr && j < positions->Count(); ++j) {
      insertPosition.Bind(1, std::int64_t{i}).Bind(2, std::int64_t{j});
      BindMembers(insertPosition, 3, ObjectAt(*positions, j), DiscountPositionMembers);
      insertPosition.Run();
    }
  }
}

void TDiscountOrdersDb::Replace(const TJsonObject& document) {
  TTransaction transaction(database_);
  WriteDiscountOrders(transaction, document);
  transaction.Commit();
}

void TDiscountOrdersDb::SaveMarks(TPositionPlace place, const TPositionMarks& marks) {
  // Waits at most MarkWait for the database, so a held write lock makes the mark fail quickly
  // rather than stall the executor.
  TTransaction transaction(database_, MarkWait);
  TStatement update = transaction.Prepare(
      R"(UPDATE discount_positions SET "found" = ?, "whoFound" = ?, "checked" = ?,
         "whoChecked" = ? WHERE orderId = ? AND line = ? RETURNING line)");
  // Each flag follows its marker: an empty whoFound stores found "0", and a non-empty one stores
  // "1".
  update.Bind(1, marks.whoFound.empty() ? "0" : "1")
      .Bind(2, AnsiToUtf8(marks.whoFound))
      .Bind(3, marks.whoChecked.empty() ? "0" : "1")
      .Bind(4, AnsiToUtf8(marks.whoChecked))
      .Bind(5, std::int64_t{place.order})
      .Bind(6, std::int64_t{place.line});
  // RETURNING yields a row only when (order, line) matched, so an unknown place throws before
  // Commit and nothing is written.
  if (!update.Step()) throw TDatabaseError("the position to mark is not stored");
  update.Reset();
  transaction.Commit();
}
