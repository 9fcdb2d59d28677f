// Buyers and their discount cards: the store, its three indexes, the lookups and the
// buyer routes.

#include "discounts/uHTTPDiscount.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"
#include "support/Snapshot.h"
#include "support/WString.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

namespace {

constexpr std::size_t NameKeyLength = 15;  // characters of a name the name index keeps

struct TBuyerIndexEntry {
  std::string key;
  std::size_t row;  // position of the buyer in Buyers
};
using TBuyerIndex = std::vector<TBuyerIndexEntry>;

// The one case-insensitive comparison that orders the three indexes and drives their
// binary search: byte by byte on the code page 866 upper case of each byte.
bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(OemUpperChar(x)) < static_cast<unsigned char>(OemUpperChar(y));
  });
}

struct TLessNoCase {
  bool operator()(const TBuyerIndexEntry& e, std::string_view key) const { return LessNoCase(e.key, key); }
  bool operator()(std::string_view key, const TBuyerIndexEntry& e) const { return LessNoCase(key, e.key); }
  bool operator()(const TBuyerIndexEntry& a, const TBuyerIndexEntry& b) const { return LessNoCase(a.key, b.key); }
};

// One published set of buyers with its indexes; never changed once published.
struct TBuyerSet {
  std::vector<TBuyer> buyers;
  TBuyerIndex cardIndex;   // every buyer
  TBuyerIndex phoneIndex;  // buyers with a phone
  TBuyerIndex nameIndex;   // buyers with a name; key: NameKey of its first 15 characters
};

// Published by LoadBuyers; requests read it without waiting for a load. Never destroyed: a request
// thread may outlive the server at exit.
TSnapshot<TBuyerSet>& BuyerSet =
    *new TSnapshot<TBuyerSet>(std::make_shared<const TBuyerSet>());

void SortIndex(TBuyerIndex& index) { std::stable_sort(index.begin(), index.end(), TLessNoCase()); }

// The rows whose key equals key exactly, in index order. The binary search brings the
// entries equal without regard to case together; of those only exact ones count.
std::vector<std::size_t> FindRows(const TBuyerIndex& index, std::string_view key) {
  auto [first, last] = std::equal_range(index.begin(), index.end(), key, TLessNoCase());
  std::vector<std::size_t> rows;
  for (auto entry = first; entry != last; ++entry)
    if (entry->key == key) rows.push_back(entry->row);
  return rows;
}

// The value of the one parameter name, when the request has exactly that parameter with
// a non-empty value.
std::optional<std::string> SingleParam(const RequestFrame& frame, std::string_view name) {
  auto params = frame.ReadParams({name});
  if (!params || (*params)[0].empty()) return std::nullopt;
  return std::move((*params)[0]);
}

}  // namespace

void LoadBuyers(std::vector<TBuyer> rows) {
  auto set = std::make_shared<TBuyerSet>();
  set->buyers = std::move(rows);
  for (TBuyerIndex* index : {&set->cardIndex, &set->phoneIndex, &set->nameIndex}) index->reserve(set->buyers.size());
  for (std::size_t row = 0; row < set->buyers.size(); ++row) {
    const TBuyer& buyer = set->buyers[row];
    set->cardIndex.push_back({buyer.card, row});
    if (!buyer.phone.empty()) set->phoneIndex.push_back({buyer.phone, row});
    if (!buyer.fio.empty()) set->nameIndex.push_back({NameKey(buyer.fio.substr(0, NameKeyLength)), row});
  }
  for (TBuyerIndex* index : {&set->cardIndex, &set->phoneIndex, &set->nameIndex}) SortIndex(*index);
  BuyerSet.Store(std::move(set));
}

std::string NameKey(std::string_view text) { return OemUpperCase(AnsiToOemText(text)); }

std::optional<TBuyer> FindBuyerByCard(std::string_view card) {
  const std::shared_ptr<const TBuyerSet> set = BuyerSet.Load();
  std::vector<std::size_t> rows = FindRows(set->cardIndex, card);
  if (rows.empty()) return std::nullopt;
  return set->buyers[rows.front()];
}

std::unique_ptr<TJSONTable> FindBuyersByPhone(std::string_view phone) {
  const std::shared_ptr<const TBuyerSet> set = BuyerSet.Load();
  std::vector<std::size_t> rows = FindRows(set->phoneIndex, phone);
  if (rows.empty()) return nullptr;
  auto list = std::make_unique<TJSONTable>();
  for (std::size_t row : rows) list->Add(BuyerToJSON(set->buyers[row]));
  return list;
}

std::unique_ptr<TJSONTable> SearchBuyersByName(std::string_view key) {
  const std::shared_ptr<const TBuyerSet> set = BuyerSet.Load();
  auto list = std::make_unique<TJSONTable>();
  const std::string_view indexed = key.substr(0, NameKeyLength);
  for (const TBuyerIndexEntry& entry : set->nameIndex) {
    if (!entry.key.starts_with(indexed)) continue;
    const TBuyer& buyer = set->buyers[entry.row];
    if (key.size() > NameKeyLength && !NameKey(buyer.fio).starts_with(key)) continue;
    list->Add(BuyerToJSON(buyer));
  }
  return list;
}

std::unique_ptr<TJsonObject> BuyerToJSON(const TBuyer& buyer) { return JSONObjectFromRecord(buyer, BuyerFields); }

void HandleBuyerCard(RequestFrame& frame) {
  std::optional<std::string> card = SingleParam(frame, "card");
  if (!card) {
    frame.AnswerBadRequest();
    return;
  }
  std::optional<TBuyer> buyer = FindBuyerByCard(*card);
  if (!buyer) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer = BuyerToJSON(*buyer);
  frame.SendAnswer();
}

void HandleBuyerPhone(RequestFrame& frame) {
  std::optional<std::string> phone = SingleParam(frame, "phone");
  if (!phone) {
    frame.AnswerBadRequest();
    return;
  }
  std::unique_ptr<TJSONTable> buyers = FindBuyersByPhone(*phone);
  if (!buyers) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer->Add(u"buyers", std::move(buyers));
  frame.SendAnswer();
}

void HandleBuyers(RequestFrame& frame) {
  std::optional<std::string> fio = SingleParam(frame, "fio");
  if (!fio) {
    frame.AnswerBadRequest();
    return;
  }
  frame.Answer->Add(u"buyers", SearchBuyersByName(NameKey(Utf16ToAnsi(Utf8ToUtf16(*fio)))));
  frame.SendAnswer();
}

void HandleBuyerDiscount(RequestFrame& frame) {
  auto params = frame.ReadParams({"card", "type"});
  if (!params || (*params)[0].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& [card, type] = *params;  // the type is not used
  if (!FindBuyerByCard(card)) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer->Add(u"vipGroupDiscount", 0);
  frame.SendAnswer();
}
