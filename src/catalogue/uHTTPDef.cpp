/*
 * Publishes the goods as one immutable catalogue and finds them by scan code. LoadSku moves the
 * rows into a new TCatalogue, builds an index of row numbers sorted by scan code, and swaps the
 * whole catalogue into the shared snapshot. TGoodsView loads that snapshot once and keeps it
 * alive, so every Find through one view reads the same catalogue. FindSku looks up through a
 * short-lived view and copies the good out.
 */
#include "catalogue/uHTTPDef.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "support/Snapshot.h"
#include "support/uHTTPJson.h"

// One published catalogue; never changed once published.
struct TCatalogue {
  std::vector<TSku> goods;             // in load order
  // Stable, so rows with equal scan codes keep load order: rows 0 "B", 1 "A", 2 "A" give the index
  // 1, 2, 0, and a lookup of "A" finds row 1.
  std::vector<std::uint32_t> index;    // rows of goods sorted by scan code, byte-wise; stable
};

namespace {

// Never destroyed, like every store a request can reach: a request thread may outlive the
// server at exit.
TSnapshot<TCatalogue>& Catalogue =
    *new TSnapshot<TCatalogue>(std::make_shared<const TCatalogue>());

}  // namespace

// The order of these entries is the order of the good's JSON members.
const std::array<TRecordField<TSku>, 15> SkuFields = {{
    {"scancode", &TSku::scancode, 64},
    {"name", &TSku::name, 1024},
    {"rest", &TSku::rest, 32},
    {"ordered", &TSku::ordered, 32},
    {"price", &TSku::price, 32},
    {"realPrice", &TSku::realPrice, 32},
    {"sourcePrice", &TSku::sourcePrice, 32},
    {"photo", &TSku::photo, 128},
    {"info", &TSku::info, 4096},
    {"unit", &TSku::unit, 32},
    {"type", &TSku::type, 32},
    {"coeff", &TSku::coeff, 32},
    {"noDiscount", &TSku::noDiscount, 32},
    {"addDiscount", &TSku::addDiscount, 32},
    {"discountPriceCard", &TSku::discountPriceCard, 32},
}};

const std::array<TRecordField<TBuyer>, 8> BuyerFields = {{
    {"card", &TBuyer::card, 64},
    {"fio", &TBuyer::fio, 255},
    {"birthDay", &TBuyer::birthDay, 8},
    {"active", &TBuyer::active, 8},
    {"discountProc", &TBuyer::discountProc, 32},
    {"phone", &TBuyer::phone, 32},
    {"email", &TBuyer::email, 255},
    {"vipGroup", &TBuyer::vipGroup, 64},
}};

void LoadSku(std::vector<TSku> rows) {
  auto catalogue = std::make_shared<TCatalogue>();
  catalogue->goods = std::move(rows);
  const std::vector<TSku>& goods = catalogue->goods;
  catalogue->index.resize(goods.size());
  for (std::uint32_t row = 0; row < goods.size(); ++row) catalogue->index[row] = row;
  // The comparator reads goods through a reference into the catalogue itself, which stays valid
  // because the rows have already been moved there.
  std::stable_sort(catalogue->index.begin(), catalogue->index.end(),
                   [&goods](std::uint32_t a, std::uint32_t b) { return goods[a].scancode < goods[b].scancode; });
  Catalogue.Store(std::move(catalogue));
}

TGoodsView::TGoodsView() : catalogue_(Catalogue.Load()) {}

const TSku* TGoodsView::Find(std::string_view scancode) const {
  const std::vector<TSku>& goods = catalogue_->goods;
  // lower_bound finds the first indexed row whose code is not less than scancode, which is the
  // first of its duplicates.
  const auto entry = std::lower_bound(catalogue_->index.begin(), catalogue_->index.end(), scancode,
                                      [&goods](std::uint32_t row, std::string_view code) { return goods[row].scancode < code; });
  // lower_bound also lands on a greater code: looking up "AB" among "A" and "B" stops at "B",
  // which is not equal, so there is no match.
  if (entry == catalogue_->index.end() || goods[*entry].scancode != scancode) return nullptr;
  return &goods[*entry];
}

std::optional<TSku> FindSku(std::string_view scancode) {
  const TGoodsView goods;  // holds the catalogue until the good is copied
  const TSku* sku = goods.Find(scancode);
  if (sku == nullptr) return std::nullopt;
  return *sku;
}

std::unique_ptr<TJsonObject> SkuToJSON(const TSku& sku) { return JSONObjectFromRecord(sku, SkuFields); }
