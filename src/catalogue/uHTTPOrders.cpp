#include "catalogue/uHTTPOrders.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>

#include "api/uHTTPUser.h"
#include "catalogue/OrdersDb.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "support/WString.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

const std::string& OrderFileDir = *new const std::string;

namespace {

using TOrdersGuard = std::lock_guard<std::mutex>;
using TText = std::shared_ptr<const std::string>;

// One saved order with its JSON text as the order list carries it: made when the order is
// stored or replaced, remade when a good it names changes, never changed in place (a list
// being joined or sent may still hold the old one).
struct TStoredOrder {
  TOrder order;
  TText text;
};

// Taken before OrdersLock and never after it: makes one reader rebuild the joined list
// while the others wait for its result instead of joining copies of their own.
std::mutex OrdersListLock;
// Every operation of this unit takes it once, and nothing called under it takes it again.
std::mutex OrdersLock;
// The tables are never destroyed: a request thread may outlive the server at exit.
std::vector<TStoredOrder>& Orders = *new std::vector<TStoredOrder>;  // guarded by OrdersLock
int NextOrderNumber = FirstOrderNumber;  // guarded by OrdersLock
// guarded by OrdersLock: counts the changes of the list (an order stored, replaced,
// deleted or its text remade)
std::uint64_t OrdersGeneration = 0;
// guarded by OrdersListLock: the last joined list and the generation it shows
TText& OrdersList = *new TText;
std::uint64_t OrdersListGeneration = 0;
// Where saves and deletions are committed before the store changes; null: memory only.
// Set by LoadOrders at start-up, before the server listens.
TOrdersDb* OrdersDb = nullptr;
// guarded by OrdersLock: file name -> JSON text of the holder, in order of capture
std::vector<std::pair<std::string, std::string>>& OrderLocks =
    *new std::vector<std::pair<std::string, std::string>>;

std::string TwoDigits(int value) { return PadLeft(IntText(value % 100), '0', 2); }

// A moment as an order's date: "yymmdd hh:nn".
std::string OrderDate(const TDateTime& moment) {
  return TwoDigits(moment.year) + TwoDigits(moment.month) + TwoDigits(moment.day) + " " +
         TwoDigits(moment.hour) + TimeSeparator + TwoDigits(moment.minute);
}

std::string OrderDateNow() { return OrderDate(LocalNow()); }

// Whether date has the form of an order's date, "yymmdd hh:nn".
bool IsOrderDate(const std::string& date) {
  if (date.size() != 12 || date[6] != ' ' || date[9] != TimeSeparator) return false;
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 7, 8, 10, 11})
    if (date[i] < '0' || date[i] > '9') return false;
  return true;
}

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

TText MakeOrderText(const TOrder& order, const TGoodsView& goods = TGoodsView()) {
  return std::make_shared<const std::string>(OrderJsonText(order, goods));
}

// The answer of the order list: {"orders":[...]} of the texts in their order, the bytes the
// codec generates for that object.
std::string JoinOrdersList(const std::vector<TText>& texts) {
  constexpr std::string_view head = "{\"orders\":[", tail = "]}";
  std::size_t size = head.size() + tail.size() + texts.size();
  for (const TText& text : texts) size += text->size();
  std::string list;
  list.reserve(size);
  list += head;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) list += ',';
    list += *texts[i];
  }
  list += tail;
  return list;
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

// ---- Steps of the operations. Requires: OrdersLock held. ----

int IndexOf(const std::string& filename) {
  for (std::size_t i = 0; i < Orders.size(); ++i)
    if (Orders[i].order.filename == filename) return static_cast<int>(i);
  return -1;
}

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

// Captures filename for login (an unknown login captures nothing).
void LockOrder(const std::string& login, const std::string& filename) {
  const std::optional<TUser> user = FindUser(login);
  if (!user) return;
  TJsonObject holder;
  holder.Add(u"login", login);
  holder.Add(u"fio", DisplayName(*user));
  holder.Add(u"date", static_cast<double>(NowDosDate()));
  SetLockEntry(filename, TJsonCodec::Generate(&holder));
}

// The check and the capture of CheckOrderLock.
TLockCheck CheckLock(const std::string& login, const std::string& filename) {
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
  if (IndexOf(filename) < 0)
    return {false, std::string(OrderFileExists(filename) ? "admin" : "deleted")};
  LockOrder(login, filename);
  return {true, std::nullopt};
}

}  // namespace

// ---- The store ----

void LoadOrders(std::vector<TOrder> rows, int nextOrderNumber, TOrdersDb* db) {
  std::vector<TStoredOrder> stored(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) stored[i].order = std::move(rows[i]);
  // A big book takes most of the start: its texts are made on every processor, each
  // thread on its own stretch of the orders.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                      std::max<std::size_t>(stored.size() / 1000, 1));
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::jthread> makers;
  for (std::size_t t = 0; t < threads; ++t)
    makers.emplace_back([&stored, &failures, t, threads] {
      try {
        const TGoodsView goods;
        for (std::size_t i = stored.size() * t / threads; i < stored.size() * (t + 1) / threads; ++i)
          stored[i].text = MakeOrderText(stored[i].order, goods);
      } catch (...) {
        failures[t] = std::current_exception();  // out of memory: the start fails
      }
    });
  makers.clear();  // joined
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  TOrdersGuard guard(OrdersLock);
  Orders = std::move(stored);
  NextOrderNumber = nextOrderNumber;
  OrdersDb = db;
  ++OrdersGeneration;
}

int FindOrderIndex(const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  return IndexOf(filename);
}

std::shared_ptr<const std::string> OrdersListText() {
  std::lock_guard<std::mutex> listGuard(OrdersListLock);
  std::vector<TText> texts;
  std::uint64_t generation = 0;
  {
    TOrdersGuard guard(OrdersLock);
    generation = OrdersGeneration;
    if (OrdersList != nullptr && OrdersListGeneration == generation) return OrdersList;
    texts.reserve(Orders.size());
    for (const TStoredOrder& stored : Orders) texts.push_back(stored.text);
  }
  // Joined outside OrdersLock: saves go on meanwhile, and the next list sees them.
  OrdersList = std::make_shared<const std::string>(JoinOrdersList(texts));
  OrdersListGeneration = generation;
  return OrdersList;
}

std::optional<std::string> OrderText(const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  const int index = IndexOf(filename);
  if (index < 0) return std::nullopt;
  return *Orders[index].text;
}

std::optional<TOrder> FindOrder(const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  const int index = IndexOf(filename);
  if (index < 0) return std::nullopt;
  return Orders[index].order;
}

void RefreshOrderTexts(const std::vector<std::string>& scancodes) {
  const std::unordered_set<std::string> changed(scancodes.begin(), scancodes.end());
  const TGoodsView goods;
  TOrdersGuard guard(OrdersLock);
  bool remade = false;
  for (TStoredOrder& stored : Orders) {
    const auto& positions = stored.order.positions;
    if (std::none_of(positions.begin(), positions.end(),
                     [&](const TPosition& p) { return changed.contains(p.scancode); }))
      continue;
    stored.text = MakeOrderText(stored.order, goods);
    remade = true;
  }
  if (remade) ++OrdersGeneration;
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

// ---- Capture ----

std::string LockTimeText(std::uint32_t date) {
  const TDateTime moment = DosDateToDateTime(date);
  // The "c" is Latin, as clients have always received it; do not make it Cyrillic.
  return " c " + TwoDigits(moment.hour) + TimeSeparator + TwoDigits(moment.minute) + " " +
         TwoDigits(moment.day) + DateSeparator + TwoDigits(moment.month) + DateSeparator +
         TwoDigits(moment.year);
}

TLockCheck CheckOrderLock(const std::string& login, const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  return CheckLock(login, filename);
}

std::unique_ptr<TJsonObject> LockAnswer(const std::string& text) {
  return JSONObjectFromPairs({"locked", text});
}

std::optional<std::string> GetOrder(const std::string& login, const std::string& filename) {
  try {
    std::optional<std::string> locked;
    {
      TOrdersGuard guard(OrdersLock);
      const int index = IndexOf(filename);
      if (index < 0) return std::nullopt;
      TLockCheck check = CheckLock(login, filename);
      if (check.mayChange) return *Orders[index].text;
      locked = std::move(check.locked);
    }
    if (!locked || *locked == "deleted") return std::nullopt;
    return TJsonCodec::Generate(LockAnswer(*locked).get());
  } catch (const std::exception&) {
    return std::nullopt;  // any failure on the way: the order counts as not found
  }
}

TSaveResult SaveOrderFor(const std::string& login, const TJsonObject& body) {
  TSaveResult result;
  result.filename = SaveBodyFileName(body);
  // The order is read from the body without the store's lock: for a large order that takes
  // far longer than storing it, and the lock must not be held up (the console's "halt"
  // takes it too); its text, which the answer and the list share, is made once under it. A body that is no order counts only once the
  // capture check has passed, as if it were read there.
  std::optional<TOrder> read;
  std::exception_ptr unreadable;
  try {
    read = OrderFromJSON(body, result.replaced);
  } catch (const std::exception&) {
    unreadable = std::current_exception();
  }
  {
    TOrdersGuard guard(OrdersLock);
    if (!result.filename.empty()) {
      TLockCheck check = CheckLock(login, result.filename);
      if (!check.mayChange) {
        result.locked = std::move(check.locked);
        return result;
      }
    }
    if (unreadable) std::rethrow_exception(unreadable);
    TOrder& order = *read;
    order.date = OrderDateNow();
    const int index = result.filename.empty() ? -1 : IndexOf(result.filename);
    if (!result.filename.empty() && index < 0)  // a capture without its order: write nothing
      throw std::runtime_error("the order to save is not in the store");
    const bool added = index < 0;
    order.number = added ? std::to_string(NextOrderNumber) : result.filename;
    order.filename = order.number;
    const int nextOrderNumber = added ? NextOrderNumber + 1 : NextOrderNumber;
    TText text = MakeOrderText(order);
    if (OrdersDb != nullptr) OrdersDb->Save(order, added, nextOrderNumber);
    NextOrderNumber = nextOrderNumber;
    result.saved = order.filename;
    result.order = text;
    TStoredOrder stored{std::move(order), std::move(text)};
    if (added)
      Orders.push_back(std::move(stored));
    else
      Orders[index] = std::move(stored);
    ++OrdersGeneration;
  }
  return result;
}

int ArchiveOrdersOlderThan(int days) {
  using namespace std::chrono;
  TDateTime cutoff = LocalNow();
  const year_month_day day{sys_days{year{cutoff.year} / cutoff.month / cutoff.day} -
                           std::chrono::days{days}};
  cutoff.year = static_cast<int>(day.year());
  cutoff.month = static_cast<int>(static_cast<unsigned>(day.month()));
  cutoff.day = static_cast<int>(static_cast<unsigned>(day.day()));
  const std::string before = OrderDate(cutoff);

  TOrdersGuard guard(OrdersLock);
  if (OrdersDb == nullptr) return 0;
  std::vector<std::string> moving;
  const auto moves = [&](const TStoredOrder& stored) {
    const TOrder& order = stored.order;
    return IsOrderDate(order.date) && order.date < before &&
           LockEntry(order.filename) == OrderLocks.end();
  };
  for (const TStoredOrder& stored : Orders)
    if (moves(stored)) moving.push_back(stored.order.filename);
  if (moving.empty()) return 0;
  OrdersDb->Archive(moving);
  std::erase_if(Orders, moves);
  ++OrdersGeneration;
  return static_cast<int>(moving.size());
}

void UnlockOrder(const std::string& login, const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  if (IndexOf(filename) < 0) return;
  const auto entry = LockEntry(filename);
  if (entry == OrderLocks.end()) return;
  const std::optional<THolder> holder = ReadHolder(entry->second);
  if (holder && holder->login != login) return;  // another login keeps it
  OrderLocks.erase(entry);                        // (an unreadable entry goes as well)
}

std::string DeleteOrder(const std::string& login, const std::string& filename) {
  TOrdersGuard guard(OrdersLock);
  const TLockCheck check = CheckLock(login, filename);
  if (!check.mayChange) {
    if (!check.locked) throw std::runtime_error("the capture entry could not be read");
    return *check.locked;
  }
  const int index = IndexOf(filename);
  if (index >= 0) {
    if (OrdersDb != nullptr) OrdersDb->Delete(filename);
    Orders.erase(Orders.begin() + index);
    ++OrdersGeneration;
    SetLockEntry(filename, "");
  }
  return "";
}

// ---- Console operations ----

int LockedOrdersCount() {
  TOrdersGuard guard(OrdersLock);
  return static_cast<int>(OrderLocks.size());
}

std::vector<TLockedOrder> LockedOrders() {
  TOrdersGuard guard(OrdersLock);
  std::vector<TLockedOrder> orders;
  for (std::size_t i = OrderLocks.size(); i-- > 0;) {
    if (std::optional<THolder> holder = ReadHolder(OrderLocks[i].second))
      orders.push_back({OrderLocks[i].first, std::move(holder->lockTime), std::move(holder->login)});
    else
      OrderLocks.erase(OrderLocks.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return orders;
}

std::vector<std::string> UnlockUserOrders(const std::string& login) {
  TOrdersGuard guard(OrdersLock);
  std::vector<std::string> released;
  for (std::size_t i = OrderLocks.size(); i-- > 0;) {
    const std::optional<THolder> holder = ReadHolder(OrderLocks[i].second);
    if (holder && holder->login != login) continue;
    if (holder) released.push_back(OrderLocks[i].first);  // an unreadable entry goes unnamed
    OrderLocks.erase(OrderLocks.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return released;
}

void UnlockAllOrders() {
  TOrdersGuard guard(OrdersLock);
  OrderLocks.clear();
}
