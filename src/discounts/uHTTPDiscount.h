#pragma once
// discounts/uHTTPDiscount.h: buyers with their discount cards, and the discount settings.
//
// Buyers: the buyers and three sorted indexes over them, by card, by phone and by name
// key, held as one immutable snapshot (support/Snapshot). LoadBuyers (start-up, and an
// import of buyers while requests run) builds the new set aside and swaps it in whole;
// lookups never wait for an import and see the old set or the new one.
// The indexes are sorted and searched with one and the same case-insensitive comparison.
//
// Discount settings: one process-wide record that keeps its zero values in this edition.
// GET discount/info answers a published text: the record's, or the shop's own settings
// from the data folder (an immutable snapshot swapped in whole by an import).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/uHTTPDef.h"

class RequestFrame;
class TJsonObject;
class TJSONTable;

// Buyers ------------------------------------------------------------------------------

// Publishes rows as the buyers (row number = position) with their three indexes. Any
// thread; lookups that run meanwhile see the old buyers or the new ones.
void LoadBuyers(std::vector<TBuyer> rows);

// The name key of a text in code page 1251: code page 866, upper-cased (Latin and
// Cyrillic; the small letter yo keeps its case). The name index holds the keys of the
// first 15 characters of each name.
std::string NameKey(std::string_view text);

// A copy of the buyer whose card equals card exactly; empty when there is none.
std::optional<TBuyer> FindBuyerByCard(std::string_view card);

// The buyers whose phone equals phone exactly, as a list of buyer objects; null when
// there is none.
std::unique_ptr<TJSONTable> FindBuyersByPhone(std::string_view phone);

// The buyers whose name key begins with key, in index order; possibly empty. The index
// keeps 15 characters of each name; a longer key must begin the key of the whole name.
std::unique_ptr<TJSONTable> SearchBuyersByName(std::string_view key);

// The buyer as a JSON object of eight string members: "card", "fio", "birthDay",
// "active", "discountProc", "phone", "email", "vipGroup".
std::unique_ptr<TJsonObject> BuyerToJSON(const TBuyer& buyer);

// GET buyer/card?card=...: 200 with the buyer object, 404 for an unknown card.
void HandleBuyerCard(RequestFrame& frame);
// GET buyer/phone?phone=...: 200 with {"buyers":[...]}, 404 for an unknown phone.
void HandleBuyerPhone(RequestFrame& frame);
// GET buyers?fio=...: 200 with {"buyers":[...]}, the list possibly empty. The value is
// UTF-8; a value that is not valid UTF-8 searches with an empty key and lists everyone.
void HandleBuyers(RequestFrame& frame);
// GET buyer/discount?card=...&type=...: 200 with {"vipGroupDiscount":0} for a known card,
// 404 otherwise.
void HandleBuyerDiscount(RequestFrame& frame);
// Each of the four answers 400, looking nothing up, when the parameter list is not
// exactly the route's names in order or a required value is empty.

// Discount settings -------------------------------------------------------------------

// One good of a discount or an automatic discount. The texts marked 866 are kept in code
// page 866, as the stored settings hold them.
struct TDiscountGoods {
  std::string name;          // code page 866
  double price = 0;
  std::string card;
  std::string unit;          // code page 866
  double coeff = 0;
  std::string mainUnit;      // code page 866
  std::string mainScancode;  // code page 866
};

struct TDiscountSettings {
  int discountMaxChar = 0;
  double discountMinSum = 0;
  std::string discountNewCardFrom;
  std::string discountNewCardTo;
  double discountRound = 0;
  unsigned char discountOrderOn = 0;
  bool bonusOn = false;
  bool bonusF2 = false;
  bool bonusF3 = false;
  double bonusProc = 0;
  double bonusMinSum = 0;
  double bonusMaxDisc = 0;
  std::string bonusOldDate;  // compact date code (YYMMDD with a coded year), or empty
  std::string bonusOldTime;
  int bonusDiscBD = 0;
  TDiscountGoods discountGoods[12];
  int autoDiscountCount = 0;  // 0 to 10
  TDiscountGoods autoDiscount[10];
  double roundDiscount[10] = {};
};

// The settings of this edition: nothing loads them, so every field keeps its zero value.
// Never destroyed: a request thread may outlive the server at exit.
extern const TDiscountSettings& DiscountSettings;

std::unique_ptr<TJsonObject> DiscountGoodsToJSON(const TDiscountGoods& goods);
std::unique_ptr<TJsonObject> DiscountSettingsToJSON(const TDiscountSettings& settings);

// The text of DiscountSettings as GET discount/info answers it.
std::string DefaultDiscountSettingsText();
// Publishes text as the answer of GET discount/info (until then it is
// DefaultDiscountSettingsText()). Any thread; requests never wait for it and see the old
// text or the new one.
void LoadDiscountSettingsText(std::string text);

// GET discount/info: 200 with the discount settings object; reads no parameters.
void HandleDiscountInfo(RequestFrame& frame);
