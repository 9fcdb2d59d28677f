/*
 * Reads a JSON file of discount orders and checks its shape and every string member. It rebuilds
 * the document with the members in schema order and hands it to ReplaceDiscountOrders. The
 * document is passed on only after the whole file has been checked, so an error thrown while
 * reading or checking leaves nothing handed over. The database parameter is not used here. The
 * returned count covers positions only.
 */
#include "dorders/DiscountOrdersImport.h"

#include <memory>
#include <vector>

#include "dorders/DiscountOrdersDb.h"
#include "dorders/uHTTPDbxOrders.h"
#include "support/ImportFile.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

namespace {

// The limit passed to ImportText for every member's text.
constexpr std::size_t MaxMemberLength = 1024;

template <std::size_t N>
std::vector<std::string_view> Names(const std::string_view (&members)[N]) {
  return {std::begin(members), std::end(members)};
}

// An object of the members names of value, checked, each a string member in that order.
template <std::size_t N>
std::unique_ptr<TJsonObject> CheckedObject(const TImportValue& value, const std::string_view (&members)[N],
                                           std::initializer_list<std::string_view> others = {}) {
  // texts[i] is taken as the value of members[i]. "others" names the members allowed beside these,
  // such as an order's "positions".
  const std::vector<std::string> texts = StringMembers(value, Names(members), others);
  std::vector<std::string> pairs;
  for (std::size_t i = 0; i < N; ++i) {
    pairs.emplace_back(members[i]);
    // pairs alternates name and value, the flat form JSONObjectFromPairs takes.
    pairs.push_back(ImportText(texts[i], MaxMemberLength, value.line, std::string(members[i])));
  }
  return JSONObjectFromPairs(pairs);
}

}  // namespace

std::size_t ImportDiscountOrders(const std::string& path, TDatabase&) {
  const TImportValue root = ParseImportJson(ReadImportFile(path));
  // The root may hold no string members, only "discountOrders".
  StringMembers(root, {}, {"discountOrders"});
  auto orders = std::make_unique<TJSONTable>();
  std::size_t positionCount = 0;
  for (const TImportValue& order : root.Member("discountOrders", TImportValue::TKind::List).items) {
    std::unique_ptr<TJsonObject> object = CheckedObject(order, DiscountOrderMembers, {"positions"});
    auto positions = std::make_unique<TJSONTable>();
    for (const TImportValue& position : order.Member("positions", TImportValue::TKind::List).items) {
      positions->Add(CheckedObject(position, DiscountPositionMembers));
      ++positionCount;
    }
    object->Add(u"positions", std::move(positions));
    orders->Add(std::move(object));
  }
  auto document = std::make_unique<TJsonObject>();
  document->Add(u"discountOrders", std::move(orders));
  ReplaceDiscountOrders(std::move(document));
  // A file of two orders with seven positions each returns 14.
  return positionCount;
}
