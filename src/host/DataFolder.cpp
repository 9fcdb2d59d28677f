#include "host/DataFolder.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "api/AccountsDb.h"
#include "catalogue/GoodsDb.h"
#include "catalogue/OrdersDb.h"
#include "catalogue/uHTTPOrders.h"
#include "discounts/BuyersDb.h"
#include "discounts/SettingsDb.h"
#include "dorders/DiscountOrdersDb.h"
#include "platform/CodePage1251.h"
#include "platform/MessageLoop.h"
#include "support/Database.h"
#include "support/ServerLog.h"
#include "support/WString.h"

namespace {

// Opened on the main thread before the server listens and closed after it has stopped;
// its transactions are serialised by its own lock. Never destroyed: a request thread may
// outlive the server at exit.
TDatabase& Database = *new TDatabase;
TOrdersDb& OrdersDb = *new TOrdersDb(Database);
TDiscountOrdersDb& DiscountOrdersDb = *new TDiscountOrdersDb(Database);
// &Database while it is open for the server.
std::atomic<TDatabase*> OpenDatabase{nullptr};

// One version of the schema: the SQL that makes a file of the previous version one of
// this version, and the demonstration data its new tables start with.
struct TMigration {
  std::string (*schema)();
  void (*seed)(TTransaction& transaction, const TDataSets& demo);
};

// Steps are only ever appended; a released step never changes.
const TMigration Migrations[] = {
    {OrdersSchema,
     [](TTransaction& transaction, const TDataSets& demo) {
       WriteOrders(transaction, demo.orders, demo.nextOrderNumber);
     }},
    {[] { return std::string(DiscountOrdersSchema); },
     [](TTransaction& transaction, const TDataSets& demo) {
       WriteDiscountOrders(transaction, *demo.discountOrders);
     }},
    {GoodsSchema,
     [](TTransaction& transaction, const TDataSets& demo) { WriteGoods(transaction, demo.goods); }},
    {[] { return std::string(AccountsSchema); },
     [](TTransaction& transaction, const TDataSets& demo) {
       WriteAccounts(transaction, demo.users);
     }},
    {BuyersSchema,
     [](TTransaction& transaction, const TDataSets& demo) { WriteBuyers(transaction, demo.buyers); }},
    {SettingsSchema,
     [](TTransaction& transaction, const TDataSets& demo) { WriteSettingsText(transaction, demo.settingsText); }},
    {OrdersArchiveSchema, [](TTransaction&, const TDataSets&) {}},
};

// Brings the open database to the latest version, seeding what each step adds. A file
// without a version is a new one only when isNew: otherwise it is no database of ours.
void Migrate(TTransaction& transaction, const TDataSets& demo, bool isNew) {
  if (!isNew && !transaction.Prepare("SELECT 1 FROM sqlite_schema WHERE name = 'schema_version'").Step())
    throw std::runtime_error("это не база данных сервера"_cp);
  std::vector<std::string> schema;
  for (const TMigration& step : Migrations) schema.push_back(step.schema());
  const int version = MigrateSchema(transaction, schema);
  for (std::size_t step = version; step < schema.size(); ++step)
    Migrations[step].seed(transaction, demo);
}

// Makes the database at path, complete and seeded, under a temporary name first.
void CreateDatabase(const std::filesystem::path& path, const TDataSets& demo) {
  std::filesystem::path building = path;
  building += ".new";
  std::error_code error;
  std::filesystem::remove(building, error);  // left by a start that failed while building it
  if (error) throw std::system_error(error);
  Database.Open(building.string());
  {
    TTransaction transaction(Database);
    Migrate(transaction, demo, true);
    transaction.Commit();
  }
  Database.Close();  // empties the write-ahead log into the file
  std::filesystem::rename(building, path, error);
  if (error) throw std::system_error(error);
}

// Why the existing file at path cannot be our database; empty when it may be.
std::string Unusable(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return "это папка, а не файл"_cp;
  if (!std::filesystem::is_regular_file(status)) return "это не обычный файл"_cp;
  if (std::filesystem::file_size(path, error) == 0 && !error) return "файл пуст"_cp;
  return {};
}

constexpr int RetentionIntervalMs = 60 * 60 * 1000;

void ArchiveOldOrders(int days) {
  try {
    const int moved = ArchiveOrdersOlderThan(days);
    if (moved > 0) WriteLog("Перенесено в архив заказов: "_cp + std::to_string(moved));
  } catch (const std::exception& e) {
    WriteLog("Ошибка записи в папку данных: "_cp + e.what());
  }
}

}  // namespace

std::string DataFolderName() {
  const char* value = std::getenv(DataFolderVariable);
  return value != nullptr ? value : "";
}

TKeptData OpenDataFolder(const std::string& folder, const TDataSets& demo) {
  try {
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    if (error) throw std::system_error(error);
    const std::filesystem::path path = std::filesystem::path(folder) / DataFileName;
    // A link that leads nowhere exists too: it is refused below, never written through.
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing)))
      CreateDatabase(path, demo);
    if (const std::string reason = Unusable(path); !reason.empty())
      throw std::runtime_error(reason);
    Database.Open(path.string(), false);
    TTransaction transaction(Database);
    Migrate(transaction, demo, false);
    TKeptData kept{{ReadOrders(transaction), ReadNextOrderNumber(transaction),
                    ReadDiscountOrders(transaction), ReadGoods(transaction),
                    ReadAccounts(transaction), ReadBuyers(transaction), ReadSettingsText(transaction),
                    OpenPhotoFolder(folder)},
                   OrdersDb,
                   DiscountOrdersDb};
    if (kept.nextOrderNumber == NoOrderNumber) throw TDatabaseError("no next order number");
    transaction.Commit();
    OpenDatabase = &Database;
    return kept;
  } catch (const std::exception& e) {
    Database.Close();
    throw std::runtime_error("Не могу открыть папку данных "_cp + Utf8ToAnsi(folder) + ": " +
                             e.what());
  }
}

void CloseDataFolder() {
  OpenDatabase = nullptr;
  Database.Close();
}

TDatabase* DataFolderDatabase() { return OpenDatabase; }

int OrderDays() {
  const char* value = std::getenv(OrderDaysVariable);
  if (value == nullptr || *value == '\0') return 0;
  const TParsedWord days = ParseWord(value);
  if (days.errorPosition != 0 || days.number < 0 || days.number > MaxOrderDays)
    throw std::runtime_error("Неправильно задано "_cp + OrderDaysVariable + ": " + Utf8ToAnsi(value));
  return days.number;
}

void StartOrderRetention(int days) {
  if (days <= 0) return;
  ArchiveOldOrders(days);
  // Never destroyed: its loop runs until the process ends.
  static TTimer* const timer = new TTimer(RetentionIntervalMs, [days] { ArchiveOldOrders(days); });
  timer->SetEnabled(true);
}
