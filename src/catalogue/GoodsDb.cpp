/*
 * Stores the catalogue in the table goods through the record-table helpers, with SkuFields giving
 * the columns. An import reads and checks the file at background priority, writes it in one
 * transaction, and publishes it with LoadSku only after that commit returns.
 */
#include "catalogue/GoodsDb.h"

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

std::size_t ImportGoods(const std::string& path, TDatabase& database) {
  std::vector<TSku> goods;
  {
    TBackgroundWork background;  // reading and checking yield to the requests
    goods = ReadRecordList(ReadImportFile(path), "goods", SkuFields, &TSku::scancode);
  }
  {
    TTransaction transaction(database);
    WriteGoods(transaction, goods);
    transaction.Commit();
  }
  // Counted before goods is moved away.
  const std::size_t count = goods.size();
  LoadSku(std::move(goods));
  return count;
}
