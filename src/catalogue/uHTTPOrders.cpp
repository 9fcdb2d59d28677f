#include "catalogue/uHTTPOrders.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "api/uHTTPUser.h"
#include "platform/CodePage1251.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "support/ServerLog.h"
#include "support/WString.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

const std::string OrderFileDir;

namespace {

using TOrdersGuard = std::lock_guard<std::recursive_mutex>;

std::recursive_mutex OrdersLock;  // the one re-entrant lock in the server
std::vector<TOrder> Orders;       // guarded by OrdersLock
int NextOrderNumber = 677;        // guarded by OrdersLock
// guarded by OrdersLock: file name -> JSON text of the holder, in order of capture
std::vector<std::pair<std::string, std::string>> OrderLocks;

// ---- The capture registry. Requires: OrdersLock held. ----

std::vector<std::pair<std::string, std::string>>::iterator LockEntry(const std::string& name) {
  return std::find_if(OrderLocks.begin(), OrderLocks.end(),
                      [&](const auto& entry) { return entry.first == name; });
}

// Sets the entry name to value: appended when new, replaced in place otherwise, removed
// when value is empty.
void SetLockEntry(const std::string& name, std::string value) {
  const auto entry = LockEntry(name);
  if (value.empty()) {
    if (entry != OrderLocks.end()) OrderLocks.erase(entry);
  } else if (entry != OrderLocks.end()) {
    entry->second = std::move(value);
  } else {
    OrderLocks.emplace_back(name, std::move(value));
  }
}

struct THolder {
  std::string login;
  std::string fio;
  std::string lockTime;  // LockTimeText of the entry's date
};

// The holder an entry names, or none when the entry cannot be read (not a JSON object,
// a member missing, a date that is no DOS date-time).
std::optional<THolder> ReadHolder(const std::string& entryText) {
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(entryText);
  if (parsed == nullptr || parsed->Kind() != jsObject) return std::nullopt;
  const auto& entry = static_cast<const TJsonObject&>(*parsed);
  const TJsonBase* date = entry.Find(u"date");
  if (date == nullptr || date->Kind() != jsNumber) return std::nullopt;
  const long double number = static_cast<const TJsonNumber*>(date)->Number();
  if (!(number >= 0 && number <= 0xFFFFFFFFu)) return std::nullopt;
  try {
    return THolder{entry.MemberText(u"login"), entry.MemberText(u"fio"),
                   LockTimeText(static_cast<std::uint32_t>(number))};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- Reading a save body ----

const TJsonObject& ObjectMember(const TJsonObject& object, std::u16string_view name) {
  const TJsonBase* node = object.Find(name);
  if (node == nullptr || node->Kind() != jsObject)
    throw std::runtime_error("a save body lacks an object " + Utf16ToAnsi(name));
  return static_cast<const TJsonObject&>(*node);
}

// A scalar member as stored text: a string as its text, a number in its JSON form (with
// "." as the decimal point). Throws when the member is missing, null or not a scalar.
std::string TextMember(const TJsonObject& object, std::u16string_view name) {
  const TJsonBase* node = object.Find(name);
  if (node == nullptr) throw std::runtime_error("a save body lacks " + Utf16ToAnsi(name));
  if (node->Kind() == jsNumber) return TJsonCodec::Generate(node);
  return node->AnsiText();
}

// A number as the device sent it, with a point: blanks trimmed, a decimal comma made ".".
std::string PointMember(const TJsonObject& object, std::u16string_view name) {
  return LocalSeparatorToPoint(TextMember(object, name));
}

TManager ReadManager(const TJsonObject& owner) {
  const TJsonObject& manager = ObjectMember(owner, u"manager");
  return {TextMember(manager, u"id"), TextMember(manager, u"fio")};
}

TPosition ReadPosition(const TJsonBase& node) {
  if (node.Kind() != jsObject) throw std::runtime_error("an order line is not an object");
  const auto& line = static_cast<const TJsonObject&>(node);
  TPosition position;
  position.scancode = TextMember(line, u"scancode");
  position.quantity = PointMember(line, u"quantity");
  position.price = PointMember(line, u"price");
  position.realPrice = PointMember(line, u"realPrice");
  position.sourcePrice = PointMember(line, u"sourcePrice");
  position.sum = PointMember(line, u"sum");
  position.discountProc = TextMember(line, u"discountProc");
  position.discountType = TextMember(line, u"discountType");
  position.discountSkuCard = TextMember(line, u"discountSkuCard");
  position.discountOnOrder = PointMember(line, u"discountOnOrder");
  position.discountOnCard = PointMember(line, u"discountOnCard");
  position.vipGroupDiscount = PointMember(line, u"vipGroupDiscount");
  position.bonus = PointMember(line, u"bonus");
  position.bonusPerItem = PointMember(line, u"bonusPerItem");
  position.comment = TextMember(line, u"comment");
  position.manager = ReadManager(line);
  return position;
}

std::string TwoDigits(int value) { return PadLeft(IntText(value % 100), '0', 2); }

// The current local time as an order's date: "yymmdd hh:nn".
std::string OrderDateNow() {
  const TDateTime now = LocalNow();
  return TwoDigits(now.year) + TwoDigits(now.month) + TwoDigits(now.day) + " " +
         TwoDigits(now.hour) + TimeSeparator + TwoDigits(now.minute);
}

// The order of a save body without its number and file name; throws on any reading error.
TOrder ReadOrder(const TJsonObject& body) {
  TOrder order;
  order.date = OrderDateNow();
  order.sum = PointMember(body, u"sum");
  order.manager = ReadManager(body);
  const TJsonObject& buyer = ObjectMember(body, u"buyer");
  order.buyer.card = TextMember(buyer, u"card");
  order.buyer.fio = TextMember(buyer, u"fio");
  order.buyer.phone = TextMember(buyer, u"phone");
  const TJsonBase* positions = body.Find(u"positions");
  if (positions == nullptr || positions->Kind() != jsList)
    throw std::runtime_error("the positions of a save body are not an array");
  for (int i = 0; i < positions->Count(); ++i)
    order.positions.push_back(ReadPosition(*positions->Child(i)));
  return order;
}

// ---- The JSON form ----

std::unique_ptr<TJsonObject> ManagerToJSON(const TManager& manager) {
  return JSONObjectFromPairs({"id", manager.id, "fio", manager.fio});
}

std::unique_ptr<TJsonObject> OrderObject(const TOrder& order) {
  std::unique_ptr<TJsonObject> object = JSONObjectFromPairs(
      {"date", order.date, "number", order.number, "sum", order.sum, "filename", order.filename});
  object->Add(u"manager", ManagerToJSON(order.manager));
  object->Add(u"buyer", JSONObjectFromPairs({"fio", order.buyer.fio, "card", order.buyer.card,
                                             "phone", order.buyer.phone}));
  auto positions = std::make_unique<TJSONTable>();
  for (const TPosition& p : order.positions) {
    const std::optional<TSku> sku = FindSku(p.scancode);
    if (!sku) continue;  // a good the catalogue does not know stays stored but unshown
    std::unique_ptr<TJsonObject> line = JSONObjectFromPairs(
        {"scancode", p.scancode, "quantity", p.quantity, "price", p.price,
         "realPrice", p.realPrice, "sourcePrice", p.sourcePrice, "sum", p.sum,
         "discountProc", p.discountProc, "discountType", p.discountType,
         "discountSkuCard", p.discountSkuCard, "discountOnOrder", p.discountOnOrder,
         "discountOnCard", p.discountOnCard, "vipGroupDiscount", p.vipGroupDiscount,
         "bonus", p.bonus, "bonusPerItem", p.bonusPerItem, "comment", p.comment});
    line->Add(u"manager", ManagerToJSON(p.manager));
    line->Add(u"sku", SkuToJSON(*sku));
    positions->Add(std::move(line));
  }
  object->Add(u"positions", std::move(positions));
  return object;
}

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::unique_lock<std::recursive_mutex> HoldOrders() {
  return std::unique_lock<std::recursive_mutex>(OrdersLock);
}

// ---- The store ----

void LoadOrders(std::vector<TOrder> rows) {
  TOrdersGuard guard(OrdersLock);
  Orders = std::move(rows);
}

int FindOrderIndex(const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  for (std::size_t i = 0; i < Orders.size(); ++i)
    if (Orders[i].filename == filename) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<TJsonObject> OrderToJSON(int index) {
  TOrdersGuard guard(OrdersLock);
  if (index < 0 || index >= static_cast<int>(Orders.size()))
    throw std::out_of_range("no order at this position");
  return OrderObject(Orders[index]);
}

std::unique_ptr<TJSONTable> OrdersToJSON() {
  std::vector<TOrder> orders;
  {
    TOrdersGuard guard(OrdersLock);
    orders = Orders;
  }
  auto table = std::make_unique<TJSONTable>();
  for (const TOrder& order : orders) table->Add(OrderObject(order));
  return table;
}

std::string OrderFileName(const std::string& filename) {
  std::size_t end = filename.size();
  for (std::size_t i = filename.size(); i-- > 0 && !IsPathDelimiter(filename[i]);) {
    if (filename[i] == '.') {
      end = i;
      break;
    }
  }
  return OrderFileDir + filename.substr(0, end) + ".ZAP";
}

bool OrderFileExists(const std::string& filename) {
  for (char c : filename)
    if (IsPathDelimiter(c)) return false;
  // The console's listing of order files, so that both find the same files: every name
  // it gives ends in ".ZAP" in some letter case, and the rest must match exactly.
  const std::string wanted = OrderFileName(filename).substr(OrderFileDir.size());
  const std::size_t stem = wanted.size() - 4;
  for (const std::string& name : ListFiles(OrderFileDir, ".ZAP"))
    if (name.size() == wanted.size() && name.compare(0, stem, wanted, 0, stem) == 0) return true;
  return false;
}

std::string SaveBodyFileName(const TJsonObject& body) { return TextMember(body, u"filename"); }

std::string SaveOrder(const TJsonObject& body) {
  TOrder order = ReadOrder(body);
  const std::string filename = SaveBodyFileName(body);
  TOrdersGuard guard(OrdersLock);
  const int index = filename.empty() ? -1 : FindOrderIndex(filename);
  if (!filename.empty() && index < 0)
    throw std::runtime_error("the order to save is no longer in the store");
  order.number = filename.empty() ? std::to_string(NextOrderNumber++) : filename;
  order.filename = order.number;
  const std::string saved = order.filename;
  if (index < 0)
    Orders.push_back(std::move(order));
  else
    Orders[index] = std::move(order);
  return saved;
}

// ---- Capture ----

std::string LockTimeText(std::uint32_t date) {
  const TDateTime moment = DosDateToDateTime(date);
  // The "c" is Latin, as clients have always received it; do not make it Cyrillic.
  return " c " + TwoDigits(moment.hour) + TimeSeparator + TwoDigits(moment.minute) + " " +
         TwoDigits(moment.day) + DateSeparator + TwoDigits(moment.month) + DateSeparator +
         TwoDigits(moment.year);
}

void LockOrder(const std::string& login, const std::string& filename) {
  std::optional<TUser> user = FindUser(login);
  if (!user) return;
  TJsonObject holder;
  holder.Add(u"login", login);
  holder.Add(u"fio", DisplayName(*user));
  holder.Add(u"date", static_cast<double>(NowDosDate()));
  std::string text = TJsonCodec::Generate(&holder);
  TOrdersGuard guard(OrdersLock);
  SetLockEntry(filename, std::move(text));
}

TLockCheck CheckOrderLock(const std::string& login, const std::string& filename) {
  TOrdersGuard guard(OrdersLock);  // the check and the capture are one step
  const auto entry = LockEntry(filename);
  if (entry != OrderLocks.end()) {
    const std::optional<THolder> holder = ReadHolder(entry->second);
    if (!holder) {
      OrderLocks.erase(entry);  // an unreadable entry is dropped, and the change refused
      return {false, std::nullopt};
    }
    if (holder->login == login) return {true, std::nullopt};
    return {false, holder->fio + holder->lockTime};
  }
  if (FindOrderIndex(filename) < 0)
    return {false, std::string(OrderFileExists(filename) ? "admin" : "deleted")};
  LockOrder(login, filename);
  return {true, std::nullopt};
}

std::unique_ptr<TJsonObject> LockAnswer(const std::string& text) {
  return JSONObjectFromPairs({"locked", text});
}

std::unique_ptr<TJsonObject> GetOrder(const std::string& login, const std::string& filename,
                                      bool takeLock) {
  try {
    TOrdersGuard guard(OrdersLock);
    const int index = FindOrderIndex(filename);
    if (index < 0) return nullptr;
    if (!takeLock) return OrderToJSON(index);
    const TLockCheck check = CheckOrderLock(login, filename);
    if (check.mayChange) return OrderToJSON(index);
    if (!check.locked || *check.locked == "deleted") return nullptr;
    return LockAnswer(*check.locked);
  } catch (const std::exception&) {
    return nullptr;  // any failure on the way: the order counts as not found
  }
}

void UnlockOrder(const std::string& login, const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  if (FindOrderIndex(filename) < 0) return;
  const auto entry = LockEntry(filename);
  if (entry == OrderLocks.end()) return;
  const std::optional<THolder> holder = ReadHolder(entry->second);
  if (holder && holder->login != login) return;  // another login keeps it
  OrderLocks.erase(entry);                        // (an unreadable entry goes as well)
}

std::string DeleteOrder(const std::string& login, const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  const TLockCheck check = CheckOrderLock(login, filename);
  if (!check.mayChange) {
    if (!check.locked) throw std::runtime_error("the capture entry could not be read");
    return *check.locked;
  }
  const int index = FindOrderIndex(filename);
  if (index >= 0) {
    Orders.erase(Orders.begin() + index);
    SetLockEntry(filename, "");
  }
  return "";
}

// ---- Console operations ----

int LockedOrdersCount() {
  TOrdersGuard guard(OrdersLock);
  return static_cast<int>(OrderLocks.size());
}

void ListLockedOrders() {
  TOrdersGuard guard(OrdersLock);
  for (std::size_t i = OrderLocks.size(); i-- > 0;) {
    if (const std::optional<THolder> holder = ReadHolder(OrderLocks[i].second))
      WriteConsole(OrderLocks[i].first + holder->lockTime + " " + holder->login);
    else
      OrderLocks.erase(OrderLocks.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void UnlockUserOrders(const std::string& commandText, const std::string& login) {
  TOrdersGuard guard(OrdersLock);
  for (std::size_t i = OrderLocks.size(); i-- > 0;) {
    const std::optional<THolder> holder = ReadHolder(OrderLocks[i].second);
    if (holder && holder->login != login) continue;
    const std::string name = OrderLocks[i].first;
    OrderLocks.erase(OrderLocks.begin() + static_cast<std::ptrdiff_t>(i));
    if (holder)  // an unreadable entry is dropped without a line
      WriteLog("Выполнена команда "_cp + commandText + ". Освобождены заказы "_cp + name);
  }
}

void UnlockAllOrders() {
  TOrdersGuard guard(OrdersLock);
  OrderLocks.clear();
}
