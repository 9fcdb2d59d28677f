#pragma once
// catalogue/OrdersDb.h: the saved orders and the number of the next new order, kept in the
// data folder's database.
//
// Tables (OrdersSchema): orders, one row per order, its id giving the store order (a new
// order gets a larger id than every order before it, a replaced one keeps its row);
// order_positions, the lines of an order in their order, deleted with it; counters, the
// row "nextOrderNumber". Columns carry the names of the record fields; texts are stored in
// UTF-8 and read back to the same code page 1251 bytes.
//
// The store (uHTTPOrders) calls TOrdersDb while it holds OrdersLock, before it changes
// anything in memory: a change that cannot be committed throws TDatabaseError and the
// store is left as it was. Start-up reads and seeds the tables inside its own transaction.

#include <string>
#include <vector>

#include "catalogue/uHTTPOrdersJson.h"

class TDatabase;
class TTransaction;

// The SQL that creates the tables above.
std::string OrdersSchema();
// The SQL that creates the archive: archived_orders and archived_order_positions, with the
// columns of orders and order_positions, where orders taken off the list are kept (an
// archived order keeps its id).
std::string OrdersArchiveSchema();

// The orders in store order, with their lines.
std::vector<TOrder> ReadOrders(TTransaction& transaction);
// The number of the next new order (NoOrderNumber when none was ever written).
constexpr int NoOrderNumber = -1;
int ReadNextOrderNumber(TTransaction& transaction);
// Appends orders after the stored ones, in their order, and sets the next number.
void WriteOrders(TTransaction& transaction, const std::vector<TOrder>& orders,
                 int nextOrderNumber);

// The changes of the order routes, each committed in a transaction of its own.
class TOrdersDb {
 public:
  explicit TOrdersDb(TDatabase& database) : database_(database) {}

  // Stores order: appended as a new order when added, otherwise in place of the first
  // stored order of its file name; nextOrderNumber is stored with it.
  void Save(const TOrder& order, bool added, int nextOrderNumber);
  // Removes the first stored order of this file name, with its lines.
  void Delete(const std::string& filename);
  // Moves the first stored order of each file name, with its lines, to the archive; all of
  // them or, when one fails, none.
  void Archive(const std::vector<std::string>& filenames);

 private:
  TDatabase& database_;
};
