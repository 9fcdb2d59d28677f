#pragma once
// catalogue/uHTTPOrders.h: the saved orders and their capture by managers.
//
// Owns the saved orders (Orders), the number of the next new order (NextOrderNumber) and
// the capture registry (OrderLocks): one entry per captured order, its file name mapped
// to the JSON text {"login":…,"fio":…,"date":<DOS date-time>} of the holder. All three
// are guarded by OrdersLock, which every read and change takes. It is re-entrant because
// DeleteOrder holds it while CheckOrderLock -> LockOrder takes it again, and a save holds
// it across the check of the capture, the save and the building of its answer.
// Callers: request threads (the order routes); the console thread (LockedOrdersCount,
// ListLockedOrders, UnlockUserOrders, UnlockAllOrders). WriteLog and WriteConsole may run
// with OrdersLock held; the log's own lock is always taken last.
// Failures throw std::runtime_error; the order handlers catch them and answer 404.
//
// Split over three files: uHTTPOrders.cpp (the store, its JSON form, capture and the
// console operations: everything that touches the shared state), uHTTPOrdersRoutes.cpp
// (the order routes, their parameters, answers and log lines) and DemoOrders.cpp (the
// demonstration orders).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/uHTTPDef.h"

class RequestFrame;
class TJsonObject;
class TJSONTable;

// A manager named by an order or one of its lines.
struct TManager {
  std::string id;   // the manager's code, as the account's Id
  std::string fio;  // the manager's name as display text
};

// One line of an order: texts as the device sent them; nothing is recomputed.
struct TPosition {
  std::string scancode;
  std::string quantity;
  std::string price;
  std::string realPrice;
  std::string sourcePrice;
  std::string sum;
  std::string discountProc;
  std::string discountType;
  std::string discountSkuCard;
  std::string discountOnOrder;
  std::string discountOnCard;
  std::string vipGroupDiscount;
  std::string bonus;
  std::string bonusPerItem;
  std::string comment;
  TManager manager;
};

// One saved order. Its file name is its identity in every request; every order created
// here has it equal to its number.
struct TOrder {
  std::string date;  // time of the last save, "yymmdd hh:nn"
  std::string number;
  std::string sum;
  std::string filename;
  TManager manager;
  TBuyer buyer;  // only fio, card and phone are used
  std::vector<TPosition> positions;
};

// The directory prefix of order files: empty, the working directory.
extern const std::string OrderFileDir;

// Holds OrdersLock for a step made of several of the operations below (each of which
// takes it itself as well).
std::unique_lock<std::recursive_mutex> HoldOrders();

// ---- The store ----

// Makes rows the saved orders, in store order. Start-up (and tests) only.
void LoadOrders(std::vector<TOrder> rows);

// The position in the store of the first order whose file name is exactly filename, or
// -1. Meaningful only while the caller holds OrdersLock.
int FindOrderIndex(const std::string& filename);

// The JSON form of the order at index; throws std::out_of_range when there is none.
std::unique_ptr<TJsonObject> OrderToJSON(int index);
// The JSON forms of all orders, in store order.
std::unique_ptr<TJSONTable> OrdersToJSON();

// OrderFileDir + filename with its extension (from the last point after the last path
// delimiter) replaced by ".ZAP".
std::string OrderFileName(const std::string& filename);

// True when filename names an existing order file: a name without "/" and "\" whose
// OrderFileName exists, the extension matched in any letter case. Nothing outside the
// order file directory is ever probed.
bool OrderFileExists(const std::string& filename);

// The "filename" of a save body as text; throws when it is missing or not a scalar.
std::string SaveBodyFileName(const TJsonObject& body);

// Stores the order of a save body, new (empty "filename": numbered NextOrderNumber) or
// replacing the order of that file name in place, and returns its file name. Throws,
// changing nothing, when a required key is missing, a text value is null or not a
// scalar, "manager", "buyer" or a line is not an object, "positions" is not an array, or
// the order to replace is no longer in the store.
std::string SaveOrder(const TJsonObject& body);

// ---- Capture ----

// " c " + the DOS date-time as "hh:nn dd.mm.yy" with the host's separators; throws
// when the date-time is impossible.
std::string LockTimeText(std::uint32_t date);

// Captures filename for login (an unknown login captures nothing).
void LockOrder(const std::string& login, const std::string& filename);

// What CheckOrderLock decided. locked is the text of the lock answer {"locked": text}:
// the holder's name and LockTimeText, "admin" or "deleted"; none when the refusal came
// from an unreadable entry (which is then removed).
struct TLockCheck {
  bool mayChange = false;
  std::optional<std::string> locked;
};

// Whether login may change the order filename; captures the order when it is free and
// in the store. The check and the capture are one step under OrdersLock.
TLockCheck CheckOrderLock(const std::string& login, const std::string& filename);

// The object {"locked": text}.
std::unique_ptr<TJsonObject> LockAnswer(const std::string& text);

// The order object (capturing the order first when takeLock is set), or its lock answer
// when another login holds it; null when the order is not found or the check failed.
std::unique_ptr<TJsonObject> GetOrder(const std::string& login, const std::string& filename,
                                      bool takeLock);

// Releases the capture of filename when login holds it (an unreadable entry too).
void UnlockOrder(const std::string& login, const std::string& filename);

// Deletes the order when login may change it: empty text, its capture removed with it.
// Otherwise the lock answer's text. Throws when the entry was unreadable.
std::string DeleteOrder(const std::string& login, const std::string& filename);

// ---- Console operations ----

int LockedOrdersCount();
// Prints every captured order, last captured first: file name, LockTimeText, " ", login.
void ListLockedOrders();
// Releases every order login holds, logging "Выполнена команда " + commandText +
// ". Освобождены заказы " + the file name for each.
void UnlockUserOrders(const std::string& commandText, const std::string& login);
void UnlockAllOrders();

// ---- Routes ----

void HandleOrders(RequestFrame& frame);       // GET "orders"
void HandleOrder(RequestFrame& frame);        // GET "order"
void HandleSaveOrder(RequestFrame& frame);    // POST "order"
void HandleDeleteOrder(RequestFrame& frame);  // POST "order/delete"
void HandleUnlockOrder(RequestFrame& frame);  // POST "order/unlock"
