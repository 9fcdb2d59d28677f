#pragma once
// dorders/DiscountOrdersDb.h: the discount-order document, with its position marks, kept in
// the data folder's database.
//
// Tables (DiscountOrdersSchema): discount_orders, one row per order, its id the order's
// place in the document (0 first); discount_positions, one row per position, keyed by its
// order's id and its own place (line) in that order. Each column carries the name of the
// JSON member it holds, and the document is rebuilt with its members in the same order.
// Texts are stored in UTF-8.
//
// The executor's actions (main thread) call TDiscountOrdersDb before they change a mark in
// the document: a change that cannot be committed throws TDatabaseError and the document
// stays as it was. Such a change waits for the database at most MarkWait: while another
// process holds the file's write lock, marks fail quickly and the executor goes on with
// the next request (every request waiting behind them would otherwise wait as long).
// Start-up reads and seeds the tables inside its own transaction.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

class TDatabase;
class TJsonObject;
class TTransaction;

constexpr std::chrono::milliseconds MarkWait{250};

// The SQL that creates the tables above.
extern const char* const DiscountOrdersSchema;

// The string members of an order (beside its "positions") and of a position, in document
// order; each is also a column. The import checks a file's orders against them.
inline constexpr std::string_view DiscountOrderMembers[] = {"address", "number", "date",
                                                            "action",  "start",  "finish"};
inline constexpr std::string_view DiscountPositionMembers[] = {
    "address",  "appAddress",   "mpApp", "mpPos",    "scancode", "article",
    "properties", "places",     "unit",  "rest",     "price",    "photo",
    "discount", "cardDiscount", "found", "whoFound", "checked",  "whoChecked"};

// The document {"discountOrders":[...]} as stored; empty ("discountOrders" an empty array)
// when nothing is.
std::unique_ptr<TJsonObject> ReadDiscountOrders(TTransaction& transaction);
// Stores document in place of what the tables hold.
void WriteDiscountOrders(TTransaction& transaction, const TJsonObject& document);

// The place of a position in the document: its order's index and its own in that order.
struct TPositionPlace {
  int order = 0;
  int line = 0;
};

// The marks of one position as the document holds them: the flags follow the markers
// ("1" when set, "0" when empty).
struct TPositionMarks {
  std::string whoFound;   // code page 1251
  std::string whoChecked;
};

class TDiscountOrdersDb {
 public:
  explicit TDiscountOrdersDb(TDatabase& database) : database_(database) {}

  // Stores document in place of the stored one, in a transaction of its own; throws
  // TDatabaseError when it cannot.
  void Replace(const TJsonObject& document);
  // Commits the marks of the position at place; throws TDatabaseError when it cannot.
  void SaveMarks(TPositionPlace place, const TPositionMarks& marks);

 private:
  TDatabase& database_;
};
