#pragma once
// discounts/SettingsDb.h: the discount settings kept in the data folder's database, and
// their import.
//
// Table discount_settings (SettingsSchema): one row, the text GET discount/info answers
// (UTF-8 JSON). Start-up seeds it with the demonstration settings and reads it back;
// ImportSettings replaces it.
//
// ImportSettings(path, database) reads a JSON file shaped as GET discount/info answers:
// the fifteen settings as strings, "discount1" a list of twelve goods and "autoDiscount"
// one of up to ten (each an object of seven strings), "roundDiscount" a list of ten
// numbers; nothing else. It checks all of it (support/ImportFile.h), stores the settings'
// text in one transaction and, once that is committed, publishes it
// (LoadDiscountSettingsText). Nothing changes when it throws. Returns 1 (one set of
// settings). Runs on the thread of the import command.

#include <cstddef>
#include <string>

class TDatabase;
class TTransaction;

std::string SettingsSchema();
std::string ReadSettingsText(TTransaction& transaction);
void WriteSettingsText(TTransaction& transaction, const std::string& text);

std::size_t ImportSettings(const std::string& path, TDatabase& database);
