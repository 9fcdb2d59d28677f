/*
 * Maps the order store to SQL. One text builder yields the line columns from PositionTexts, so the
 * schema, the inserts, the reads and the archive copies all list them in the same order. An order
 * is written as its row, whose RETURNING id keys its lines numbered from 0, and read back by
 * loading every row by id and then each order's lines. Texts are bound as UTF-8 and come back
 * through Utf8ToAnsi. Each TOrdersDb method opens its own transaction and commits only after every
 * step has succeeded.
 */
#include "catalogue/OrdersDb.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/CodePage1251.h"
#include "support/Database.h"

namespace {

// A line's columns after orderId and line, in the order the statements bind and read
// them: its texts, named as their members (PositionTexts), then its manager's id and name.
constexpr std::string_view PositionManagerColumns[] = {"managerId", "managerFio"};
constexpr std::size_t PositionColumnCount = PositionTextCount + std::size(PositionManagerColumns);

// The line's columns, each followed by suffix, joined by separator.
std::string PositionColumnList(std::string_view suffix, std::string_view separator) {
  // With the suffix TEXT NOT NULL, each entry becomes a column definition; with an empty suffix
  // and a comma separator, the list names the columns for INSERT and SELECT.
  std::string list;
  const auto add = [&](std::string_view column) {
    if (!list.empty()) list += separator;
    list.append(column).append(suffix);
  };
  for (const TPositionText& text : PositionTexts) add('"' + std::string(text.member) + '"');
  for (std::string_view column : PositionManagerColumns) add(column);
  return list;
}

// The two tables of saved orders under the names given: the list's, and the archive's with
// the same columns.
std::string OrderTables(const std::string& orders, const std::string& positions) {
  // Delete and Archive remove only an order's row, so its lines go with it through the cascade on
  // orderId.
  return "\nCREATE TABLE " + orders + R"( (
  id INTEGER PRIMARY KEY,
  "filename" TEXT NOT NULL,
  "number" TEXT NOT NULL,
  "date" TEXT NOT NULL,
  "sum" TEXT NOT NULL,
  managerId TEXT NOT NULL,
  managerFio TEXT NOT NULL,
  buyerFio TEXT NOT NULL,
  buyerCard TEXT NOT NULL,
  buyerPhone TEXT NOT NULL
);
CREATE TABLE )" + positions + R"( (
  orderId INTEGER NOT NULL REFERENCES )" + orders + R"( (id) ON DELETE CASCADE,
  line INTEGER NOT NULL,
  )" + PositionColumnList(" TEXT NOT NULL", ",\n  ") + R"(,
  PRIMARY KEY (orderId, line)
);
)";
}

}  // namespace

// The filename index serves the lookups of the first order of a file name. counters holds one row
// per name, so the next order number has a single slot.
std::string OrdersSchema() {
  return OrderTables("orders", "order_positions") + R"(CREATE INDEX orders_filename ON orders ("filename");
CREATE TABLE counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
)";
}

std::string OrdersArchiveSchema() { return OrderTables("archived_orders", "archived_order_positions"); }

namespace {

constexpr const char* NextNumberCounter = "nextOrderNumber";

// The order columns after id, in the order the statements below bind and read them.
constexpr const char* OrderColumns =
    R"("filename", "number", "date", "sum", managerId, managerFio, buyerFio, buyerCard,
    buyerPhone)";

// The first stored order of a file name: the row the store's FindOrderIndex finds.
constexpr const char* FirstOfFileName =
    R"((SELECT min(id) FROM orders WHERE "filename" = ?))";

// Binds texts to the parameters first, first + 1, ... in code page 1251, stored as UTF-8.
void BindTexts(TStatement& statement, int first, std::initializer_list<const std::string*> texts) {
  int index = first;
  for (const std::string* text : texts) statement.Bind(index++, AnsiToUtf8(*text));
}

std::string TextAt(const TStatement& statement, int column) {
  return Utf8ToAnsi(statement.Text(column));
}

void BindOrder(TStatement& statement, const TOrder& o) {
  BindTexts(statement, 1,
            {&o.filename, &o.number, &o.date, &o.sum, &o.manager.id, &o.manager.fio, &o.buyer.fio,
             &o.buyer.card, &o.buyer.phone});
}

void InsertPositions(TTransaction& transaction, std::int64_t orderId, const TOrder& order) {
  std::string values = "?, ?";  // orderId, line
  for (std::size_t i = 0; i < PositionColumnCount; ++i) values += ", ?";
  TStatement insert = transaction.Prepare("INSERT INTO order_positions (orderId, line, " +
                                          PositionColumnList("", ", ") + ") VALUES (" + values + ")");
  // Lines are numbered 0, 1, ... in positions order; ReadOrders sorts by this number to restore
  // that order.
  std::int64_t line = 0;
  for (const TPosition& p : order.positions) {
    insert.Bind(1, orderId).Bind(2, line++);
    int index = 3;
    for (const TPositionText& text : PositionTexts) insert.Bind(index++, AnsiToUtf8(p.*text.field));
    BindTexts(insert, index, {&p.manager.id, &p.manager.fio});
    insert.Run();
  }
}

void AppendOrder(TTransaction& transaction, const TOrder& order) {
  TStatement insert = transaction.Prepare(std::string("INSERT INTO orders (") + OrderColumns +
                                          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
  BindOrder(insert, order);
  // Without a returned row there is no id to key the lines, and throwing here skips the caller's
  // commit.
  if (!insert.Step()) throw TDatabaseError("an order row was not inserted");
  const std::int64_t id = insert.Integer(0);
  insert.Reset();
  InsertPositions(transaction, id, order);
}

void ReplaceOrder(TTransaction& transaction, const TOrder& order) {
  TStatement update = transaction.Prepare(
      std::string("UPDATE orders SET (") + OrderColumns +
      ") = (?, ?, ?, ?, ?, ?, ?, ?, ?) WHERE id = " + FirstOfFileName + " RETURNING id");
  BindOrder(update, order);
  // Parameter 10 is the placeholder inside FirstOfFileName, after the nine columns.
  update.Bind(10, AnsiToUtf8(order.filename));
  if (!update.Step()) throw TDatabaseError("the order to replace is not stored");
  const std::int64_t id = update.Integer(0);
  update.Reset();
  // The old lines go before the new ones are numbered from 0 again, so a shorter order leaves none
  // behind and no keys clash.
  transaction.Prepare("DELETE FROM order_positions WHERE orderId = ?").Bind(1, id).Run();
  InsertPositions(transaction, id, order);
}

void WriteNextOrderNumber(TTransaction& transaction, int nextOrderNumber) {
  // name is the primary key, so this overwrites the one counter row or creates it.
  transaction.Prepare("INSERT OR REPLACE INTO counters (name, value) VALUES (?, ?)")
      .Bind(1, NextNumberCounter)
      .Bind(2, static_cast<std::int64_t>(nextOrderNumber))
      .Run();
}

}  // namespace

std::vector<TOrder> ReadOrders(TTransaction& transaction) {
  std::vector<TOrder> orders;
  std::vector<std::int64_t> ids;
  TStatement readOrders = transaction.Prepare(std::string("SELECT id, ") + OrderColumns +
                                              " FROM orders ORDER BY id");
  while (readOrders.Step()) {
    ids.push_back(readOrders.Integer(0));
    TOrder& o = orders.emplace_back();
    o.filename = TextAt(readOrders, 1);
    o.number = TextAt(readOrders, 2);
    o.date = TextAt(readOrders, 3);
    o.sum = TextAt(readOrders, 4);
    o.manager = {TextAt(readOrders, 5), TextAt(readOrders, 6)};
    o.buyer.fio = TextAt(readOrders, 7);
    o.buyer.card = TextAt(readOrders, 8);
    o.buyer.phone = TextAt(readOrders, 9);
  }
  // Only the line columns are selected, so they start at column 0.
  TStatement readLines = transaction.Prepare("SELECT " + PositionColumnList("", ", ") +
                                             " FROM order_positions WHERE orderId = ? ORDER BY line");
  for (std::size_t i = 0; i < orders.size(); ++i) {
    readLines.Bind(1, ids[i]);
    while (readLines.Step()) {
      TPosition& p = orders[i].positions.emplace_back();
      int column = 0;
      for (const TPositionText& text : PositionTexts) p.*text.field = TextAt(readLines, column++);
      p.manager = {TextAt(readLines, column), TextAt(readLines, column + 1)};
    }
    // Reset lets the same statement be bound to the next order's id.
    readLines.Reset();
  }
  return orders;
}

int ReadNextOrderNumber(TTransaction& transaction) {
  TStatement read = transaction.Prepare("SELECT value FROM counters WHERE name = ?");
  read.Bind(1, NextNumberCounter);
  // Returns NoOrderNumber when the row is missing; the stored 64-bit value is narrowed to int.
  return read.Step() ? static_cast<int>(read.Integer(0)) : NoOrderNumber;
}

void WriteOrders(TTransaction& transaction, const std::vector<TOrder>& orders,
                 int nextOrderNumber) {
  for (const TOrder& order : orders) AppendOrder(transaction, order);
  WriteNextOrderNumber(transaction, nextOrderNumber);
}

void TOrdersDb::Save(const TOrder& order, bool added, int nextOrderNumber) {
  TTransaction transaction(database_);
  // added picks appending over replacing. The counter is written in the same transaction, so it is
  // committed only together with the order.
  if (added)
    AppendOrder(transaction, order);
  else
    ReplaceOrder(transaction, order);
  WriteNextOrderNumber(transaction, nextOrderNumber);
  transaction.Commit();
}

void TOrdersDb::Archive(const std::vector<std::string>& filenames) {
  TTransaction transaction(database_);
  // The four statements are prepared once and rebound for each file name. find takes the smallest
  // id, which is the same row as FirstOfFileName.
  TStatement find =
      transaction.Prepare(R"(SELECT id FROM orders WHERE "filename" = ? ORDER BY id LIMIT 1)");
  TStatement copyOrder = transaction.Prepare(
      std::string("INSERT INTO archived_orders (id, ") + OrderColumns + ") SELECT id, " +
      OrderColumns + " FROM orders WHERE id = ?");
  const std::string lineColumns = PositionColumnList("", ", ");
  TStatement copyLines = transaction.Prepare(
      "INSERT INTO archived_order_positions (orderId, line, " + lineColumns +
      ") SELECT orderId, line, " + lineColumns + " FROM order_positions WHERE orderId = ?");
  TStatement remove = transaction.Prepare("DELETE FROM orders WHERE id = ?");
  // A file name listed twice moves the next stored order of that name, or throws when there is
  // none.
  for (const std::string& filename : filenames) {
    find.Bind(1, AnsiToUtf8(filename));
    // Throwing here skips the commit, so none of the moves made in this call is committed.
    if (!find.Step()) throw TDatabaseError("the order to archive is not stored");
    const std::int64_t id = find.Integer(0);
    find.Reset();
    // The lines are copied before the order row is removed, since removing the row first would
    // take its lines with it.
    copyOrder.Bind(1, id).Run();
    copyLines.Bind(1, id).Run();
    remove.Bind(1, id).Run();
  }
  transaction.Commit();
}

void TOrdersDb::Delete(const std::string& filename) {
  TTransaction transaction(database_);
  // A file name with no stored order deletes nothing and does not throw.
  transaction.Prepare(std::string("DELETE FROM orders WHERE id = ") + FirstOfFileName)
      .Bind(1, AnsiToUtf8(filename))
      .Run();
  transaction.Commit();
}
