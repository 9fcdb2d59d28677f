#pragma once
// catalogue/GoodsDb.h: the goods kept in the data folder's database, and their import.
//
// Table goods (GoodsSchema): one row per good in catalogue order, one column per field of
// SkuFields. Start-up seeds it (a new database gets the demonstration goods) and reads it
// back; ImportGoods replaces it.
//
// ImportGoods(path, database) reads a file of goods, JSON ({"goods":[...]} of objects as
// GET sku answers them, every member a string) or CSV (a header row naming the members),
// checks all of it (support/ImportFile.h; a scan code is filled and not repeated), replaces the table in one transaction and, once that is committed, publishes
// the new catalogue (LoadSku); requests that run meanwhile see the old catalogue or the
// new one. Nothing changes when it throws. Returns the number of goods. Runs on the
// thread of the import command, never on a request thread.

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/uHTTPDef.h"

class TDatabase;
class TTransaction;

// The SQL that creates the table.
std::string GoodsSchema();

std::vector<TSku> ReadGoods(TTransaction& transaction);
// Replaces the stored goods by goods.
void WriteGoods(TTransaction& transaction, const std::vector<TSku>& goods);

std::size_t ImportGoods(const std::string& path, TDatabase& database);
