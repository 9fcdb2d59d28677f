// The discount-order document, its published text, and the executor's actions on it.

#include "dorders/uHTTPDbxOrders.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dorders/DiscountOrdersDb.h"
#include "dorders/uHTTPDbx.h"
#include "platform/CodePage1251.h"
#include "support/uJsonValue.h"

namespace {

const std::string Finished = R"({"error":"finished"})";

// Read and changed by the executor's actions only (and by InitDiscountOrders before the
// server listens).
std::unique_ptr<TJsonObject> DiscountOrders;
// Where changes of marks are committed before the document changes; null: memory only.
TDiscountOrdersDb* DiscountOrdersDb = nullptr;

// The text of the document as GET discount/orders sends it, replaced after every change.
std::mutex DiscountOrdersTextLock;
// Never destroyed: a request thread may outlive the server at exit.
std::shared_ptr<const std::string>& PublishedText =
    *new std::shared_ptr<const std::string>;  // guarded by DiscountOrdersTextLock

void PublishDiscountOrders() {
  std::shared_ptr<const std::string> text;
  if (DiscountOrders)
    text = std::make_shared<const std::string>(TJsonCodec::Generate(DiscountOrders.get()));
  std::lock_guard<std::mutex> guard(DiscountOrdersTextLock);
  PublishedText = std::move(text);
}

// The text of a string member; empty when there is none.
std::u16string_view MemberString(const TJsonObject& object, std::u16string_view name) {
  const TJsonBase* node = object.Find(name);
  if (node == nullptr || node->Kind() != jsString) return {};
  return static_cast<const TJsonString*>(node)->Text();
}

void SetMemberString(TJsonObject& object, std::u16string_view name, std::u16string text) {
  TJsonBase* node = object.Find(name);
  if (node != nullptr && node->Kind() == jsString)
    static_cast<TJsonString*>(node)->SetText(std::move(text));
}

bool IsComplete(const TJsonObject& position) {
  return !MemberString(position, u"whoFound").empty() &&
         !MemberString(position, u"whoChecked").empty();
}

// A position of the document and its place there; object is nullptr for none.
struct TFoundPosition {
  TJsonObject* object = nullptr;
  TPositionPlace place;
};

// The first position, in document order, whose "address" is position inside an order whose
// "address" is order; positions both found and checked are passed over when skipComplete
// is set.
TFoundPosition FindPosition(std::u16string_view order, std::u16string_view position,
                            bool skipComplete = false) {
  if (!DiscountOrders) return {};
  const TJsonBase* orders = DiscountOrders->Find(u"discountOrders");
  for (int i = 0; orders != nullptr && i < orders->Count(); ++i) {
    const TJsonBase* orderNode = orders->Child(i);
    if (orderNode->Kind() != jsObject) continue;
    const auto& orderObject = static_cast<const TJsonObject&>(*orderNode);
    if (MemberString(orderObject, u"address") != order) continue;
    const TJsonBase* positions = orderObject.Find(u"positions");
    for (int j = 0; positions != nullptr && j < positions->Count(); ++j) {
      TJsonBase* positionNode = positions->Child(j);
      if (positionNode->Kind() != jsObject) continue;
      auto& positionObject = static_cast<TJsonObject&>(*positionNode);
      if (MemberString(positionObject, u"address") != position) continue;
      if (skipComplete && IsComplete(positionObject)) continue;
      return {&positionObject, {i, j}};
    }
  }
  return {};
}

TFoundPosition FindPosition(std::int32_t order, std::int32_t position) {
  return FindPosition(AnsiToUtf16(std::to_string(order)), AnsiToUtf16(std::to_string(position)));
}

// The names of the flag and of the marker of a mark.
struct TMarkMembers {
  std::u16string_view flag, who;
};

TMarkMembers MembersOf(TMark which) {
  return which == TMark::Found ? TMarkMembers{u"found", u"whoFound"}
                               : TMarkMembers{u"checked", u"whoChecked"};
}

void SetMark(TJsonObject& position, TMark which, std::u16string who) {
  const TMarkMembers members = MembersOf(which);
  SetMemberString(position, members.flag, who.empty() ? u"0" : u"1");
  SetMemberString(position, members.who, std::move(who));
}

// Sets the markers of position (and the flags that follow them), committing them to the
// data folder first when there is one; a failed commit throws and changes nothing.
void SetMarks(const TFoundPosition& position, std::u16string whoFound, std::u16string whoChecked) {
  if (DiscountOrdersDb != nullptr)
    DiscountOrdersDb->SaveMarks(position.place, {Utf16ToAnsi(whoFound), Utf16ToAnsi(whoChecked)});
  SetMark(*position.object, TMark::Found, std::move(whoFound));
  SetMark(*position.object, TMark::Checked, std::move(whoChecked));
}

// SetMarks with the one marker of which changed to who.
void SetMarks(const TFoundPosition& position, TMark which, std::u16string who) {
  std::u16string whoFound(MemberString(*position.object, u"whoFound"));
  std::u16string whoChecked(MemberString(*position.object, u"whoChecked"));
  (which == TMark::Found ? whoFound : whoChecked) = std::move(who);
  SetMarks(position, std::move(whoFound), std::move(whoChecked));
}

bool FlagOfText(const std::string& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  throw std::runtime_error("'" + text + "' is not a valid flag");
}

std::int32_t IdMember(const TJsonObject& request, std::u16string_view name) {
  const std::string text = request.MemberText(name);
  const std::optional<std::int32_t> id = PositionIdOfText(text);
  if (!id) throw std::runtime_error("'" + text + "' is not a valid integer value");
  return *id;
}

// Whether member name of object is a string or a number that is an id.
bool IsIdMember(const TJsonObject& object, std::u16string_view name) {
  const TJsonBase* node = object.Find(name);
  return node != nullptr && (node->Kind() == jsString || node->Kind() == jsNumber) &&
         PositionIdOfText(node->AnsiText());
}

std::string RunRead(const TJsonObject& request) {
  return ReadPosition(request.MemberText(u"order"), request.MemberText(u"position"));
}

std::string RunMark(const TJsonObject& request, TMark which) {
  return MarkPosition(IdMember(request, u"order"), IdMember(request, u"position"),
                      request.MemberText(u"user_code"), which);
}

std::string RunUnmark(const TJsonObject& request, TMark which) {
  return UnmarkPosition(IdMember(request, u"order"), IdMember(request, u"position"),
                        request.MemberText(u"user_code"), which,
                        FlagOfText(request.MemberText(u"is_admin")));
}

std::string RunMarkPositions(const TJsonObject& request) {
  const std::string userCode = request.MemberText(u"user_code");
  const TJsonBase* positions = request.Find(u"positions");
  if (positions == nullptr) throw std::runtime_error("The request has no \"positions\"");
  return MarkPositions(*positions, userCode);
}

struct TRequestKind {
  std::string_view name;
  std::string (*run)(const TJsonObject& request);
};

// The document ReplaceDiscountOrders hands over for the executor's next replacement.
std::mutex PendingDocumentLock;
// Never destroyed: a request thread may outlive the server at exit.
std::unique_ptr<TJsonObject>& PendingDocument =
    *new std::unique_ptr<TJsonObject>;  // guarded by PendingDocumentLock

// Puts the document handed over in place of the one served, each position keeping the
// marks of the position of its address that was there before.
std::string RunReplace(const TJsonObject&) {
  std::unique_ptr<TJsonObject> document;
  {
    std::lock_guard<std::mutex> guard(PendingDocumentLock);
    document = std::move(PendingDocument);
  }
  if (!document) throw std::runtime_error("no discount orders to put in place");
  const TJsonBase* orders = document->Find(u"discountOrders");
  for (int i = 0; orders != nullptr && i < orders->Count(); ++i) {
    const auto& order = static_cast<const TJsonObject&>(*orders->Child(i));
    const TJsonBase* positions = order.Find(u"positions");
    for (int j = 0; positions != nullptr && j < positions->Count(); ++j) {
      auto& position = static_cast<TJsonObject&>(*positions->Child(j));
      const TFoundPosition before =
          FindPosition(MemberString(order, u"address"), MemberString(position, u"address"));
      if (before.object == nullptr) continue;
      for (const std::u16string_view mark : {u"found", u"whoFound", u"checked", u"whoChecked"})
        SetMemberString(position, mark, std::u16string(MemberString(*before.object, mark)));
    }
  }
  if (DiscountOrdersDb != nullptr) DiscountOrdersDb->Replace(*document);
  DiscountOrders = std::move(document);
  PublishDiscountOrders();
  return "{}";
}

const TRequestKind RequestKinds[] = {
    {"read_dorder_position", RunRead},
    {"replace_dorders", RunReplace},
    {"write_dorder_positions", RunMarkPositions},
    {"write_dorder_position_found", [](const TJsonObject& r) { return RunMark(r, TMark::Found); }},
    {"write_dorder_position_checked",
     [](const TJsonObject& r) { return RunMark(r, TMark::Checked); }},
    {"write_dorder_position_noy_found",
     [](const TJsonObject& r) { return RunUnmark(r, TMark::Found); }},
    {"write_dorder_position_not_checked",
     [](const TJsonObject& r) { return RunUnmark(r, TMark::Checked); }},
};

}  // namespace

std::optional<std::int32_t> PositionIdOfText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

bool IsPositionList(const TJsonBase& positions) {
  if (positions.Kind() != jsList) return false;
  for (int i = 0; i < positions.Count(); ++i) {
    const TJsonBase* element = positions.Child(i);
    if (element->Kind() != jsObject) return false;
    const auto& item = static_cast<const TJsonObject&>(*element);
    if (!IsIdMember(item, u"order") || !IsIdMember(item, u"position")) return false;
  }
  return true;
}

void InitDiscountOrders(std::unique_ptr<TJsonObject> document, TDiscountOrdersDb* db) {
  DiscountOrders = std::move(document);
  DiscountOrdersDb = db;
  PublishDiscountOrders();
}

std::string DiscountOrdersText() {
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard<std::mutex> guard(DiscountOrdersTextLock);
    text = PublishedText;
  }
  return text ? *text : std::string();
}

std::string ReadPosition(const std::string& order, const std::string& position) {
  const TJsonObject* found = FindPosition(AnsiToUtf16(order), AnsiToUtf16(position)).object;
  return found != nullptr ? TJsonCodec::Generate(found) : Finished;
}

std::string MarkPosition(std::int32_t order, std::int32_t positionAddress, const std::string& userCode,
                         TMark which) {
  const TFoundPosition position = FindPosition(order, positionAddress);
  if (position.object == nullptr) return Finished;
  const TJsonObject* found = position.object;
  const bool allowed = which == TMark::Found
                           ? MemberString(*found, u"whoFound").empty()
                           : MemberString(*found, u"whoChecked").empty() &&
                                 !MemberString(*found, u"whoFound").empty();
  if (allowed) {
    SetMarks(position, which, AnsiToUtf16(userCode));
    PublishDiscountOrders();
  }
  return TJsonCodec::Generate(found);
}

std::string UnmarkPosition(std::int32_t order, std::int32_t positionAddress,
                           const std::string& userCode, TMark which, bool admin) {
  const TFoundPosition position = FindPosition(order, positionAddress);
  if (position.object == nullptr) return Finished;
  const TJsonObject* found = position.object;
  const std::u16string user = AnsiToUtf16(userCode);
  const std::u16string_view whoFound = MemberString(*found, u"whoFound");
  const std::u16string_view whoChecked = MemberString(*found, u"whoChecked");
  const bool allowed = which == TMark::Found
                           ? !whoFound.empty() && whoChecked.empty() && (whoFound == user || admin)
                           : !whoChecked.empty() && (whoChecked == user || admin);
  if (allowed) {
    SetMarks(position, which, u"");
    PublishDiscountOrders();
  }
  return TJsonCodec::Generate(found);
}

std::string MarkPositions(const TJsonBase& positions, const std::string& userCode) {
  if (!IsPositionList(positions))
    throw std::runtime_error("\"positions\" is not a list of positions");
  const std::u16string user = AnsiToUtf16(userCode);
  bool changed = false;
  try {
    for (int i = 0; i < positions.Count(); ++i) {
      const auto& item = static_cast<const TJsonObject&>(*positions.Child(i));
      const TFoundPosition found = FindPosition(AnsiToUtf16(item.MemberText(u"order")),
                                                AnsiToUtf16(item.MemberText(u"position")), true);
      if (found.object == nullptr) continue;
      // Both marks the position lacks, in one change.
      std::u16string whoFound(MemberString(*found.object, u"whoFound"));
      std::u16string whoChecked(MemberString(*found.object, u"whoChecked"));
      SetMarks(found, whoFound.empty() ? user : whoFound, whoChecked.empty() ? user : whoChecked);
      changed = true;
    }
  } catch (...) {
    // A failed commit: the positions marked before it stay marked, and the list shows them.
    if (changed) PublishDiscountOrders();
    throw;
  }
  if (changed) PublishDiscountOrders();
  return "{}";
}

void ReplaceDiscountOrders(std::unique_ptr<TJsonObject> document) {
  {
    std::lock_guard<std::mutex> guard(PendingDocumentLock);
    PendingDocument = std::move(document);
  }
  auto request = std::make_unique<TJsonObject>();
  request->Add(u"request", std::string_view("replace_dorders"));
  const std::optional<std::string> id = PostRequest(std::move(request));
  if (!id) throw std::runtime_error("исполнитель запросов занят, повторите импорт"_cp);
  if (TakeAnswer(*id) != "{}")
    throw std::runtime_error("заказы не заменены: нет ответа исполнителя или ошибка базы данных (см. журнал)"_cp);
}

std::string RunDiscountOrderRequest(const TJsonObject& request) {
  const std::string kind = request.MemberText(u"request");
  for (const TRequestKind& known : RequestKinds)
    if (kind == known.name) return known.run(request);
  return {};
}
