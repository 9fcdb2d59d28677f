/*
 * Exercises the import readers. TCsvReader splits RFC 4180 text into rows after a header line, and
 * ParseImportJson builds a TImportValue tree whose nodes carry their line. ImportText checks one
 * field's text, and ReadCsvRecords and JsonRecord fill records through one shared TRecordField
 * table. Faults arrive as TImportError, whose message names the line and, where one is given, the
 * field; the tests compare those messages after converting them to UTF-8.
 */
#include "support/ImportFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage1251.h"

namespace {

// Every row of a CSV text with the line it starts on, "|" between fields.
std::vector<std::string> Rows(std::string_view text) {
  TCsvReader reader(text);
  std::vector<std::string> rows;
  std::vector<std::string> fields;
  while (reader.Next(fields)) {
    std::string row = std::to_string(reader.Line()) + ":";
    // Fields are joined with "|", so a row of three empty fields shows as "||".
    for (std::size_t i = 0; i < fields.size(); ++i) row += (i ? "|" : "") + fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The message of the fault that f throws, UTF-8; "" when it throws none.
template <class F>
std::string Fault(F f) {
  try {
    f();
  } catch (const TImportError& e) {
    return AnsiToUtf8(e.what());
  }
  return "";
}

TEST(CsvReader, ReadsRfc4180Rows) {
  struct TCase { const char* name; std::string text; std::vector<std::string> rows; };
  // Lines count physical lines: a line end inside quotes moves the count on, and a skipped blank
  // line still counts, which is why the cases expect "4:3|4" and "4:2".
  const TCase cases[] = {
      {"plain, LF", "a,b\n1,2\n3,4\n", {"2:1|2", "3:3|4"}},
      {"CR LF, no final line end", "a,b\r\n1,2\r\n3,4", {"2:1|2", "3:3|4"}},
      {"byte-order mark", "\xEF\xBB\xBF" "a,b\n1,2\n", {"2:1|2"}},
      {"quoted comma and doubled quote", "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n", {"2:x,y|say \"hi\""}},
      {"line end inside quotes counts lines", "a,b\n\"one\ntwo\",2\n3,4\n", {"2:one\ntwo|2", "4:3|4"}},
      {"empty fields", "a,b,c\n,,\n\"\",x,\n", {"2:||", "3:|x|"}},
      {"blank line skipped", "a\n1\n\n2\n", {"2:1", "4:2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rows(c.text), c.rows);
  }
}

TEST(CsvReader, FaultsNameTheirLine) {
  struct TCase { const char* name; std::string text, fault; };
  const TCase cases[] = {
      {"empty file", "", "строка 1: файл пуст: нет строки заголовка"},
      {"empty column name", "a,,c\n", "строка 1: пустое имя столбца 2"},
      {"too few fields", "a,b\n1,2\n3\n", "строка 3: полей 1, а в заголовке 2"},
      {"too many fields", "a,b\n1,2,3\n", "строка 2: полей 3, а в заголовке 2"},
      {"quote never closed", "a,b\n1,2\n\"3,4\n5,6\n", "строка 3: кавычка поля не закрыта"},
      {"quote inside a bare field", "a,b\n1,x\"y\n", "строка 2: кавычка внутри поля без кавычек"},
      {"text after the closing quote", "a,b\n\"1\"x,2\n", "строка 2: после закрывающей кавычки поля должна быть запятая"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fault([&] { Rows(c.text); }), c.fault);
  }
}

TEST(ImportText, KeepsWhatCodePage1251HoldsAndRefusesTheRest) {
  // Limits count characters, not bytes: "?" fits a limit of 1, while four Cyrillic letters fail a
  // limit of 3.
  EXPECT_EQ(ImportText("Ёлка №5 «x»", 20, 1, "name"), "Ёлка №5 «x»"_cp);
  EXPECT_EQ(ImportText("?", 1, 1, "name"), "?");
  // The line and field name passed in are only echoed into the message.
  EXPECT_EQ(Fault([] { ImportText("日本", 20, 7, "name"); }),
            "строка 7, поле \"name\": символ, которого нет в кодировке 1251");
  EXPECT_EQ(Fault([] { ImportText("a\xC3", 20, 7, "name"); }),
            "строка 7, поле \"name\": текст не в кодировке UTF-8");
  EXPECT_EQ(Fault([] { ImportText("абвг", 3, 2, "unit"); }),
            "строка 2, поле \"unit\": текст длиннее 3 символов");
}

TEST(ImportJson, ValuesKnowTheirLines) {
  // The text spans four lines; each list item reports the line its opening brace is on, and the
  // escapes come back decoded.
  const TImportValue root = ParseImportJson("{\"goods\": [\n {\"a\": \"x\\u0416\\n\"},\n {\"b\": -1.5e3}\n], \"t\": true}");
  ASSERT_EQ(root.kind, TImportValue::TKind::Object);
  const TImportValue& goods = root.Member("goods", TImportValue::TKind::List);
  ASSERT_EQ(goods.items.size(), 2u);
  EXPECT_EQ(goods.items[0].line, 2);
  EXPECT_EQ(goods.items[0].Member("a", TImportValue::TKind::String).text, "xЖ\n");
  EXPECT_EQ(goods.items[1].line, 3);
  // A number keeps its source text, not a converted value.
  EXPECT_EQ(goods.items[1].Member("b", TImportValue::TKind::Number).text, "-1.5e3");
  EXPECT_EQ(Fault([&] { root.Member("t", TImportValue::TKind::String); }),
            "строка 4, поле \"t\": ожидался тип \"строка\", а не \"true/false\"");
  EXPECT_EQ(Fault([&] { root.Member("none", TImportValue::TKind::List); }),
            "строка 1, поле \"none\": нет такого поля");
  // Any member outside the list is refused, named together with its own line.
  EXPECT_EQ(Fault([&] { root.OnlyMembers({"goods"}); }), "строка 4, поле \"t\": неизвестное поле");
}

TEST(ImportJson, RefusesWhatIsNotStrictJson) {
  struct TCase { const char* name; std::string text; int line; };
  // Each case gives the line the error must report: the line where the string began for a line end
  // inside it, and the final line for input that is cut short.
  const TCase cases[] = {
      {"trailing comma", "{\"a\": [1,\n2,\n]}", 3},
      {"name without quotes", "{\n a: 1}", 2},
      {"single quotes", "{\"a\":\n'x'}", 2},
      {"leading zero", "{\"a\": 01}", 1},
      {"missing comma", "{\"a\": 1\n \"b\": 2}", 2},
      {"line end inside a string", "{\"a\": \"x\ny\"}", 1},
      {"bad escape", "{\"a\": \"\\x\"}", 1},
      {"text after the document", "{}\n{}", 2},
      {"cut short", "{\"a\": [1,\n", 2},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseImportJson(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const TImportError& e) {
      // Only the line is compared; the message is printed to help when the line differs.
      EXPECT_EQ(e.Line, c.line) << AnsiToUtf8(e.what());
    }
  }
}

struct TPair {
  std::string key, value;
};
// The key field carries a limit of 4 characters, which the "too long" case relies on; the value
// field is given none.
const TRecordField<TPair> PairFields[] = {{"key", &TPair::key, 4}, {"value", &TPair::value}};

TEST(ImportRecords, CsvAndJsonFillTheSameRecordsAndRefuseTheSameFaults) {
  // CSV columns are matched by header name, so the column order value,key still fills key and
  // value correctly.
  const std::vector<TPair> csv = ReadCsvRecords<TPair>("value,key\nПривет,k1\n", PairFields);
  ASSERT_EQ(csv.size(), 1u);
  EXPECT_EQ(csv[0].key, "k1");
  EXPECT_EQ(csv[0].value, "Привет"_cp);
  const TPair json = JsonRecord<TPair>(ParseImportJson("{\"key\":\"k1\",\"value\":\"Привет\"}"), PairFields);
  EXPECT_EQ(json.key, csv[0].key);
  EXPECT_EQ(json.value, csv[0].value);

  struct TCase { const char* name; std::string csv, json, fault; };
  const TCase cases[] = {
      {"unknown member", "key,value,x\n", "{\"key\":\"\",\"value\":\"\",\"x\":\"\"}",
       "строка 1, поле \"x\": неизвестное поле"},
      {"missing member", "key\n", "{\"key\":\"\"}", "строка 1, поле \"value\": нет такого поля"},
      {"member twice", "key,value,key\n", "{\"key\":\"\",\"value\":\"\",\"key\":\"\"}",
       "строка 1, поле \"key\": поле указано дважды"},
      {"too long", "key,value\nlonger,\n", "\n{\"key\":\"longer\",\"value\":\"\"}",
       "строка 2, поле \"key\": текст длиннее 4 символов"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fault([&] { ReadCsvRecords<TPair>(c.csv, PairFields); }), c.fault);
    EXPECT_EQ(Fault([&] { JsonRecord<TPair>(ParseImportJson(c.json), PairFields); }), c.fault);
  }
  // Only JSON can carry a wrong type, so a number given where key expects text is refused.
  EXPECT_EQ(Fault([] { JsonRecord<TPair>(ParseImportJson("{\"key\":1,\"value\":\"\"}"), PairFields); }),
            "строка 1, поле \"key\": ожидалась строка, а не число");
}

}  // namespace
