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

#include "api/uHTTPUser.h"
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
  std::vector<TUser> users;    // the accounts in load order, their passwords hashed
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
