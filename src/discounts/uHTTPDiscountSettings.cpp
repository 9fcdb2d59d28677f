// The discount settings and their JSON form.

#include <algorithm>
#include <memory>
#include <string>

#include "api/RequestFrame.h"
#include "discounts/uHTTPDiscount.h"
#include "support/Snapshot.h"
#include "support/WString.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

// A heap object that is never freed, built with empty braces so it holds the type's defaults;
// DefaultDiscountSettingsText serializes exactly this object.
const TDiscountSettings& DiscountSettings = *new const TDiscountSettings{};

std::unique_ptr<TJsonObject> DiscountGoodsToJSON(const TDiscountGoods& goods) {
  // The price and the coefficient go out as text with two decimals, the four texts pass through
  // OemToAnsiText, and card is copied as it is.
  return JSONObjectFromPairs({"price", JSONNumberText(goods.price, 2), "coeff", JSONNumberText(goods.coeff, 2),
                              "mainScancode", OemToAnsiText(goods.mainScancode), "unit", OemToAnsiText(goods.unit),
                              "mainUnit", OemToAnsiText(goods.mainUnit), "name", OemToAnsiText(goods.name), "card",
                              goods.card});
}

// The scalar members come first, in a fixed order, followed by the arrays "discount1",
// "autoDiscount" and "roundDiscount".
std::unique_ptr<TJsonObject> DiscountSettingsToJSON(const TDiscountSettings& settings) {
  // The date goes out as YYMMDD: the full year of the coded date without its century.
  // With no date stored the year is unknown and the text is two blanks.
  const std::string bonusOldDate = CompactToYmd(settings.bonusOldDate).substr(2, 6);
  // Amounts are written as two-decimal text, whole numbers through std::to_string, and flags
  // through JSONFlagText, so every scalar member comes out as a string.
  std::unique_ptr<TJsonObject> object = JSONObjectFromPairs({
      "discountMaxChar", std::to_string(settings.discountMaxChar),
      "discountMinSum", JSONNumberText(settings.discountMinSum, 2),
      "discountNewCardFrom", settings.discountNewCardFrom,
      "discountNewCardTo", settings.discountNewCardTo,
      "discountRound", JSONNumberText(settings.discountRound, 2),
      "discountOrderOn", std::to_string(settings.discountOrderOn),
      "bonusOn", JSONFlagText(settings.bonusOn),
      "bonusF2", JSONFlagText(settings.bonusF2),
      "bonusF3", JSONFlagText(settings.bonusF3),
      "bonusProc", JSONNumberText(settings.bonusProc, 2),
      "bonusMinSum", JSONNumberText(settings.bonusMinSum, 2),
      "bonusMaxDisc", JSONNumberText(settings.bonusMaxDisc, 2),
      "bonusOldDate", bonusOldDate,
      "bonusOldTime", settings.bonusOldTime,
      "bonusDiscBD", std::to_string(settings.bonusDiscBD),
  });
  auto discountGoods = std::make_unique<TJSONTable>();
  for (const TDiscountGoods& goods : settings.discountGoods) discountGoods->Add(DiscountGoodsToJSON(goods));
  object->Add(u"discount1", std::move(discountGoods));
  auto autoDiscount = std::make_unique<TJSONTable>();
  // Only the first autoDiscountCount entries of the fixed array are written, kept within its
  // bounds. With a count of 7 and room for 5, five entries are written; a negative count writes
  // none.
  const int autoCount = std::clamp(settings.autoDiscountCount, 0, static_cast<int>(std::size(settings.autoDiscount)));
  for (int i = 0; i < autoCount; ++i) autoDiscount->Add(DiscountGoodsToJSON(settings.autoDiscount[i]));
  object->Add(u"autoDiscount", std::move(autoDiscount));
  auto roundDiscount = std::make_unique<TJSONTable>();
  // Unlike the other members, these go out as JSON numbers rather than text.
  for (double value : settings.roundDiscount) roundDiscount->Add(value);
  object->Add(u"roundDiscount", std::move(roundDiscount));
  return object;
}

namespace {

// The published answer of GET discount/info. Made on first use; never destroyed: a request
// thread may outlive the server at exit.
TSnapshot<std::string>& SettingsText() {
  // A function-local static, so it is built once, on the first call, from the default settings
  // text, and that first call may come from any thread.
  static auto& text = *new TSnapshot<std::string>(
      std::make_shared<const std::string>(DefaultDiscountSettingsText()));
  return text;
}

}  // namespace

std::string DefaultDiscountSettingsText() {
  // The temporary object from DiscountSettingsToJSON lives until the end of this full expression,
  // so .get() stays valid while Generate runs.
  return TJsonCodec::Generate(DiscountSettingsToJSON(DiscountSettings).get());
}

void LoadDiscountSettingsText(std::string text) {
  // The text is stored as given, with no parsing. Each later HandleDiscountInfo sends this text
  // instead of the default.
  SettingsText().Store(std::make_shared<const std::string>(std::move(text)));
}

// Sends whatever text the snapshot holds at the time of the call: the default until
// LoadDiscountSettingsText stores another.
void HandleDiscountInfo(RequestFrame& frame) { frame.SendShared(SettingsText().Load()); }
