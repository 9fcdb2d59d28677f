/*
 * Builds an order as a JSON tree. OrderTree adds the order's scalar fields, its manager, a buyer
 * object and a positions table. PositionTree fills each row of that table with the position's
 * scalar fields, its manager and the catalogue entry found by scan code. ManagerTree gives the
 * same id and fio object for both the order and each position.
 */
#include "testing/OrderTree.h"

#include <optional>

#include "support/uHTTPJson.h"

namespace {

std::unique_ptr<TJsonObject> ManagerTree(const TManager& manager) {
  return JSONObjectFromPairs({"id", manager.id, "fio", manager.fio});
}

std::unique_ptr<TJsonObject> PositionTree(const TPosition& p) {
  std::unique_ptr<TJsonObject> line = JSONObjectFromPairs(
      {"scancode", p.scancode, "quantity", p.quantity, "price", p.price,
       "realPrice", p.realPrice, "sourcePrice", p.sourcePrice, "sum", p.sum,
       "discountProc", p.discountProc, "discountType", p.discountType,
       "discountSkuCard", p.discountSkuCard, "discountOnOrder", p.discountOnOrder,
       "discountOnCard", p.discountOnCard, "vipGroupDiscount", p.vipGroupDiscount,
       "bonus", p.bonus, "bonusPerItem", p.bonusPerItem, "comment", p.comment});
  line->Add(u"manager", ManagerTree(p.manager));
  std::optional<TSku> sku = FindSku(p.scancode);
  // When FindSku finds nothing, a default TSku carrying only the scan code is serialized, so every
  // position has a "sku" member.
  if (!sku) {  // a good the catalogue does not know: only its scan code
    sku.emplace();
    sku->scancode = p.scancode;
  }
  line->Add(u"sku", SkuToJSON(*sku));
  return line;
}

}  // namespace

std::unique_ptr<TJsonObject> OrderTree(const TOrder& order) {
  std::unique_ptr<TJsonObject> object = JSONObjectFromPairs(
      {"date", order.date, "number", order.number, "sum", order.sum, "filename", order.filename});
  object->Add(u"manager", ManagerTree(order.manager));
  object->Add(u"buyer", JSONObjectFromPairs({"fio", order.buyer.fio, "card", order.buyer.card,
                                             "phone", order.buyer.phone}));
  auto positions = std::make_unique<TJSONTable>();
  // Rows follow the order of order.positions.
  for (const TPosition& position : order.positions) positions->Add(PositionTree(position));
  object->Add(u"positions", std::move(positions));
  return object;
}
