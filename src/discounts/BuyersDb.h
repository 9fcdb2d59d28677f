#pragma once
// discounts/BuyersDb.h: the buyers and their cards kept in the data folder's database,
// and their import.
//
// Table buyers (BuyersSchema): one row per buyer in load order, one column per field of
// BuyerFields. Start-up seeds it (a new database gets the demonstration buyers) and reads
// it back; ImportBuyers replaces it.
//
// ImportBuyers(path, database) reads a file of buyers, JSON ({"buyers":[...]} of objects
// as the buyer routes answer them, every member a string) or CSV (a header row naming the
// members), checks all of it (support/ImportFile.h; a card is filled and not repeated),
// replaces the table in one transaction and, once that is committed, publishes the new
// buyers (LoadBuyers). Nothing changes when it throws. Returns the number of buyers. Runs
// on the thread of the import command.

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/uHTTPDef.h"

class TDatabase;
class TTransaction;

std::string BuyersSchema();
std::vector<TBuyer> ReadBuyers(TTransaction& transaction);
void WriteBuyers(TTransaction& transaction, const std::vector<TBuyer>& buyers);

std::size_t ImportBuyers(const std::string& path, TDatabase& database);
