#pragma once
// support/RecordTable.h: a database table of flat records, made from the records' field
// description (support/RecordFields.h).
//
// The table has a column "row" (the record's place, 0 first) and one text column per
// field, named as its member. Texts are stored as UTF-8 and read back as the same code
// page 1251 bytes. Every function runs inside the caller's transaction.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CodePage1251.h"
#include "support/Database.h"
#include "support/RecordFields.h"

// The SQL that creates the table.
template <class TFields>
std::string RecordTableSchema(const std::string& table, const TFields& fields) {
  std::string sql = "CREATE TABLE " + table + " (row INTEGER PRIMARY KEY";
  for (const auto& field : fields) sql += ", " + std::string(field.member) + " TEXT NOT NULL";
  return sql + ");";
}

// Replaces the table's records by records, in their order.
template <class TRecord, class TFields>
void WriteRecordTable(TTransaction& transaction, const std::string& table, const TFields& fields,
                      const std::vector<TRecord>& records) {
  transaction.Execute("DELETE FROM " + table);
  std::string sql = "INSERT INTO " + table + " VALUES (?";
  for (std::size_t i = 0; i < std::size(fields); ++i) sql += ", ?";
  TStatement insert = transaction.Prepare(sql + ")");
  for (std::size_t row = 0; row < records.size(); ++row) {
    insert.Bind(1, static_cast<std::int64_t>(row));
    int column = 2;
    for (const auto& field : fields) insert.Bind(column++, AnsiToUtf8(records[row].*(field.field)));
    insert.Run();
  }
}

// The table's records in their order.
template <class TRecord, class TFields>
std::vector<TRecord> ReadRecordTable(TTransaction& transaction, const std::string& table,
                                     const TFields& fields) {
  std::string sql = "SELECT ";
  for (const auto& field : fields) sql += std::string(field.member) + ", ";
  TStatement read = transaction.Prepare(sql + "row FROM " + table + " ORDER BY row");
  std::vector<TRecord> records;
  while (read.Step()) {
    TRecord& record = records.emplace_back();
    int column = 0;
    for (const auto& field : fields) record.*(field.field) = Utf8ToAnsi(read.Text(column++));
  }
  return records;
}
