/*
 * Tests the helpers of uHTTPJson.h that build JSON: objects of string members made from name/value
 * pairs, fixed number text, flag text, and the table type. Each result is checked through
 * TJsonCodec::Generate.
 */
#include "support/uHTTPJson.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/CodePage1251.h"

// Pairs are read two at a time, name then value. Code page 1251 text comes out as UTF-8, and a
// name left without a value is dropped.
TEST(JSONObjectFromPairs, MakesStringMembersInOrder) {
  EXPECT_EQ(TJsonCodec::Generate(JSONObjectFromPairs({"card", "12", "unit", "м"_cp}).get()),
            "{\"card\":\"12\",\"unit\":\"\xD0\xBC\"}");
  EXPECT_EQ(TJsonCodec::Generate(JSONObjectFromPairs({"a", "1", "b"}).get()), R"({"a":"1"})");
  EXPECT_EQ(TJsonCodec::Generate(JSONObjectFromPairs({}).get()), "{}");

  // Repeated names are all kept in order, and Find gives the first of them.
  const std::vector<std::string> pairs = {"a", "1", "a", "2", "имя"_cp, ""};
  std::unique_ptr<TJsonObject> object = JSONObjectFromPairs(pairs);
  EXPECT_EQ(TJsonCodec::Generate(object.get()), "{\"a\":\"1\",\"a\":\"2\",\"\xD0\xB8\xD0\xBC\xD1\x8F\":\"\"}");
  EXPECT_EQ(object->Find(u"a")->AnsiText(), "1");
  EXPECT_EQ(object->Find(u"имя")->Kind(), jsString);
}

// 2.3449995 gives 2.35, so the value is adjusted before it is rounded at the decimals. From 15
// decimals upward, the compact five-decimal form is written instead.
TEST(JSONNumberText, FixedWithPointAndHalvesUp) {
  struct TCase { const char* name; double value; int decimals; std::string want; };
  const TCase cases[] = {
      {"two decimals", 1483.25, 2, "1483.25"},
      {"padded with zeros", 1745, 2, "1745.00"},
      {"three decimals", 2.4, 3, "2.400"},
      {"half rounds up", 0.005, 2, "0.01"},
      {"binary half below rounds up", 0.125, 2, "0.13"},
      {"negative", -5.5, 2, "-5.50"},
      {"shift comes first", 2.3449995, 2, "2.35"},
      {"zero", 0, 2, "0.00"},
      {"tiny negative moves up", -0.0000001, 2, "0.00"},
      {"no decimals", 2.5, 0, "3"},
      {"wider than fifteen", 123456789012345.0, 2, "123456789012345.00"},
      {"smaller shift from five decimals", 1.0000003, 6, "1.000000"},
      {"compact from fifteen decimals", 1.5, 15, "1.5"},
      {"compact integer", 10, 20, "10"},
      {"compact keeps five decimals", 0.123456789, 255, "0.12346"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSONNumberText(c.value, c.decimals), c.want);
  }
}

TEST(JSONFlagText, OneCharacter) {
  EXPECT_EQ(JSONFlagText(true), "1");
  EXPECT_EQ(JSONFlagText(false), "0");
}

// The table is generated as a JSON array that can mix numbers and objects.
TEST(TJSONTable, IsAListEverywhere) {
  TJSONTable table;
  table.Add(1.0);
  table.Add(JSONObjectFromPairs({"a", "b"}));
  EXPECT_EQ(table.Kind(), jsList);
  EXPECT_EQ(TJsonCodec::Generate(&table), R"([1,{"a":"b"}])");
  table.Delete(0);
  EXPECT_EQ(TJsonCodec::Generate(&table), R"([{"a":"b"}])");
}
