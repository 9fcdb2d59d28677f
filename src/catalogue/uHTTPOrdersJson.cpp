#include "catalogue/uHTTPOrdersJson.h"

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

const TJsonObject& ObjectMember(const TJsonObject& object, std::u16string_view name) {
  const TJsonBase* node = object.Find(name);
  if (node == nullptr || node->Kind() != jsObject)
    throw std::runtime_error("a save body lacks an object " + Utf16ToAnsi(name));
  return static_cast<const TJsonObject&>(*node);
}

// A scalar member as stored text: a string as its text, a number in its JSON form (with
// "." as the decimal point). Adds to replaced the characters of a string that code page
// 1251 lacks. Throws when the member is missing, null or not a scalar.
std::string TextMember(const TJsonObject& object, std::u16string_view name, std::size_t& replaced) {
  const TJsonBase* node = object.Find(name);
  if (node == nullptr) throw std::runtime_error("a save body lacks " + Utf16ToAnsi(name));
  if (node->Kind() == jsNumber) return TJsonCodec::Generate(node);
  if (node->Kind() == jsString) replaced += CharactersNotInAnsi(static_cast<const TJsonString&>(*node).Text());
  return node->AnsiText();
}

// A number as the device sent it, with a point: blanks trimmed, a decimal comma made ".".
std::string PointMember(const TJsonObject& object, std::u16string_view name, std::size_t& replaced) {
  return LocalSeparatorToPoint(TextMember(object, name, replaced));
}

TManager ReadManager(const TJsonObject& owner, std::size_t& replaced) {
  const TJsonObject& manager = ObjectMember(owner, u"manager");
  return {TextMember(manager, u"id", replaced), TextMember(manager, u"fio", replaced)};
}

TPosition ReadPosition(const TJsonBase& node, std::size_t& replaced) {
  if (node.Kind() != jsObject) throw std::runtime_error("an order line is not an object");
  const auto& line = static_cast<const TJsonObject&>(node);
  TPosition position;
  position.scancode = TextMember(line, u"scancode", replaced);
  position.quantity = PointMember(line, u"quantity", replaced);
  position.price = PointMember(line, u"price", replaced);
  position.realPrice = PointMember(line, u"realPrice", replaced);
  position.sourcePrice = PointMember(line, u"sourcePrice", replaced);
  position.sum = PointMember(line, u"sum", replaced);
  position.discountProc = TextMember(line, u"discountProc", replaced);
  position.discountType = TextMember(line, u"discountType", replaced);
  position.discountSkuCard = TextMember(line, u"discountSkuCard", replaced);
  position.discountOnOrder = PointMember(line, u"discountOnOrder", replaced);
  position.discountOnCard = PointMember(line, u"discountOnCard", replaced);
  position.vipGroupDiscount = PointMember(line, u"vipGroupDiscount", replaced);
  position.bonus = PointMember(line, u"bonus", replaced);
  position.bonusPerItem = PointMember(line, u"bonusPerItem", replaced);
  position.comment = TextMember(line, u"comment", replaced);
  position.manager = ReadManager(line, replaced);
  return position;
}

// ---- The JSON form ----

void WriteManager(TJsonTextWriter& out, const TManager& manager) {
  out.Name("manager");
  out.OpenObject();
  out.Members({"id", manager.id, "fio", manager.fio});
  out.CloseObject();
}

void WritePosition(TJsonTextWriter& out, const TPosition& p) {
  out.OpenObject();
  out.Members({"scancode", p.scancode, "quantity", p.quantity, "price", p.price,
               "realPrice", p.realPrice, "sourcePrice", p.sourcePrice, "sum", p.sum,
               "discountProc", p.discountProc, "discountType", p.discountType,
               "discountSkuCard", p.discountSkuCard, "discountOnOrder", p.discountOnOrder,
               "discountOnCard", p.discountOnCard, "vipGroupDiscount", p.vipGroupDiscount,
               "bonus", p.bonus, "bonusPerItem", p.bonusPerItem, "comment", p.comment});
  WriteManager(out, p.manager);
  std::optional<TSku> sku = FindSku(p.scancode);
  if (!sku) {  // a good the catalogue does not know: only its scan code
    sku.emplace();
    sku->scancode = p.scancode;
  }
  out.Name("sku");
  out.Record(*sku, SkuFields);
  out.CloseObject();
}

}  // namespace

std::string OrderJsonText(const TOrder& order) {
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
  for (const TPosition& position : order.positions) WritePosition(out, position);
  out.CloseList();
  out.CloseObject();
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
  order.manager = ReadManager(body, replaced);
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
