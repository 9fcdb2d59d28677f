#pragma once
// catalogue/uHTTPOrders.h: the saved orders and their capture by managers.
//
// Owns the saved orders (Orders), each with its JSON text as the order list carries it,
// the number of the next new order (NextOrderNumber) and the capture registry
// (OrderLocks): one entry per captured order, its file name mapped to the JSON text
// {"login":…,"fio":…,"date":<DOS date-time>} of the holder. All three are guarded by
// OrdersLock. The order list is joined from the kept texts, never from a JSON tree, and
// the last joined list is shared by every request that reads it until the next change
// (OrdersListLock, taken before OrdersLock, makes one reader join it while the others
// wait for it). Each operation below is one whole step of a route or a
// console command: it takes OrdersLock once and holds it from its first read to its last
// change, so a check of the capture and what follows from it (the capture, the save and
// its answer, the deletion) are never split by another request.
// Callers: request threads (the order routes); the console thread (LockedOrdersCount,
// LockedOrders, UnlockUserOrders, UnlockAllOrders). Nothing here logs or prints: the
// routes and the console commands do, after the operation has returned.
// Failures throw std::runtime_error; the order handlers catch them and answer 404. With a
// data folder a save or deletion is committed to it before the store changes; a commit
// that fails throws TDatabaseError (the store unchanged), which the handlers answer 500.
//
// Split over three files: uHTTPOrders.cpp (the store, capture and the console operations:
// everything that touches the shared state), uHTTPOrdersRoutes.cpp (the order routes,
// their parameters, answers and log lines) and uHTTPOrdersJson (the records and their
// JSON form, free of any lock).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/uHTTPOrdersJson.h"

class RequestFrame;
class TOrdersDb;
class TJsonObject;

// The directory prefix of order files: empty, the working directory. Never destroyed: a
// request thread may outlive the server at exit.
extern const std::string& OrderFileDir;

// ---- The store ----

// The number of the first new order of a store that starts from the demonstration orders.
constexpr int FirstOrderNumber = 677;

// Makes rows the saved orders, in store order, and nextOrderNumber the number of the next
// new order. With db every save and deletion is first committed there. Start-up (and
// tests) only, after the catalogue (LoadSku): each order's text is made here from it.
void LoadOrders(std::vector<TOrder> rows, int nextOrderNumber = FirstOrderNumber,
                TOrdersDb* db = nullptr);

// The position in the store of the first order whose file name is exactly filename, or
// -1.
int FindOrderIndex(const std::string& filename);

// The answer of the order list, {"orders":[...]} with the JSON form of every order in
// store order (OrderJsonText), as the codec would generate it. Immutable and shared:
// requests that read the list between two changes get the same text, and a holder keeps
// it alive without holding anything else.
std::shared_ptr<const std::string> OrdersListText();

// The kept JSON text of the order of that file name (its part of the list), or none.
std::optional<std::string> OrderText(const std::string& filename);
// A copy of the stored order of that file name, or none.
std::optional<TOrder> FindOrder(const std::string& filename);

// Tells the store that the catalogue has changed these goods (replaced, added or
// removed): the kept text of every order with a line of one of them is made anew from
// the catalogue as it is now, and the next list shows it. The texts embed the goods'
// "sku" objects and are otherwise made only when an order is stored, so whatever changes
// goods while the server runs (an import) calls this once the new goods are in place,
// with the scan codes of every good that changed (all of them, when it cannot tell).
// Texts made by saves that ran before are remade too, so no order keeps an old good.
void RefreshOrderTexts(const std::vector<std::string>& scancodes);

// OrderFileDir + filename with its extension (from the last point after the last path
// delimiter) replaced by ".ZAP".
std::string OrderFileName(const std::string& filename);

// True when filename names an existing order file: a name without "/" and "\" whose
// OrderFileName exists, the extension matched in any letter case. Nothing outside the
// order file directory is ever probed.
bool OrderFileExists(const std::string& filename);

// ---- Capture ----

// " c " + the DOS date-time as "hh:nn dd.mm.yy" with the host's separators; throws
// when the date-time is impossible.
std::string LockTimeText(std::uint32_t date);

// What a check of the capture decided. locked is the text of the lock answer
// {"locked": text}: the holder's name and LockTimeText, "admin" or "deleted"; none when
// the refusal came from an unreadable entry (which is then removed).
struct TLockCheck {
  bool mayChange = false;
  std::optional<std::string> locked;
};

// Whether login may change the order filename; captures the order for login when it is
// free and in the store (an unknown login captures nothing).
TLockCheck CheckOrderLock(const std::string& login, const std::string& filename);

// The object {"locked": text}.
std::unique_ptr<TJsonObject> LockAnswer(const std::string& text);

// Opening an order: captures it for login when it is free, then gives the JSON text of
// the order object (its kept text), or of the lock answer when another login holds it;
// none when the order is not in the store or its capture entry was unreadable.
std::optional<std::string> GetOrder(const std::string& login, const std::string& filename);

// What a save came to: either saved (order set) or refused (order null).
struct TSaveResult {
  std::string filename;  // the body's "filename"; empty for a new order
  std::string saved;     // the saved order's file name
  // The saved order's JSON text (as OrderText gives it); null when refused.
  std::shared_ptr<const std::string> order;
  std::optional<std::string> locked;   // refused: the lock answer's text; none when the
                                       // capture entry was unreadable
  std::size_t replaced = 0;            // saved: characters stored as "?" (see OrderFromJSON)
};

// Saving an order for login. A body with a file name must pass the capture check (which
// captures a free order). Then the order replaces the one of that file name in place, or
// a body with an empty file name is added as a new order numbered NextOrderNumber (and
// not captured). Throws, changing no order and no number, when the body is no order
// (see OrderFromJSON); a capture taken before that stays.
TSaveResult SaveOrderFor(const std::string& login, const TJsonObject& body);

// Moves every order dated more than days days before now (by its "yymmdd hh:nn" date, in
// local time) that no manager holds from the store and the data folder's orders to the
// data folder's archive, in one commit; returns how many moved. An order whose date has
// another form stays. Without a data folder nothing moves. Throws TDatabaseError, nothing
// moved, when the commit fails.
int ArchiveOrdersOlderThan(int days);

// Releases the capture of filename when login holds it (an unreadable entry too).
void UnlockOrder(const std::string& login, const std::string& filename);

// Deletes the order when login may change it: empty text, its capture removed with it.
// Otherwise the lock answer's text. Throws when the entry was unreadable.
std::string DeleteOrder(const std::string& login, const std::string& filename);

// ---- Console operations ----

int LockedOrdersCount();

// One captured order as the console lists it.
struct TLockedOrder {
  std::string filename;
  std::string lockTime;  // LockTimeText of the capture
  std::string login;
};

// Every captured order, last captured first. Unreadable entries are removed instead.
std::vector<TLockedOrder> LockedOrders();
// Releases every order login holds (and every unreadable entry); returns the file names
// of the released orders of login, last captured first.
std::vector<std::string> UnlockUserOrders(const std::string& login);
void UnlockAllOrders();

// ---- Routes ----

void HandleOrders(RequestFrame& frame);       // GET "orders"
void HandleOrder(RequestFrame& frame);        // GET "order"
void HandleSaveOrder(RequestFrame& frame);    // POST "order"
void HandleDeleteOrder(RequestFrame& frame);  // POST "order/delete"
void HandleUnlockOrder(RequestFrame& frame);  // POST "order/unlock"
