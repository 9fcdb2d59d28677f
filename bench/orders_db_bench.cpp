// The cost of keeping one saved order of ten lines in the data folder's database, the part
// of a save that holds the order store's lock: a new order appended, and an order replaced
// in place (its old lines deleted and the new ones inserted).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "catalogue/OrdersDb.h"
#include "support/Database.h"

namespace {

TOrder TenLines() {
  TOrder order;
  order.date = "241218 14:25";
  order.sum = "14332.50";
  order.manager = {"012400000015", "Stepanova"};
  for (int i = 0; i < 10; ++i) {
    TPosition& p = order.positions.emplace_back();
    p.scancode = "2109800015585";
    p.quantity = "1.5";
    p.price = "955.50";
    p.realPrice = "1023.75";
    p.sourcePrice = "1365.00";
    p.sum = "1433.25";
    p.discountProc = "30";
    p.discountType = "3";
    p.discountOnOrder = p.discountOnCard = p.vipGroupDiscount = p.bonus = p.bonusPerItem = "0.00";
    p.manager = order.manager;
  }
  return order;
}

// A database in a fresh folder with the order tables, removed at the end.
class TBenchFolder {
 public:
  TBenchFolder() : dir_(std::filesystem::temp_directory_path() /
                        ("mp-orders-db-bench-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    database.Open((dir_ / "bench.db").string());
    TTransaction transaction(database);
    MigrateSchema(transaction, {OrdersSchema()});
    transaction.Commit();
  }
  ~TBenchFolder() {
    database.Close();
    std::filesystem::remove_all(dir_);
  }
  TDatabase database;

 private:
  std::filesystem::path dir_;
};

void BM_SaveNewOrder(benchmark::State& state) {
  TBenchFolder folder;
  TOrdersDb orders(folder.database);
  TOrder order = TenLines();
  int number = 677;
  for (auto _ : state) {
    order.number = order.filename = std::to_string(number++);
    orders.Save(order, true, number);
  }
}
BENCHMARK(BM_SaveNewOrder);

void BM_ReplaceOrder(benchmark::State& state) {
  TBenchFolder folder;
  TOrdersDb orders(folder.database);
  TOrder order = TenLines();
  order.number = order.filename = "677";
  orders.Save(order, true, 678);
  for (auto _ : state) orders.Save(order, false, 678);
}
BENCHMARK(BM_ReplaceOrder);

}  // namespace

BENCHMARK_MAIN();
