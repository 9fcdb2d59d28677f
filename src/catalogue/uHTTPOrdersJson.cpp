#include "catalogue/uHTTPOrdersJson.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/CodePage1251.h"
#include "support/WString.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

namespace {

// ---- Reading a save body ----

bool SameName(std::u16string_view name, std::string_view ascii) {
  return name.size() == ascii.size() && std::equal(ascii.begin(), ascii.end(), name.begin());
}

const TJsonObject& AsObject(const TJsonBase* node, std::string_view name) {
  if (node == nullptr || node->Kind() != jsObject)
    throw std::runtime_error("a save body lacks an object " + std::string(name));
  return static_cast<const TJsonObject&>(*node);
}

const TJsonObject& ObjectMember(const TJsonObject& object, std::u16string_view name) {
  return AsObject(object.Find(name), Utf16ToAnsi(name));
}

// A scalar value as stored text: a string as its text, a number in its JSON form (with
// "." as the decimal point). Adds to replaced the characters of a string that code page
// 1251 lacks. Throws when the value is missing (null node), null or not a scalar.
std::string TextValue(const TJsonBase* node, std::string_view name, std::size_t& replaced) {
  if (node == nullptr) throw std::runtime_error("a save body lacks " + std::string(name));
  if (node->Kind() == jsNumber) return TJsonCodec::Generate(node);
  if (node->Kind() == jsString) {
    const std::u16string& text = static_cast<const TJsonString&>(*node).Text();
    replaced += CharactersNotInAnsi(text);
    return Utf16ToAnsi(text);
  }
  return node->AnsiText();
}

std::string TextMember(const TJsonObject& object, std::u16string_view name, std::size_t& replaced) {
  return TextValue(object.Find(name), Utf16ToAnsi(name), replaced);
}

// A number as the device sent it, with a point: blanks trimmed, a decimal comma made ".".
std::string PointMember(const TJsonObject& object, std::u16string_view name, std::size_t& replaced) {
  return LocalSeparatorToPoint(TextMember(object, name, replaced));
}

TManager ReadManager(const TJsonObject& manager, std::size_t& replaced) {
  return {TextMember(manager, u"id", replaced), TextMember(manager, u"fio", replaced)};
}

// A line is read in one pass over its members, each taken by the first member of its name
// (as Find would), rather than by a lookup per text: a line has some twenty members, and
// looking them up one by one would sort the names of every line first. The members
// usually come in the order of the line's JSON object, so the text at a member's own
// position is tried first.
TPosition ReadPosition(const TJsonBase& node, std::size_t& replaced) {
  if (node.Kind() != jsObject) throw std::runtime_error("an order line is not an object");
  const auto& line = static_cast<const TJsonObject&>(node);
  std::array<const TJsonBase*, PositionTextCount + 1> values{};  // the texts, then "manager"
  for (int i = 0; i < line.Count(); ++i) {
    const TJsonMember& member = *line.Member(i);
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::size_t j = (static_cast<std::size_t>(i) + k) % values.size();
      if (SameName(member.Name(), j < PositionTextCount ? PositionTexts[j].member : "manager")) {
        if (values[j] == nullptr) values[j] = member.Node();
        break;
      }
    }
  }
  TPosition position;
  for (std::size_t j = 0; j < PositionTextCount; ++j) {
    const TPositionText& text = PositionTexts[j];
    position.*text.field = TextValue(values[j], text.member, replaced);
    if (text.point) position.*text.field = LocalSeparatorToPoint(position.*text.field);
  }
  position.manager = ReadManager(AsObject(values[PositionTextCount], "manager"), replaced);
  return position;
}

// ---- The JSON form ----

void WriteManager(TJsonTextWriter& out, const TManager& manager) {
  out.Name("manager");
  out.OpenObject();
  out.Members({"id", manager.id, "fio", manager.fio});
  out.CloseObject();
}

void WritePosition(TJsonTextWriter& out, const TPosition& p, const TGoodsView& goods) {
  out.OpenObject();
  for (const TPositionText& text : PositionTexts) {
    out.Name(text.member);
    out.Text(p.*text.field);
  }
  WriteManager(out, p.manager);
  const TSku* sku = goods.Find(p.scancode);
  TSku unknown;
  if (sku == nullptr) {  // a good the catalogue does not know: only its scan code
    unknown.scancode = p.scancode;
    sku = &unknown;
  }
  out.Name("sku");
  out.Record(*sku, SkuFields);
  out.CloseObject();
}

}  // namespace

std::string OrderJsonText(const TOrder& order, const TGoodsView& goods) {
  std::string text;
  text.reserve(1024 + 1024 * order.positions.size());
  TJsonTextWriter out(text);
  out.OpenObject();
  out.Members({"date", order.date, "number", order.number, "sum", order.sum, "filename", order.filename});
  WriteManager(out, order.manager);
  out.Name("buyer");
  out.OpenObject();
  out.Members({"fio", order.buyer.fio, "card", order.buyer.card, "phone", order.buyer.phone});
  out.CloseObject();
  out.Name("positions");
  out.OpenList();
  for (const TPosition& position : order.positions) WritePosition(out, position, goods);
  out.CloseList();
  out.CloseObject();
  text.shrink_to_fit();  // kept for as long as the order: no room to spare
  return text;
}

std::string SaveBodyFileName(const TJsonObject& body) {
  std::size_t replaced = 0;
  return TextMember(body, u"filename", replaced);
}

TOrder OrderFromJSON(const TJsonObject& body, std::size_t& replaced) {
  replaced = 0;
  TOrder order;
  order.filename = TextMember(body, u"filename", replaced);
  order.sum = PointMember(body, u"sum", replaced);
  order.manager = ReadManager(ObjectMember(body, u"manager"), replaced);
  const TJsonObject& buyer = ObjectMember(body, u"buyer");
  order.buyer.card = TextMember(buyer, u"card", replaced);
  order.buyer.fio = TextMember(buyer, u"fio", replaced);
  order.buyer.phone = TextMember(buyer, u"phone", replaced);
  const TJsonBase* positions = body.Find(u"positions");
  if (positions == nullptr || positions->Kind() != jsList)
    throw std::runtime_error("the positions of a save body are not an array");
  for (int i = 0; i < positions->Count(); ++i)
    order.positions.push_back(ReadPosition(*positions->Child(i), replaced));
  return order;
}
