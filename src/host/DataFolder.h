#pragma once
// host/DataFolder.h: the optional data folder, where the server keeps what it is told to
// keep across restarts.
//
// The environment variable MP_DATA_DIR names the folder; without it (or when it is empty)
// every data set lives in memory only. The folder holds one SQLite database, DataFileName.
// Opening it (start-up, main thread, before the server listens) creates the folder and the
// file when they are missing, brings the schema to this server's version, and, when the
// database is new, stores the demonstration data in it; later starts read the data back.
// All of this is one transaction: a start that fails on the way leaves the file as it was.
//
// The database object lives until the process ends, so a request thread that is still
// running at the end never meets a freed connection; CloseDataFolder closes the file once
// the server has stopped, after which a change fails like any other failed commit.

#include <memory>
#include <string>
#include <vector>

#include "catalogue/uHTTPOrders.h"
#include "support/uJsonValue.h"

class TDatabase;
class TDiscountOrdersDb;
class TOrdersDb;

constexpr const char* DataFolderVariable = "MP_DATA_DIR";
constexpr const char* DataFileName = "mpserver.db";

// The folder MP_DATA_DIR names; empty when the variable is unset or empty.
std::string DataFolderName();

// The data sets the folder keeps, as the stores take them.
struct TKeptData {
  std::vector<TOrder> orders;  // in store order
  int nextOrderNumber = 0;
  TOrdersDb* ordersDb = nullptr;  // where the order store commits its changes
  std::unique_ptr<TJsonObject> discountOrders;  // the document with its marks
  TDiscountOrdersDb* discountOrdersDb = nullptr;  // where marks are committed
};

// Opens the database in folder, seeding a new one with demo (and the tables a migration
// adds with their part of demo), and returns what it keeps.
// Throws std::runtime_error with the console line ("Не могу открыть папку данных " + the
// folder + ": " + the reason) when the folder or the file cannot be opened or written,
// or the file's schema is newer than this server's.
TKeptData OpenDataFolder(const std::string& folder, const TKeptData& demo);

// Closes the database. Main thread, after the server is destroyed.
void CloseDataFolder();

// How many days an order stays on the list with a data folder: MP_ORDER_DAYS, a whole
// number of days up to MaxOrderDays; 0 (for ever) when it is unset or empty. Throws
// std::runtime_error with the console line when it is anything else.
constexpr const char* OrderDaysVariable = "MP_ORDER_DAYS";
constexpr int MaxOrderDays = 36500;
int OrderDays();

// With days > 0: moves the orders dated more than days days ago that nobody holds to the
// database's archive (ArchiveOrdersOlderThan) now and then once an hour, on the main
// thread's loop, logging "Перенесено в архив заказов: N" when some moved. Start-up only,
// on the main thread, once the data folder is open and the orders are loaded.
void StartOrderRetention(int days);
