/*
 * Builds a fixed demonstration document of discount orders from two static tables: one row per
 * order, and positions that name their order by its index. BuildDemoDiscountOrders walks the
 * orders in table order. For each order it gathers the positions whose order field matches its
 * index, keeping their table order, and turns each into an object with PositionObject. That object
 * takes the addresses and discounts it needs from its order. Texts written in Cyrillic are
 * converted from UTF-8 with Utf8ToAnsi before they go into the tree, and every position starts
 * unmarked.
 */
#include "dorders/DemoDiscountOrders.h"

#include <string>

#include "platform/CodePage1251.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

namespace {

// An order with what its positions share. Texts in UTF-8, as written here.
struct TDemoOrder {
  const char *address, *number, *date, *action, *start, *finish;
  const char *appAddress, *discount, *cardDiscount;
};

// A position of the order at index order of the orders' table.
struct TDemoPosition {
  // The index into DemoOrders; a row whose index matches no order is never emitted.
  int order;
  const char *address, *scancode, *article, *properties, *places, *rest, *price;
  bool hasPhoto;
};

const TDemoOrder DemoOrders[] = {
    {"24238019", "75", "241220", "Скидки на товары коллекции 2024", "250101", "251231",
     "24236812", "5", "10"},
    {"24238031", "76", "241220", "супер-цены к 8 марта 2025", "250308", "250315", "24238033",
     "20", "20"},
};

// The compositions end with one blank, as the shop's records hold them.
const TDemoPosition DemoPositions[] = {
    {0, "24237774", "2101200568654", "6/080818/6", "ШЕРСТЬ 70% ПЭ 30% ", "", "6.8", "1545.00",
     false},
    {0, "24237700", "2103201169199", "JESOLO #404725/6001 /0120", "П/Э 100 % ", "", "22.35", "790",
     false},
    {0, "24237579", "2109800015585", "RayonSat D#ALE23014 #2 (23/2)", "100% ВИСКОЗА ", "1-1, 1-2",
     "5016.35", "1365", true},
    {0, "24237712", "2109800015523", "D#2306045A #11 CREPE (23/2)", "100% ВИСКОЗА ", "3-1",
     "5014.5", "1235", true},
    {0, "22492419", "2103203202269", "200183/23/1/FAISA", "76% ВИСКОЗА, 24% ХЛОПОК ", "1-1",
     "5011.25", "900", true},
    {0, "24237384", "2103201591693", "14832/0220", "ВИСКОЗА 32% АЦЕТАТАТ 25% П/Э 43% ", "", "2.4",
     "1745", false},
    {0, "24237386", "2103203471016", "40129CR #17637 #1 /23/2 KBC", "95% ПОЛИЭСТЕР, 5% ЭЛАСТАН ",
     "1-1", "5008.5", "785", true},
    {1, "24238210", "2103203523722", "53 /23/2 TG", "ВИСКОЗА 95%,      ЭЛАСТАН 5% ", "1-1",
     "5001.05", "1010", true},
    {1, "24238212", "2109800015561", "RayonSat D#ALE23014 #1 (23/2)", "100% ВИСКОЗА ", "3-2",
     "5022", "1365", true},
    {1, "24238214", "2109800015622", "RayonSat D#2306044 #1 (23/2)", "100% ВИСКОЗА ", "3-1",
     "5034.9", "1365", true},
    {1, "24238216", "2109800015653", "JTC-5678 D#2306038 #6 (23/2)", "100% ВИСКОЗА ", "3-1",
     "5001.3", "780", true},
    {1, "24238218", "2103203925694", "48/23/2/TW", "100% ШЕЛК ", "1-2", "5007.8", "2130", true},
    {1, "24238220", "2103203471016", "40129CR #17637 #1 /23/2 KBC", "95% ПОЛИЭСТЕР, 5% ЭЛАСТАН ",
     "1-1", "5008.5", "785", true},
    {1, "24238222", "2103201591693", "14832/0220", "ВИСКОЗА 32% АЦЕТАТАТ 25% П/Э 43% ", "", "2.4",
     "1745", false},
};

std::unique_ptr<TJsonObject> PositionObject(const TDemoOrder& order, const TDemoPosition& row) {
  // A position with a photo gets "I" followed by its scancode, and one without gets an empty text.
  // For example, scancode "2109800015585" with hasPhoto set gives "I2109800015585".
  const std::string photo = row.hasPhoto ? std::string("I") + row.scancode : std::string();
  // appAddress, discount and cardDiscount come from the order, so every position of one order
  // shares them. Only properties is converted from UTF-8, while "unit" is a code-page literal. The
  // found and checked flags start at "0" with empty markers, matching the convention of
  // TPositionMarks.
  return JSONObjectFromPairs({"address", row.address, "appAddress", order.appAddress, "mpApp", "0",
                              "mpPos", "0", "scancode", row.scancode, "article", row.article,
                              "properties", Utf8ToAnsi(row.properties), "places", row.places,
                              "unit", "м"_cp, "rest", row.rest, "price", row.price, "photo", photo,
                              "discount", order.discount, "cardDiscount", order.cardDiscount,
                              "found", "0", "whoFound", "", "checked", "0", "whoChecked", ""});
}

}  // namespace

std::unique_ptr<TJsonObject> BuildDemoDiscountOrders() {
  auto orders = std::make_unique<TJSONTable>();
  // index is an int so that it compares directly with TDemoPosition::order.
  for (int index = 0; index < static_cast<int>(std::size(DemoOrders)); ++index) {
    const TDemoOrder& order = DemoOrders[index];
    std::unique_ptr<TJsonObject> object =
        JSONObjectFromPairs({"address", order.address, "number", order.number, "date", order.date,
                             "action", Utf8ToAnsi(order.action), "start", order.start, "finish",
                             order.finish});
    auto positions = std::make_unique<TJSONTable>();
    // The whole position table is scanned once per order, so positions keep their table order
    // inside each order.
    for (const TDemoPosition& row : DemoPositions)
      if (row.order == index) positions->Add(PositionObject(order, row));
    object->Add(u"positions", std::move(positions));
    orders->Add(std::move(object));
  }
  auto document = std::make_unique<TJsonObject>();
  document->Add(u"discountOrders", std::move(orders));
  return document;
}
