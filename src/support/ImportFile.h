#pragma once
// support/ImportFile.h: reading and checking the files that the operator's "import"
// command replaces a data set with.
//
// An import is all or nothing: the whole file is read and checked before anything
// changes, and the first fault ends it with a TImportError naming the line (1 is the
// first), the member when there is one, and the reason. The kinds of data (the goods, the
// buyers, ...) build their records with the pieces here:
//
//   - ReadImportFile: the file's bytes (a file the server cannot read names the reason).
//   - IsJsonText: whether a file's text is JSON (its first character, after a byte-order
//     mark and blanks, is "{") or CSV.
//   - TCsvReader: CSV as RFC 4180 has it (UTF-8, comma-separated, fields in double quotes
//     may hold commas, line ends and doubled quotes; CR LF or LF line ends), a header row
//     naming the members first. It reads one row at a time, so a large file never exists
//     as a table of texts.
//   - ParseImportJson: strict JSON (RFC 8259) into a tree of TImportValue, each value
//     with the line it starts on.
//   - ReadCsvRecords, JsonRecord: a CSV row or a JSON object made into a record by the
//     record's field description (support/RecordFields.h): unknown, missing or repeated members, a value that is not a
//     string, a text too long or one that code page 1251 cannot hold are faults.
//
// Texts in files are UTF-8; records hold code page 1251. Messages are code page 1251.
// Stateless; any thread.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CodePage1251.h"
#include "support/RecordFields.h"

// One fault of an import file: line 0 is the file as a whole.
class TImportError : public std::runtime_error {
 public:
  TImportError(int line, std::string member, const std::string& reason);
  int Line;
  std::string Member;  // empty when the fault is not in one member
};

// Why the server cannot read a file of an import (with folder, a folder): the system's
// message for error, and that the server's user must be able to read it.
std::string UnreadableReason(int error, bool folder);

// The whole file at path (UTF-8 path). Throws TImportError (line 0) when it cannot be read,
// saying that the server's user must be able to read it.
std::string ReadImportFile(const std::string& path);

// True for a JSON text, false for CSV.
bool IsJsonText(std::string_view text);

// UTF-8 -> code page 1251, strictly: throws TImportError(line, member) on broken UTF-8 and
// on a character that the code page lacks, and on a text longer than maxLength bytes
// (code page 1251 bytes, one per character).
std::string ImportText(std::string_view utf8, std::size_t maxLength, int line,
                       const std::string& member);

// ---- CSV ----

class TCsvReader {
 public:
  // text must outlive the reader. Reads the header row; throws TImportError when the file
  // is empty, a header name is empty or repeated.
  explicit TCsvReader(std::string_view text);
  const std::vector<std::string>& Header() const { return header_; }
  // The next row's fields (UTF-8, unquoted) into fields; false at the end of the text. A
  // row with another number of fields than the header, or a quote out of place, throws.
  // A row that is wholly empty is skipped.
  bool Next(std::vector<std::string>& fields);
  // The line the last row read starts on.
  int Line() const { return rowLine_; }

 private:
  bool ReadRow(std::vector<std::string>& fields);

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  int rowLine_ = 0;
  std::vector<std::string> header_;
};

// ---- JSON ----

struct TImportValue {
  enum class TKind { Null, Boolean, Number, String, List, Object };
  TKind kind = TKind::Null;
  int line = 0;
  std::string text;  // String: the UTF-8 text; Number: as written; Boolean: "true"/"false"
  std::vector<TImportValue> items;  // List
  std::vector<std::pair<std::string, TImportValue>> members;  // Object, in file order

  // The value of member name of an object; throws TImportError when it is missing or the
  // value is of another kind than wanted.
  const TImportValue& Member(std::string_view name, TKind wanted) const;
  // Throws TImportError(line, member) unless every member of this object is one of names.
  void OnlyMembers(std::initializer_list<std::string_view> names) const;
};

// The name of a kind, for messages: "строка", "список", ...
std::string KindName(TImportValue::TKind kind);

// Parses text (one value, blanks around it); throws TImportError with the line of the
// first fault. A document nested deeper than 64 lists and objects is refused.
TImportValue ParseImportJson(std::string_view text);

// ---- Flat records of texts ----

// The UTF-8 texts of the members names of a JSON object, in the order of names. Throws
// TImportError when value is no object, or a member of names is missing, named twice or
// no string, or the object has a member that is neither one of names nor one of others
// (the members the caller reads itself).
std::vector<std::string> StringMembers(const TImportValue& value, const std::vector<std::string_view>& names,
                                       std::initializer_list<std::string_view> others = {});

// Where each member of fields stands among names (a CSV header or an object's member
// names): positions[i] is the place of fields[i]. Throws TImportError(line) for a name that
// is no member, a member that is missing, a member named twice.
std::vector<std::size_t> MatchMembers(const std::vector<std::string_view>& fields,
                                      const std::vector<std::string>& names, int line);

// Fills record from texts, given in the order of fields (UTF-8).
template <class TRecord, class TFields>
void FillRecord(TRecord& record, const TFields& fields, const std::vector<std::string>& texts,
                const std::vector<std::size_t>& positions, int line) {
  for (std::size_t i = 0; i < std::size(fields); ++i)
    record.*(fields[i].field) = ImportText(texts[positions[i]], fields[i].maxLength, line,
                                           std::string(fields[i].member));
}

// The records of a CSV text, one per row, each checked; with lines, the line each record
// starts on is appended there.
template <class TRecord, class TFields>
std::vector<TRecord> ReadCsvRecords(std::string_view text, const TFields& fields,
                                    std::vector<int>* lines = nullptr) {
  TCsvReader reader(text);
  const std::vector<std::size_t> positions = MatchMembers(MemberNames(fields), reader.Header(), 1);
  std::vector<TRecord> records;
  // One row a line, less the header: the vector is made once at about its size.
  records.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::vector<std::string> texts;
  while (reader.Next(texts)) {
    FillRecord(records.emplace_back(), fields, texts, positions, reader.Line());
    if (lines != nullptr) lines->push_back(reader.Line());
  }
  return records;
}

// The record of a JSON object whose members are all strings, checked.
template <class TRecord, class TFields>
TRecord JsonRecord(const TImportValue& object, const TFields& fields) {
  const std::vector<std::string> texts = StringMembers(object, MemberNames(fields));
  std::vector<std::size_t> positions(texts.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  TRecord record;
  FillRecord(record, fields, texts, positions, object.line);
  return record;
}

// The records of an import file: JSON, an object whose one member listMember is a list of
// objects (every member a string), or CSV. Every record is checked by fields, and key
// (a field of fields) must be filled and differ from record to record.
template <class TRecord, class TFields>
std::vector<TRecord> ReadRecordList(const std::string& text, std::string_view listMember,
                                    const TFields& fields, std::string TRecord::*key) {
  std::vector<int> lines;
  std::vector<TRecord> records;
  if (IsJsonText(text)) {
    const TImportValue root = ParseImportJson(text);
    root.OnlyMembers({listMember});
    const TImportValue& list = root.Member(listMember, TImportValue::TKind::List);
    records.reserve(list.items.size());
    for (const TImportValue& item : list.items) {
      records.push_back(JsonRecord<TRecord>(item, fields));
      lines.push_back(item.line);
    }
  } else {
    records = ReadCsvRecords<TRecord>(text, fields, &lines);
  }
  std::string keyName;
  for (const auto& field : fields)
    if (field.field == key) keyName = field.member;
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].*key < records[b].*key; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t row = order[i];
    if ((records[row].*key).empty()) throw TImportError(lines[row], keyName, "пустое значение"_cp);
    if (i > 0 && records[order[i - 1]].*key == records[row].*key)
      throw TImportError(lines[row], keyName,
                         "такое значение уже было в строке "_cp + std::to_string(lines[order[i - 1]]));
  }
  return records;
}
