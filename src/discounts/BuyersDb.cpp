/*
 * Keeps the buyers in the data folder's database as one record table named buyers, whose columns
 * follow BuyerFields. The schema, the reading and the writing all go through the shared
 * record-table helpers.
 */
#include "discounts/BuyersDb.h"

#include "discounts/uHTTPDiscount.h"
#include "platform/ThreadPriority.h"
#include "support/Database.h"
#include "support/ImportFile.h"
#include "support/RecordTable.h"

namespace {

constexpr const char* BuyersTable = "buyers";

}  // namespace

std::string BuyersSchema() { return RecordTableSchema(BuyersTable, BuyerFields); }

std::vector<TBuyer> ReadBuyers(TTransaction& transaction) {
  return ReadRecordTable<TBuyer>(transaction, BuyersTable, BuyerFields);
}

void WriteBuyers(TTransaction& transaction, const std::vector<TBuyer>& buyers) {
  WriteRecordTable(transaction, BuyersTable, BuyerFields, buyers);
}

std::size_t ImportBuyers(const std::string& path, TDatabase& database) {
  std::vector<TBuyer> buyers;
  {
    TBackgroundWork background;  // reading and checking yield to the requests
    buyers = ReadRecordList(ReadImportFile(path), "buyers", BuyerFields, &TBuyer::card);
  }
  {
    TTransaction transaction(database);
    WriteBuyers(transaction, buyers);
    transaction.Commit();
  }
  // Counted before LoadBuyers takes the vector by move. Publishing only after the commit leaves
  // the served buyers unchanged when the commit throws.
  const std::size_t count = buyers.size();
  LoadBuyers(std::move(buyers));
  return count;
}
