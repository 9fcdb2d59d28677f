#include "catalogue/uHTTPDef.h"

#include <algorithm>
#include <utility>

#include "support/uHTTPJson.h"

namespace {

struct TSkuIndexEntry {
  std::string scancode;
  std::size_t row;  // position of the good in SkuList
};

// Written by LoadSku during start-up only, read-only afterwards. Never destroyed, like
// every store a request can reach: a request thread may outlive the server at exit.
std::vector<TSku>& SkuList = *new std::vector<TSku>;
std::vector<TSkuIndexEntry>& SkuIndex = *new std::vector<TSkuIndexEntry>;  // sorted by scancode, byte-wise; duplicates kept

}  // namespace

void LoadSku(std::vector<TSku> rows) {
  SkuList = std::move(rows);
  SkuIndex.clear();
  SkuIndex.reserve(SkuList.size());
  for (std::size_t row = 0; row < SkuList.size(); ++row) SkuIndex.push_back({SkuList[row].scancode, row});
  std::stable_sort(SkuIndex.begin(), SkuIndex.end(),
                   [](const TSkuIndexEntry& a, const TSkuIndexEntry& b) { return a.scancode < b.scancode; });
}

std::optional<TSku> FindSku(std::string_view scancode) {
  auto entry = std::lower_bound(SkuIndex.begin(), SkuIndex.end(), scancode,
                                [](const TSkuIndexEntry& e, std::string_view code) { return e.scancode < code; });
  if (entry == SkuIndex.end() || entry->row >= SkuList.size()) return std::nullopt;
  const TSku& sku = SkuList[entry->row];
  if (sku.scancode != scancode) return std::nullopt;
  return sku;
}

std::unique_ptr<TJsonObject> SkuToJSON(const TSku& sku) {
  return JSONObjectFromPairs({"scancode", sku.scancode, "name", sku.name, "rest", sku.rest, "ordered", sku.ordered,
                              "price", sku.price, "realPrice", sku.realPrice, "sourcePrice", sku.sourcePrice, "photo",
                              sku.photo, "info", sku.info, "unit", sku.unit, "type", sku.type, "coeff", sku.coeff,
                              "noDiscount", sku.noDiscount, "addDiscount", sku.addDiscount, "discountPriceCard",
                              sku.discountPriceCard});
}
