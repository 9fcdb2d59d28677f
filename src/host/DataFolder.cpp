#include "host/DataFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "api/AccountsDb.h"
#include "catalogue/OrdersDb.h"
#include "dorders/DiscountOrdersDb.h"
#include "platform/CodePage1251.h"
#include "support/Database.h"

namespace {

// Opened on the main thread before the server listens and closed after it has stopped;
// its transactions are serialised by its own lock. Never destroyed: a request thread may
// outlive the server at exit.
TDatabase& Database = *new TDatabase;
TOrdersDb& OrdersDb = *new TOrdersDb(Database);
TDiscountOrdersDb& DiscountOrdersDb = *new TDiscountOrdersDb(Database);

}  // namespace

std::string DataFolderName() {
  const char* value = std::getenv(DataFolderVariable);
  return value != nullptr ? value : "";
}

TKeptData OpenDataFolder(const std::string& folder, const TKeptData& demo) {
  try {
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    if (error) throw std::system_error(error);
    Database.Open((std::filesystem::path(folder) / DataFileName).string());
    // The schema, one step per version: step i makes a file of version i one of version
    // i + 1. Steps are only ever appended; a released step never changes.
    const std::vector<std::string> migrations = {
        OrdersSchema,          // 1
        DiscountOrdersSchema,  // 2
        AccountsSchema,        // 3
    };
    TTransaction transaction(Database);
    const int version = MigrateSchema(transaction, migrations);
    if (version < 1) WriteOrders(transaction, demo.orders, demo.nextOrderNumber);
    if (version < 2) WriteDiscountOrders(transaction, *demo.discountOrders);
    if (version < 3) WriteAccounts(transaction, demo.users);
    TKeptData kept{ReadAccounts(transaction), ReadOrders(transaction),
                   ReadNextOrderNumber(transaction), &OrdersDb, ReadDiscountOrders(transaction),
                   &DiscountOrdersDb};
    if (kept.nextOrderNumber == NoOrderNumber) throw TDatabaseError("no next order number");
    transaction.Commit();
    return kept;
  } catch (const std::exception& e) {
    Database.Close();
    throw std::runtime_error("Не могу открыть папку данных "_cp + Utf8ToAnsi(folder) + ": " +
                             e.what());
  }
}

void CloseDataFolder() { Database.Close(); }
