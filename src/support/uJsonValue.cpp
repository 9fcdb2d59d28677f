/*
 * Implements the JSON value tree. The base TJsonBase versions give neutral answers (a null value,
 * no children, a count of zero), and the scalars and TJsonMember inherit those. Scalars convert
 * between number, boolean and text in SetValue and AnsiText, using TJsonCodec's number format and
 * code page 1251. A list keeps its owned children in a vector. An object keeps its members by
 * value in insertion order, plus an optional index of positions sorted by name, which each change
 * to member order or names must extend or drop.
 */
#include "support/uJsonValue.h"

// The value tree: the nodes and their conversions. The text form is in uJsonCodec.cpp.

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/CodePage1251.h"
#include "platform/Locale.h"

namespace {

// Objects with at most this many members are searched in order; larger ones get the
// sorted name index on their first Find.
constexpr int SmallObject = 8;

}  // namespace

// --- TJsonBase and the scalars ---

TJsonVariant TJsonBase::Value() const { return {}; }
void TJsonBase::SetValue(const TJsonVariant&) {}
TJsonBase* TJsonBase::Child(int) const { return nullptr; }
void TJsonBase::SetChild(int, std::unique_ptr<TJsonBase>) {}
int TJsonBase::Count() const { return 0; }
// On a scalar or a member, any key gives back the node itself, whereas a container's failed lookup
// gives nullptr.
TJsonBase* TJsonBase::Field(const TJsonVariant&) { return this; }
TJsonKind TJsonBase::Kind() const { return jsBase; }
std::string_view TJsonBase::KindText() const { return "jsBase"; }

// Dispatches on the variant that Value() returns, so the conversion follows the node's kind; null
// and every non-scalar reach the throw, whose message names the kind.
std::string TJsonBase::AnsiText() const {
  TJsonVariant value = Value();
  if (const auto* text = std::get_if<std::u16string>(&value)) return Utf16ToAnsi(*text);
  if (const auto* number = std::get_if<double>(&value))
    return TJsonCodec::NumberText(*number, DecimalSeparator);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "True" : "False";
  throw std::runtime_error(std::string("JSON value of kind ") + std::string(KindText()) + " has no text");
}

// The long double is narrowed to double here, so Value() can lose precision that Number() keeps.
TJsonVariant TJsonNumber::Value() const { return static_cast<double>(number_); }

// Takes a number, a boolean as 1 or 0, or a text in the JSON number format (with "." or
// the local decimal separator).
void TJsonNumber::SetValue(const TJsonVariant& value) {
  if (const auto* number = std::get_if<double>(&value)) {
    number_ = *number;
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    number_ = *flag ? 1 : 0;
  } else if (const auto* text = std::get_if<std::u16string>(&value)) {
    std::string ansi = Utf16ToAnsi(*text);
    // Turning the local separator into '.' lets ReadNumber read text that AnsiText wrote: with ','
    // as separator, "1,5" reads as 1.5; with '.' as separator the replace changes nothing.
    std::replace(ansi.begin(), ansi.end(), DecimalSeparator, '.');
    std::optional<long double> number = TJsonCodec::ReadNumber(ansi);
    if (!number) throw std::runtime_error("Text is not a number: " + ansi);
    number_ = *number;
  } else {
    throw std::runtime_error("JSON null cannot become a number");
  }
}

TJsonVariant TJsonString::Value() const { return text_; }

// Takes a text, a number as AnsiText writes it, or a boolean as "True" or "False".
void TJsonString::SetValue(const TJsonVariant& value) {
  if (const auto* text = std::get_if<std::u16string>(&value)) {
    text_ = *text;
  } else if (const auto* number = std::get_if<double>(&value)) {
    text_ = AnsiToUtf16(TJsonCodec::NumberText(*number, DecimalSeparator));
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    text_ = *flag ? u"True" : u"False";
  } else {
    throw std::runtime_error("JSON null cannot become a text");
  }
}

TJsonVariant TJsonBoolean::Value() const { return flag_; }

// Takes a boolean, a number (non-zero is true) or the text "true" or "false" in any case.
void TJsonBoolean::SetValue(const TJsonVariant& value) {
  if (const auto* flag = std::get_if<bool>(&value)) {
    flag_ = *flag;
  } else if (const auto* number = std::get_if<double>(&value)) {
    flag_ = *number != 0;
  } else if (const auto* text = std::get_if<std::u16string>(&value)) {
    const std::string ansi = Utf16ToAnsi(*text);  // only ASCII letters can spell the words
    if (SameTextAscii(ansi, "true")) {
      flag_ = true;
    } else if (SameTextAscii(ansi, "false")) {
      flag_ = false;
    } else {
      throw std::runtime_error("Text is not a boolean: " + ansi);
    }
  } else {
    throw std::runtime_error("JSON null cannot become a boolean");
  }
}

// --- Containers ---

TJsonMember& TJsonMember::operator=(TJsonMember&& other) noexcept {
  name_ = std::move(other.name_);
  node_ = std::move(other.node_);
  return *this;
}

TJsonBase* TJsonCustomList::Field(const TJsonVariant& key) {
  if (const auto* number = std::get_if<double>(&key)) {
    // nearbyint rounds to the nearest position, so 1.6 gives Child(2). NaN fails both comparisons
    // and gives nullptr, and -0.4 rounds to -0, which passes >= 0 and gives Child(0). A text key
    // on a list falls through to return the list itself.
    double position = std::nearbyint(*number);
    return position >= 0 && position < Count() ? Child(static_cast<int>(position)) : nullptr;
  }
  return this;
}

// Popping from the back destroys the children last one first, which plain vector destruction does
// not specify.
TJsonList::~TJsonList() {
  while (!items_.empty()) items_.pop_back();
}

int TJsonList::Add(std::unique_ptr<TJsonBase> node) {
  if (!node) return -1;
  items_.push_back(std::move(node));
  return Count() - 1;
}

int TJsonList::Add(double number) { return Add(std::make_unique<TJsonNumber>(number)); }

void TJsonList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  // The removed node waits in doomed and is destroyed on return, after the vector is rearranged.
  // With 4 items, Delete(1) moves item 3 into position 1 and leaves 3 items; Delete(3) only pops.
  std::unique_ptr<TJsonBase> doomed = std::move(items_[index]);
  if (index != Count() - 1) items_[index] = std::move(items_.back());
  items_.pop_back();
}

TJsonBase* TJsonList::Child(int index) const {
  return index >= 0 && index < Count() ? items_[index].get() : nullptr;
}

void TJsonList::SetChild(int index, std::unique_ptr<TJsonBase> node) {
  if (node && index >= 0 && index < Count()) items_[index] = std::move(node);
}

// --- TJsonObject ---

TJsonObject::~TJsonObject() {
  while (!members_.empty()) members_.pop_back();
}

int TJsonObject::AddMember(TJsonMember member) {
  members_.push_back(std::move(member));
  int position = Count() - 1;
  if (indexed_) {
    const std::u16string& name = members_[position].Name();
    // The new position is the largest, so inserting it after all equal names keeps the index
    // ordered by name and then position, with no re-sort.
    auto at = std::upper_bound(index_.begin(), index_.end(), name,
                               [this](const std::u16string& n, int i) { return n < members_[i].Name(); });
    index_.insert(at, position);
  }
  return position;
}

int TJsonObject::Add(std::u16string_view name, std::unique_ptr<TJsonBase> node) {
  if (!node) return -1;
  return AddMember(TJsonMember(std::u16string(name), std::move(node)));
}

int TJsonObject::Add(std::u16string_view name, std::string_view text) {
  return Add(name, std::make_unique<TJsonString>(AnsiToUtf16(text)));
}

int TJsonObject::Add(std::u16string_view name, double number) {
  return Add(name, std::make_unique<TJsonNumber>(number));
}

int TJsonObject::Add(std::u16string_view name, int number) {
  return Add(name, std::make_unique<TJsonNumber>(number));
}

TJsonBase* TJsonObject::Find(std::u16string_view name) const {
  // With no index yet and at most SmallObject members, a linear scan is used, and its first hit is
  // the first member of the name.
  if (!indexed_ && Count() <= SmallObject) {
    for (const TJsonMember& member : members_)
      if (member.Name() == name) return member.Node();
    return nullptr;
  }
  auto nameAt = [this](int i) -> const std::u16string& { return members_[i].Name(); };
  if (!indexed_) {
    index_.resize(members_.size());
    for (int i = 0; i < Count(); ++i) index_[i] = i;
    // Being mutable, the index can be built inside this const call. stable_sort keeps equal names
    // in position order: names b, a, b at positions 0, 1, 2 give the index 1, 0, 2, and
    // lower_bound on b lands on position 0, the same member the scan would find.
    std::stable_sort(index_.begin(), index_.end(), [&](int a, int b) { return nameAt(a) < nameAt(b); });
    indexed_ = true;
  }
  auto at = std::lower_bound(index_.begin(), index_.end(), name,
                             [&](int i, std::u16string_view n) { return nameAt(i) < n; });
  return at != index_.end() && nameAt(*at) == name ? members_[*at].Node() : nullptr;
}

TJsonMember* TJsonObject::Member(int index) const {
  return index >= 0 && index < Count() ? const_cast<TJsonMember*>(&members_[index]) : nullptr;
}

std::string TJsonObject::MemberText(std::u16string_view name) const {
  const TJsonBase* node = Find(name);
  if (!node) throw std::runtime_error("JSON member " + Utf16ToAnsi(name) + " is missing");
  return node->AnsiText();
}

std::unique_ptr<TJsonBase> TJsonObject::Extract(std::u16string_view name) {
  // The linear search takes the first member of the name in insertion order, the same one Find
  // returns.
  const auto member = std::find_if(members_.begin(), members_.end(),
                                   [&](const TJsonMember& m) { return m.Name() == name; });
  if (member == members_.end()) return nullptr;
  std::unique_ptr<TJsonBase> node = std::move(member->node_);
  members_.erase(member);
  // Erasing shifts every later position down by one, so the index is dropped rather than patched;
  // the next Find on a large object rebuilds it.
  indexed_ = false;
  index_.clear();
  return node;
}

void TJsonObject::SetChild(int index, std::unique_ptr<TJsonBase> node) {
  auto* member = dynamic_cast<TJsonMember*>(node.get());
  // Only a TJsonMember that holds a value is accepted. Its name and value move into the slot, and
  // the emptied shell is destroyed with node on return; the new name may sort elsewhere, so the
  // index is dropped.
  if (!member || !member->Node() || index < 0 || index >= Count()) return;
  members_[index] = std::move(*member);
  indexed_ = false;
  index_.clear();
}

TJsonBase* TJsonObject::Field(const TJsonVariant& key) {
  // A text key names a member; any other key takes the list rule (a rounded position, or the
  // object itself).
  if (const auto* name = std::get_if<std::u16string>(&key)) return Find(*name);
  return TJsonCustomList::Field(key);
}
