#pragma once
// catalogue/uHTTPDef.h: the business records shared across the server, and the catalogue.
//
// TSku is one good; TBuyer is one buyer with a discount card. Both are plain records of
// 8-bit texts in code page 1251, empty when unset; their field names are also their JSON
// member names. TBuyer lives here because a saved order carries one; the buyers
// themselves are kept by discounts/uHTTPDiscount.
//
// The catalogue (the goods in load order, and an index of them sorted by scan code with a
// case-sensitive comparison) is an immutable snapshot (support/Snapshot): LoadSku
// (start-up, and an import of goods while requests run) builds the new one aside and swaps
// it in whole, and request threads never wait for an import, each seeing the old catalogue
// or the new one, never a mix.
//
// SkuFields and BuyerFields describe a record's fields once (support/RecordFields.h):
// its JSON object, the data folder's table and the import's checks read them.

#include <memory>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/RecordFields.h"

class TJsonObject;

struct TSku {
  std::string scancode;           // the scan (bar) code; the lookup key
  std::string name;               // article, 0x01, goods group name
  std::string rest;               // stock on hand
  std::string ordered;            // quantity already taken by orders
  std::string price;              // current price
  std::string realPrice;          // price to charge
  std::string sourcePrice;        // base price before any discount
  std::string photo;              // photo id ("I" + scan code), empty without a photo
  std::string info;               // place codes, 0x01, description
  std::string unit;               // unit of measure
  std::string type;               // goods type code
  std::string coeff;              // coefficient
  std::string noDiscount;         // small integer code
  std::string addDiscount;        // small integer code
  std::string discountPriceCard;  // price for a holder of a discount card
};

struct TBuyer {
  std::string fio;           // full name
  std::string card;          // discount card number
  std::string phone;         // phone number without country code
  std::string birthDay;      // YYYYMMDD or empty
  std::string active;        // "1" when the card is active
  std::string discountProc;  // discount in percent, "." as decimal point
  std::string email;
  std::string vipGroup;
};

// The fifteen fields of a good, in the order of its JSON object.
extern const std::array<TRecordField<TSku>, 15> SkuFields;
// The eight fields of a buyer, in the order of its JSON object.
extern const std::array<TRecordField<TBuyer>, 8> BuyerFields;

// Publishes rows as the catalogue (row number = position) with its scan-code index;
// duplicate scan codes are kept (the first in load order is found). Any thread; requests
// that run meanwhile see the old catalogue or the new one.
void LoadSku(std::vector<TSku> rows);

// A copy of the good whose scan code equals scancode byte for byte (no trimming, no case
// folding); empty when there is none.
std::optional<TSku> FindSku(std::string_view scancode);

struct TCatalogue;

// The catalogue as it is when the view is made, kept for as long as the view lives: for
// a caller that looks up many goods at once (the lines of orders), one catalogue for all
// of them and no copies.
class TGoodsView {
 public:
  TGoodsView();
  // The good FindSku would give, or null; valid while the view lives.
  const TSku* Find(std::string_view scancode) const;

 private:
  std::shared_ptr<const TCatalogue> catalogue_;
};

// The good as a JSON object of fifteen string members, in field order.
std::unique_ptr<TJsonObject> SkuToJSON(const TSku& sku);
