#include "catalogue/GoodsDb.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "catalogue/uHTTPOrders.h"
#include "platform/ThreadPriority.h"
#include "support/Database.h"
#include "support/ImportFile.h"
#include "support/RecordTable.h"

namespace {

constexpr const char* GoodsTable = "goods";

}  // namespace

std::string GoodsSchema() { return RecordTableSchema(GoodsTable, SkuFields); }

std::vector<TSku> ReadGoods(TTransaction& transaction) {
  return ReadRecordTable<TSku>(transaction, GoodsTable, SkuFields);
}

void WriteGoods(TTransaction& transaction, const std::vector<TSku>& goods) {
  WriteRecordTable(transaction, GoodsTable, SkuFields, goods);
}

namespace {

// The scan codes of the goods added, removed or changed in any field from before to after
// (the first good of a scan code counts, as the catalogue finds it).
std::vector<std::string> ChangedScanCodes(const std::vector<TSku>& before,
                                          const std::vector<TSku>& after) {
  std::map<std::string_view, const TSku*> old;
  for (const TSku& sku : before) old.emplace(sku.scancode, &sku);
  std::vector<std::string> changed;
  for (const TSku& sku : after) {
    const auto found = old.find(sku.scancode);
    if (found == old.end()) {
      changed.push_back(sku.scancode);
      continue;
    }
    const TSku& was = *found->second;
    if (std::any_of(SkuFields.begin(), SkuFields.end(),
                    [&](const auto& field) { return was.*field.field != sku.*field.field; }))
      changed.push_back(sku.scancode);
    old.erase(found);
  }
  for (const auto& [scancode, sku] : old) changed.emplace_back(scancode);
  return changed;
}

}  // namespace

std::size_t ImportGoods(const std::string& path, TDatabase& database) {
  std::vector<TSku> goods;
  {
    TBackgroundWork background;  // reading and checking yield to the requests
    goods = ReadRecordList(ReadImportFile(path), "goods", SkuFields, &TSku::scancode);
  }
  std::vector<std::string> changed;
  {
    TTransaction transaction(database);
    changed = ChangedScanCodes(ReadGoods(transaction), goods);
    WriteGoods(transaction, goods);
    transaction.Commit();
  }
  const std::size_t count = goods.size();
  LoadSku(std::move(goods));
  RefreshOrderTexts(changed);  // the orders' texts embed the goods
  return count;
}
