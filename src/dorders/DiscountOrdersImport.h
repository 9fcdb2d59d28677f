#pragma once
// dorders/DiscountOrdersImport.h: the import of the discount orders.
//
// ImportDiscountOrders(path, database) reads a JSON file shaped as GET discount/orders
// answers ({"discountOrders":[orders, each with its "positions"]}, every other member a
// string), checks all of it (support/ImportFile.h), and has the executor replace the
// document (ReplaceDiscountOrders): positions that were there before keep their marks,
// the new document is committed to the data folder's database in one transaction and
// only then served. Nothing changes when it throws. Returns the number of positions.
// Runs on the thread of the import command; the replacement itself runs on the
// executor's thread, like every mark. The database is the one the executor commits to.

#include <cstddef>
#include <string>

class TDatabase;

std::size_t ImportDiscountOrders(const std::string& path, TDatabase& database);
