#pragma once
// catalogue/uHTTPOrdersJson.h: the order records and their JSON form, both ways.
//
// Pure mapping, no shared state and no lock: the order store (uHTTPOrders) keeps the
// records and calls these under its own lock. OrderJsonText reads the catalogue, which is
// read-only once start-up has loaded it. Reading a save body throws std::runtime_error
// on anything that is not an order.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/uHTTPDef.h"

class TJsonObject;

// A manager named by an order or one of its lines.
struct TManager {
  std::string id;   // the manager's code, as the account's Id
  std::string fio;  // the manager's name as display text
  bool operator==(const TManager&) const = default;
};

// One line of an order: texts as the device sent them; nothing is recomputed.
struct TPosition {
  std::string scancode;
  std::string quantity;
  std::string price;
  std::string realPrice;
  std::string sourcePrice;
  std::string sum;
  std::string discountProc;
  std::string discountType;
  std::string discountSkuCard;
  std::string discountOnOrder;
  std::string discountOnCard;
  std::string vipGroupDiscount;
  std::string bonus;
  std::string bonusPerItem;
  std::string comment;
  TManager manager;
  bool operator==(const TPosition&) const = default;
};

// The description of a line's fifteen texts, in the order of its JSON object, which its
// JSON reader and writer and its database columns (OrdersDb) follow; the line's "manager"
// comes after them. point: a number that the device may send with a decimal comma,
// stored with a point.
struct TPositionText {
  std::string_view member;
  std::string TPosition::*field;
  bool point;
};

inline constexpr TPositionText PositionTexts[] = {
    {"scancode", &TPosition::scancode, false},
    {"quantity", &TPosition::quantity, true},
    {"price", &TPosition::price, true},
    {"realPrice", &TPosition::realPrice, true},
    {"sourcePrice", &TPosition::sourcePrice, true},
    {"sum", &TPosition::sum, true},
    {"discountProc", &TPosition::discountProc, false},
    {"discountType", &TPosition::discountType, false},
    {"discountSkuCard", &TPosition::discountSkuCard, false},
    {"discountOnOrder", &TPosition::discountOnOrder, true},
    {"discountOnCard", &TPosition::discountOnCard, true},
    {"vipGroupDiscount", &TPosition::vipGroupDiscount, true},
    {"bonus", &TPosition::bonus, true},
    {"bonusPerItem", &TPosition::bonusPerItem, true},
    {"comment", &TPosition::comment, false},
};
inline constexpr std::size_t PositionTextCount = std::size(PositionTexts);

// One saved order. Its file name is its identity in every request; every order created
// here has it equal to its number.
struct TOrder {
  std::string date;  // time of the last save, "yymmdd hh:nn"
  std::string number;
  std::string sum;
  std::string filename;
  TManager manager;
  TBuyer buyer;  // only fio, card and phone are used
  std::vector<TPosition> positions;
};

// The JSON text of the order object every order route answers: "date", "number", "sum", "filename",
// "manager" {"id", "fio"}, "buyer" {"fio", "card", "phone"} and "positions", each line
// with its fifteen texts, its "manager" and the good as "sku" from the catalogue. A line
// whose good the catalogue does not know gets a "sku" holding only its scan code (every
// other member ""), so that a client saving back what it read keeps the line. Written
// without a tree, byte for byte what the codec generates for that object; the goods are
// looked up in goods.
std::string OrderJsonText(const TOrder& order, const TGoodsView& goods = TGoodsView());

// The "filename" of a save body as text; throws when it is missing or not a scalar.
std::string SaveBodyFileName(const TJsonObject& body);

// The order a save body describes: "filename", "sum", "manager", "buyer" (fio, card and
// phone) and "positions", every other member ignored; date and number stay empty. A
// string is read as its text, a number in its JSON form; sums, quantities, prices,
// discounts and bonuses pass through LocalSeparatorToPoint. Throws when a required key is
// missing, a text value is null or not a scalar, "manager", "buyer" or a line is not an
// object, or "positions" is not an array. replaced is set to the number of characters of
// the stored texts that code page 1251 lacks (each stored as "?").
TOrder OrderFromJSON(const TJsonObject& body, std::size_t& replaced);
