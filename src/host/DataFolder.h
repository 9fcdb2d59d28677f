#pragma once
// host/DataFolder.h: the optional data folder, where the server keeps what it is told to
// keep across restarts.
//
// The environment variable MP_DATA_DIR names the folder; without it (or when it is empty)
// every data set lives in memory only. The folder holds one SQLite database, DataFileName.
// Beside it lie the photos (catalogue/PhotoStore.h: the folder "photos", seeded with the
// embedded photos when there is none).
// Opening it (start-up, main thread, before the server listens) creates the folder when it
// is missing, and the database only when no file of that name exists: a new database is
// built and seeded with the demonstration data under a temporary name and renamed into
// place once complete, so a start that fails on the way leaves no half-made database. An
// existing file is never replaced: one that is not a database of this server (empty,
// garbage, damaged, a folder, a link to one) stops the start. An existing database is
// brought to this server's schema in one transaction (each step seeding the tables it
// adds with their part of the demonstration data), and the data are read back.
//
// The database object lives until the process ends, so a request thread that is still
// running at the end never meets a freed connection; CloseDataFolder closes the file once
// the server has stopped, after which a change fails like any other failed commit.

#include <memory>
#include <string>
#include <vector>

#include "api/uHTTPUser.h"
#include "catalogue/PhotoStore.h"
#include "catalogue/uHTTPDef.h"
#include "catalogue/uHTTPOrders.h"
#include "support/uJsonValue.h"

class TDatabase;
class TDiscountOrdersDb;
class TOrdersDb;

constexpr const char* DataFolderVariable = "MP_DATA_DIR";
constexpr const char* DataFileName = "mpserver.db";

// The folder MP_DATA_DIR names; empty when the variable is unset or empty.
std::string DataFolderName();

// The data sets as the stores take them: the demonstration data a new database is seeded
// with, or what a data folder keeps.
struct TDataSets {
  std::vector<TOrder> orders;  // in store order
  int nextOrderNumber = 0;
  std::unique_ptr<TJsonObject> discountOrders;  // the document with its marks
  std::vector<TSku> goods;  // in catalogue order
  std::vector<TUser> users;  // the accounts in load order, their passwords hashed
  std::vector<TBuyer> buyers;  // in load order
  std::string settingsText;  // the answer of GET discount/info
  std::shared_ptr<const TPhotoSet> photos;  // the embedded ones, or the folder's (PhotoStore.h)
};

// The data sets the folder keeps, and where each store commits.
struct TKeptData : TDataSets {
  TOrdersDb& ordersDb;
  TDiscountOrdersDb& discountOrdersDb;
};

// Opens the database in folder (making and seeding it from demo when there is none) and
// returns what it keeps.
// Throws std::runtime_error with the console line ("Не могу открыть папку данных " + the
// folder + ": " + the reason, code page 1251) when the folder or the file cannot be opened
// or written, the file is not a database of this server, its schema is newer than this
// server's, or the photos folder cannot be opened or made.
TKeptData OpenDataFolder(const std::string& folder, const TDataSets& demo);

// Closes the database. Main thread, after the server is destroyed.
void CloseDataFolder();

// The open database of the data folder, or nullptr when there is none. Any thread.
TDatabase* DataFolderDatabase();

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
