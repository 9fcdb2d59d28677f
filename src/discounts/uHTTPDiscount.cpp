// Buyers and their discount cards: the store, its three indexes, the lookups and the
// buyer routes.

#include "discounts/uHTTPDiscount.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "api/RequestFrame.h"
#include "support/CodePage1251.h"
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

// Written by LoadDemoBuyers during start-up only; every lookup walks an index under
// BuyersLock.
std::mutex BuyersLock;
std::vector<TBuyer> Buyers;
TBuyerIndex CardIndex;   // every buyer
TBuyerIndex PhoneIndex;  // buyers with a phone
TBuyerIndex NameIndex;   // buyers with a name; key: NameKey of its first 15 characters

void SortIndex(TBuyerIndex& index) { std::stable_sort(index.begin(), index.end(), TLessNoCase()); }

// The rows whose key equals key exactly, in index order. The binary search brings the
// entries equal without regard to case together; of those only exact ones count.
std::vector<std::size_t> FindRows(const TBuyerIndex& index, std::string_view key) {
  auto [first, last] = std::equal_range(index.begin(), index.end(), key, TLessNoCase());
  std::vector<std::size_t> rows;
  for (auto entry = first; entry != last; ++entry)
    if (entry->key == key && entry->row < Buyers.size()) rows.push_back(entry->row);
  return rows;
}

// Strict UTF-8 to UTF-16: empty text unless every byte belongs to a well-formed sequence
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::u16string DecodeUtf8(std::string_view utf8) {
  std::u16string text;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return {};
    }
    if (utf8.size() - i < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      const bool valid = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
      if (!valid) return {};
      code = (code << 6) | (next & 0x3F);
    }
    if (code < 0x10000) {
      text += static_cast<char16_t>(code);
    } else {
      code -= 0x10000;
      text += static_cast<char16_t>(0xD800 + (code >> 10));
      text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
    i += length;
  }
  return text;
}

// The value of the one parameter name, when the request has exactly that parameter with
// a non-empty value.
bool SingleParam(const RequestFrame& frame, std::string_view name, std::string& value) {
  std::vector<std::string> values;
  if (!frame.ReadParams({name}, values) || values[0].empty()) return false;
  value = std::move(values[0]);
  return true;
}

}  // namespace

void LoadDemoBuyers() {
  Buyers = DemoBuyers();
  for (TBuyerIndex* index : {&CardIndex, &PhoneIndex, &NameIndex}) {
    index->clear();
    index->reserve(Buyers.size());
  }
  for (std::size_t row = 0; row < Buyers.size(); ++row) {
    const TBuyer& buyer = Buyers[row];
    CardIndex.push_back({buyer.card, row});
    if (!buyer.phone.empty()) PhoneIndex.push_back({buyer.phone, row});
    if (!buyer.fio.empty()) NameIndex.push_back({NameKey(buyer.fio.substr(0, NameKeyLength)), row});
  }
  for (TBuyerIndex* index : {&CardIndex, &PhoneIndex, &NameIndex}) SortIndex(*index);
}

std::string NameKey(std::string_view text) { return OemUpperCase(AnsiToOemText(text)); }

std::optional<TBuyer> FindBuyerByCard(std::string_view card) {
  std::lock_guard<std::mutex> guard(BuyersLock);
  std::vector<std::size_t> rows = FindRows(CardIndex, card);
  if (rows.empty()) return std::nullopt;
  return Buyers[rows.front()];
}

std::unique_ptr<TJSONTable> FindBuyersByPhone(std::string_view phone) {
  std::lock_guard<std::mutex> guard(BuyersLock);
  std::vector<std::size_t> rows = FindRows(PhoneIndex, phone);
  if (rows.empty()) return nullptr;
  auto list = std::make_unique<TJSONTable>();
  for (std::size_t row : rows) list->Add(BuyerToJSON(Buyers[row]));
  return list;
}

std::unique_ptr<TJSONTable> SearchBuyersByName(std::string_view key) {
  std::lock_guard<std::mutex> guard(BuyersLock);
  auto list = std::make_unique<TJSONTable>();
  for (const TBuyerIndexEntry& entry : NameIndex)
    if (entry.key.starts_with(key) && entry.row < Buyers.size()) list->Add(BuyerToJSON(Buyers[entry.row]));
  return list;
}

std::unique_ptr<TJsonObject> BuyerToJSON(const TBuyer& buyer) {
  return JSONObjectFromPairs({"card", buyer.card, "fio", buyer.fio, "birthDay", buyer.birthDay, "active",
                              buyer.active, "discountProc", buyer.discountProc, "phone", buyer.phone, "email",
                              buyer.email, "vipGroup", buyer.vipGroup});
}

void HandleBuyerCard(RequestFrame& frame) {
  std::string card;
  if (!SingleParam(frame, "card", card)) {
    frame.AnswerBadRequest();
    return;
  }
  std::optional<TBuyer> buyer = FindBuyerByCard(card);
  if (!buyer) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer = BuyerToJSON(*buyer);
  frame.SendAnswer();
}

void HandleBuyerPhone(RequestFrame& frame) {
  std::string phone;
  if (!SingleParam(frame, "phone", phone)) {
    frame.AnswerBadRequest();
    return;
  }
  std::unique_ptr<TJSONTable> buyers = FindBuyersByPhone(phone);
  if (!buyers) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer->Add(u"buyers", std::move(buyers));
  frame.SendAnswer();
}

void HandleBuyers(RequestFrame& frame) {
  std::string fio;
  if (!SingleParam(frame, "fio", fio)) {
    frame.AnswerBadRequest();
    return;
  }
  frame.Answer->Add(u"buyers", SearchBuyersByName(NameKey(Utf16ToAnsi(DecodeUtf8(fio)))));
  frame.SendAnswer();
}

void HandleBuyerDiscount(RequestFrame& frame) {
  std::vector<std::string> values;  // the type is not used
  if (!frame.ReadParams({"card", "type"}, values) || values[0].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  if (!FindBuyerByCard(values[0])) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer->Add(u"vipGroupDiscount", 0);
  frame.SendAnswer();
}
