#include "host/ImportCommand.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "catalogue/GoodsDb.h"
#include "catalogue/PhotoStore.h"
#include "discounts/BuyersDb.h"
#include "discounts/SettingsDb.h"
#include "dorders/DiscountOrdersImport.h"
#include "host/DataFolder.h"
#include "host/ImportAccounts.h"
#include "host/uHTTPCommands.h"
#include "platform/CodePage1251.h"
#include "platform/Memory.h"
#include "support/ImportFile.h"
#include "support/ServerLog.h"

namespace {

// One row of the import table: the word typed after "import", and the function that replaces that
// data set.
struct TImportKind {
  std::string_view kind;
  TImportFunction run;
};

// The kinds of data an import replaces.
const std::vector<TImportKind> ImportKinds = {
    {"goods", ImportGoods},
    {"photos", [](const std::string& folder, TDatabase&) { return ImportPhotos(folder, DataFolderName()); }},
    {"accounts", ImportAccounts},
    {"buyers", ImportBuyers},
    {"settings", ImportSettings},
    {"dorders", ImportDiscountOrders},
};

std::string KindList() {
  std::string list;
  for (const TImportKind& kind : ImportKinds) {
    if (!list.empty()) list += ", ";
    list += kind.kind;
  }
  return list;
}

}  // namespace

bool ImportCommand(const std::string&, const std::string& argument) {
  const auto split = SplitCommand(argument);
  const TImportKind* found = nullptr;
  for (const TImportKind& entry : ImportKinds)
    if (split && entry.kind == split->first) found = &entry;
  // An argument that cannot be split, an unknown kind or a missing file name all get the usage
  // line, which lists the kinds as "goods, photos, accounts, buyers, settings, dorders".
  if (found == nullptr || split->second.empty())
    throw std::runtime_error("Использование: import <вид> <файл>, вид: "_cp + KindList());
  const std::string& file = split->second;
  const std::string what = "Импорт "_cp + split->first + " из "_cp + file;
  TDatabase* database = DataFolderDatabase();
  if (database == nullptr)
    throw std::runtime_error(what + " не выполнен: сервер работает без папки данных ("_cp +
                             DataFolderVariable + ")");
  std::size_t count = 0;
  try {
    count = found->run(AnsiToUtf8(file), *database);
  } catch (const std::exception& e) {
    ReturnFreeMemory();
    throw std::runtime_error(what + " не выполнен: "_cp + e.what());
  }
  // The file's text, what was read from it and the set it replaced are freed by now.
  ReturnFreeMemory();
  WriteConsole(what + ": записей "_cp + std::to_string(count), true);
  return false;
}
