#include "catalogue/GoodsDb.h"

#include <algorithm>
#include <numeric>

#include "platform/CodePage1251.h"
#include "support/Database.h"
#include "support/ImportFile.h"
#include "support/RecordTable.h"

namespace {

constexpr const char* GoodsTable = "goods";

// The goods of a file's text, checked, and the line each one starts on.
std::vector<TSku> ParseGoods(const std::string& text, std::vector<int>& lines) {
  if (!IsJsonText(text)) return ReadCsvRecords<TSku>(text, SkuFields, &lines);
  const TImportValue root = ParseImportJson(text);
  root.OnlyMembers({"goods"});
  const TImportValue& list = root.Member("goods", TImportValue::TKind::List);
  std::vector<TSku> goods;
  goods.reserve(list.items.size());
  for (const TImportValue& item : list.items) {
    goods.push_back(JsonRecord<TSku>(item, SkuFields));
    lines.push_back(item.line);
  }
  return goods;
}

// Every good has a scan code of its own.
void CheckScanCodes(const std::vector<TSku>& goods, const std::vector<int>& lines) {
  std::vector<std::size_t> order(goods.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&goods](std::size_t a, std::size_t b) { return goods[a].scancode < goods[b].scancode; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t row = order[i];
    if (goods[row].scancode.empty()) throw TImportError(lines[row], "scancode", "пустой штрихкод"_cp);
    if (i > 0 && goods[order[i - 1]].scancode == goods[row].scancode)
      throw TImportError(lines[row], "scancode",
                         "штрихкод уже был в строке "_cp + std::to_string(lines[order[i - 1]]));
  }
}

}  // namespace

std::string GoodsSchema() { return RecordTableSchema(GoodsTable, SkuFields); }

std::vector<TSku> ReadGoods(TTransaction& transaction) {
  return ReadRecordTable<TSku>(transaction, GoodsTable, SkuFields);
}

void WriteGoods(TTransaction& transaction, const std::vector<TSku>& goods) {
  WriteRecordTable(transaction, GoodsTable, SkuFields, goods);
}

std::size_t ImportGoods(const std::string& path, TDatabase& database) {
  std::vector<int> lines;
  std::vector<TSku> goods = ParseGoods(ReadImportFile(path), lines);
  CheckScanCodes(goods, lines);
  {
    TTransaction transaction(database);
    WriteGoods(transaction, goods);
    transaction.Commit();
  }
  const std::size_t count = goods.size();
  LoadSku(std::move(goods));
  return count;
}
