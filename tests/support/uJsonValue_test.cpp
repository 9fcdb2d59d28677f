/*
 * Tests the JSON tree and codec of uJsonValue.h. The tests cover how strings, numbers and
 * containers are generated, the lenient parser and its limits, UTF-8 decoding into UTF-16 texts,
 * the member index of objects, and the accessors of each node kind. Trees are built by hand or
 * parsed, then checked as generated text or through Find, Child and Text. A final test generates
 * random trees, parses them and generates them again to check that the text is stable.
 */
#include "support/uJsonValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

#include "platform/CodePage1251.h"

namespace {

// Takes ownership, so the node made for one check is freed right after it is generated.
std::string GenerateOf(std::unique_ptr<TJsonBase> node) { return TJsonCodec::Generate(node.get()); }

std::string StringJson(std::u16string text) { return GenerateOf(std::make_unique<TJsonString>(std::move(text))); }

// The parse result generated again, or "(nothing)".
std::string Reparsed(std::string_view text) {
  // A null root means the parser refused the text. The marker keeps such a failure readable in the
  // message.
  std::unique_ptr<TJsonBase> root = TJsonCodec::Parse(text);
  return root ? TJsonCodec::Generate(root.get()) : "(nothing)";
}

std::unique_ptr<TJsonList> ListOf(std::initializer_list<const char*> texts) {
  auto list = std::make_unique<TJsonList>();
  for (const char* text : texts) list->Add(std::make_unique<TJsonString>(AnsiToUtf16(text)));
  return list;
}

// "[0,0,...]" with count zeros joined by separator.
std::string ListOfZeros(int count, const char* separator) {
  // A count of n gives n zeros inside the list, so the document holds n + 1 values, counting the
  // list itself.
  std::string text = "[0";
  for (int i = 1; i < count; ++i) text.append(separator).append("0");
  return text + "]";
}

}  // namespace

TEST(Generate, EscapesEachByteByTheTable) {
  struct TCase { const char* name; std::u16string text; std::string want; };
  const TCase cases[] = {
      {"Cyrillic as raw UTF-8", u"Д", "\"\xD0\x94\""},
      {"quote solidus backslash tab", u"\"/\\\t", R"("\"\/\\\t")"},
      {"every solidus", u"a/b//", R"("a\/b\/\/")"},
      {"short escapes", u"\b\f\n\r", R"("\b\f\n\r")"},
      {"other controls upper-case hex", u"\x01\x1F\x0B", R"("\u0001\u001F\u000B")"},
      {"zero unit", std::u16string(1, u'\0'), R"("\u0000")"},
      {"DEL and apostrophe raw", u"\x7F'", "\"\x7F'\""},
      {"two-byte range", u"\x80\x7FF", "\"\xC2\x80\xDF\xBF\""},
      {"three-byte range", u"\x800\xFFFF", "\"\xE0\xA0\x80\xEF\xBF\xBF\""},
      {"each surrogate on its own", u"\xD83D\xDE00", "\"\xED\xA0\xBD\xED\xB8\x80\""},
      {"empty", u"", "\"\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StringJson(c.text), c.want);
  }
}

// Numbers keep at most fifteen significant digits. Values from 0.0001 up to below 1E15 use fixed
// form, and the rest use E with an exponent that has no plus sign and no leading zeros. Rounding
// can cross that limit: 999999999999999.9 becomes 1E15. NaN and the infinities are written as
// null, and negative zero as 0.
TEST(Generate, WritesNumbersWithFifteenDigits) {
  struct TCase { const char* name; long double number; std::string want; };
  const TCase cases[] = {
      {"integer", 5, "5"},
      {"fraction", 1483.25, "1483.25"},
      {"tenth", 0.1L, "0.1"},
      {"third", 1.0L / 3, "0.333333333333333"},
      {"smallest fixed", 0.0001L, "0.0001"},
      {"fixed keeps digits", 0.00012345L, "0.00012345"},
      {"below fixed", 0.00001L, "1E-5"},
      {"fifteen nines", 999999999999999.0L, "999999999999999"},
      {"fifteen digits padded", 1e14L, "100000000000000"},
      {"sixteen digits", 1e15L, "1E15"},
      {"rounding carries into E15", 999999999999999.9L, "1E15"},
      {"rounding to an integer", 0.99999999999999999L, "1"},
      {"scientific with digits", -1.5e300L, "-1.5E300"},
      {"rounded mantissa", 123456789012345678.0L, "1.23456789012346E17"},
      {"tiny", 2.5e-300L, "2.5E-300"},
      {"beyond double", 1e4000L, "1E4000"},
      {"negative", -2.5, "-2.5"},
      {"zero", 0, "0"},
      {"negative zero", -0.0L, "0"},
      {"not a number is null", std::numeric_limits<long double>::quiet_NaN(), "null"},
      {"infinity is null", -std::numeric_limits<long double>::infinity(), "null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GenerateOf(std::make_unique<TJsonNumber>(c.number)), c.want);
  }
}

// Members are written in insertion order, repeated names included. A null root generates an empty
// text.
TEST(Generate, WritesContainersWithoutWhitespace) {
  auto object = std::make_unique<TJsonObject>();
  object->Add(u"a", 1);
  object->Add(u"a", "x");  // both members of a name are written
  object->Add(u"list", std::make_unique<TJsonList>());
  object->Add(u"object", std::make_unique<TJsonObject>());
  object->Add(u"text", "");
  auto list = std::make_unique<TJsonList>();
  list->Add(std::make_unique<TJsonBoolean>(true));
  list->Add(std::make_unique<TJsonBoolean>(false));
  list->Add(std::make_unique<TJsonNull>());
  list->Add(2.5);
  object->Add(u"mixed", std::move(list));
  EXPECT_EQ(TJsonCodec::Generate(object.get()),
            R"({"a":1,"a":"x","list":[],"object":{},"text":"","mixed":[true,false,null,2.5]})");
  EXPECT_EQ(TJsonCodec::Generate(nullptr), "");
}

// Each expectation is the regenerated form, not the input. The control-byte case passes a length
// of 17 so that its embedded zero byte is part of the text; that byte is skipped like a blank. 500
// nested lists stay within the depth limit, and MaxValues - 1 zeros plus their list make exactly
// MaxValues values.
TEST(Parse, AcceptsTheLenientGrammar) {
  struct TCase { const char* name; std::string text, want; };
  const TCase cases[] = {
      {"list without commas", "[1 2]", "[1,2]"},
      {"trailing comma in object", R"({"a":1,})", R"({"a":1})"},
      {"trailing comma in list", "[1,]", "[1]"},
      {"plus sign", "+5", "5"},
      {"leading zeros", "007", "7"},
      {"exponent forms", "[1e2,1E+2,-1.5e-1,00.50]", "[100,100,-0.15,0.5]"},
      {"negative zero", "-0", "0"},
      {"text after the value ignored", R"({"a":1} and more)", R"({"a":1})"},
      {"text after a literal ignored", "nullx", "null"},
      {"literals glued together", "[truefalse null]", "[true,false,null]"},
      {"blanks and control bytes skipped", std::string("\x01\t\r\n [ 1 , \x00 2 ] ", 17), "[1,2]"},
      {"blanks around colon", "{ \"a\" :\t1 }", R"({"a":1})"},
      {"byte-order mark", "\xEF\xBB\xBF[true]", "[true]"},
      {"duplicate names kept", R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {"nested empties", R"([[],{},""])", R"([[],{},""])"},
      {"twenty digits", "12345678901234567890", "1.23456789012346E19"},
      {"underflow gives zero", "1e-99999", "0"},
      {"deep but within the limit", std::string(500, '[') + std::string(500, ']'),
       std::string(500, '[') + std::string(500, ']')},
      // The list and its elements make as many values as a document may hold.
      {"as many values as allowed", ListOfZeros(TJsonCodec::MaxValues - 1, ","),
       ListOfZeros(TJsonCodec::MaxValues - 1, ",")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reparsed(c.text), c.want);
  }
}

// Depth is refused even when every bracket is closed, and 2000 nested objects are refused.
// MaxValues zeros plus their list are one value over the limit. The blank separator there shows
// that the count does not depend on commas.
TEST(Parse, RefusesBrokenText) {
  const std::pair<const char*, std::string> bad[] = {
      {"empty", ""},
      {"only the byte-order mark", "\xEF\xBB\xBF"},
      {"only blanks", " \t\r\n"},
      {"apostrophes are not quotes", "{'a':1}"},
      {"list not closed", "[1,"},
      {"comma before the first element", "[,1]"},
      {"two commas", "[1,,2]"},
      {"point without leading digits", ".5"},
      {"point without trailing digits", "5."},
      {"exponent without digits", "1e"},
      {"lone sign", "-"},
      {"two signs", "+-1"},
      {"literal in capitals", "True"},
      {"literal cut short", "nul"},
      {"string not closed", "\"abc"},
      {"closing quote escaped", R"("abc\")"},
      {"member without colon", R"({"a" 1})"},
      {"member without value", R"({"a":})"},
      {"name not a string", "{a:1}"},
      {"object not closed", R"({"a":1)"},
      {"overflow of the number range", "1e5000"},
      {"overflow inside a list", "[1, -1e5000]"},
      {"non-hex \\u escape", R"(["\u00G0"])"},
      {"\\u escape cut by the closing quote", R"("\u12")"},
      {"stray closing bracket", "]"},
      {"too deep to follow", std::string(100000, '[')},
      {"too deep even when closed", std::string(100000, '[') + std::string(100000, ']')},
      {"one value too many", ListOfZeros(TJsonCodec::MaxValues, " ")},
      {"too deep objects", [] {
         // Builds 2000 nested objects, each holding the next under the name "a".
         std::string text;
         for (int i = 0; i < 2000; ++i) text += "{\"a\":";
         return text + "1" + std::string(2000, '}');
       }()},
  };
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TJsonCodec::Parse(text), nullptr);
  }
}

// An unknown escape loses both the backslash and its letter. A broken UTF-8 sequence becomes one
// U+FFFD, counting its lead byte and the continuation bytes that fit. A four-byte sequence also
// becomes one mark rather than a surrogate pair. So six 1251 letters plus a four-byte sequence
// read back as seven "?".
TEST(Parse, UnescapesAndDecodesStrings) {
  struct TCase { const char* name; std::string text; std::u16string want; };
  const TCase cases[] = {
      {"unknown escape dropped", R"("a\qb")", u"ab"},
      {"known escapes", R"("\"\'\/\\\b\f\n\r\t")", u"\"'/\\\b\f\n\r\t"},
      {"\\u as UTF-8", R"("\u0414\u00e9")", u"Дé"},
      {"\\u of a control byte", R"("\u0001")", u"\x01"},
      {"raw control bytes stay", "\"a\x01\tb\"", u"a\x01\tb"},
      {"raw UTF-8", "\"\xD0\x94\xE2\x82\xAC\"", u"Д€"},
      {"escaped quote inside", R"("say \"hi\"")", u"say \"hi\""},
      // Each broken sequence is one U+FFFD, and the rest of the text stays.
      {"code page 1251 text: one mark per letter", "\"" + "Привет"_cp + " ok\"",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD ok"},
      {"sequence cut by the end", "\"ab\xD0\"", u"ab\uFFFD"},
      {"lead and the bytes that fit are one mark", "\"\xE2\x82x\xE2\"", u"\uFFFDx\uFFFD"},
      {"four-byte sequence is one mark", "\"a\xF0\x9F\x98\x80" "b\"", u"a\uFFFDb"},
      {"broken after an escape", "\"\\n\xD0\"", u"\n\uFFFD"},
      {"continuation byte opens a pair", "\"\x80\x80\"", std::u16string(1, u'\0')},
      {"surrogate units come back", "\"\xED\xA0\xBD\"", u"\xD83D"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TJsonBase> root = TJsonCodec::Parse(c.text);
    auto* text = dynamic_cast<TJsonString*>(root.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), c.want);
  }
  // Read as code page 1251, a mark is a "?" like any character the code page lacks.
  EXPECT_EQ(TJsonCodec::Parse("\"" + "Привет"_cp + "\xF0\x9F\x98\x80 мир\"")->AnsiText(),
            "??????? мир"_cp);
}

// Texts of one document are decoded through one buffer: each must get exactly its own
// units, whatever longer or broken text came before it.
TEST(Parse, DecodesEachTextOfADocumentOnItsOwn) {
  // A long ASCII text comes first, then two-byte letters, a text cut inside a sequence, and a
  // one-unit text. Units left over from an earlier text would therefore show up in a later one.
  std::unique_ptr<TJsonBase> root =
      TJsonCodec::Parse("[\"plain ASCII longer than sixteen\",\"\xD0\x94\xD0\x94\",\"ab\xD0\",\"x\",\"a\\\\b\"]");
  ASSERT_NE(root, nullptr);
  const std::u16string want[] = {u"plain ASCII longer than sixteen", u"ДД", u"ab\uFFFD", u"x", u"a\\b"};
  ASSERT_EQ(root->Count(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<TJsonString*>(root->Child(i))->Text(), want[i]);
  }
}

// MemberText turns the UTF-8 "д" back into code page 1251 text.
TEST(Parse, BuildsTheTreeItReads) {
  std::unique_ptr<TJsonBase> root = TJsonCodec::Parse(R"({"n":2.5,"t":true,"z":null,"l":[1,"x"],"s":"д"})");
  auto* object = dynamic_cast<TJsonObject*>(root.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Count(), 5);
  EXPECT_EQ(object->Find(u"n")->Kind(), jsNumber);
  EXPECT_EQ(object->Find(u"t")->Kind(), jsBoolean);
  EXPECT_EQ(object->Find(u"z")->Kind(), jsNull);
  EXPECT_EQ(object->Find(u"l")->KindText(), "jsList");
  EXPECT_EQ(object->Find(u"l")->Count(), 2);
  EXPECT_EQ(object->MemberText(u"s"), "д"_cp);
  EXPECT_EQ(object->Member(0)->Name(), u"n");
}

TEST(TJsonObject, FindReturnsTheFirstMemberOfAName) {
  // Small objects are searched in order, large ones through the index; both must agree.
  for (int filler : {0, 20}) {
    SCOPED_TRACE(filler);
    TJsonObject object;
    for (int i = 0; i < filler; ++i) object.Add(AnsiToUtf16(std::string("f").append(std::to_string(i))), i);
    object.Add(u"a", "first");
    object.Add(u"a", "second");
    object.Add(u"\x0430", "cyrillic");  // sorts after every ASCII name
    EXPECT_EQ(object.Find(u"a")->AnsiText(), "first");
    EXPECT_EQ(object.Find(u"A"), nullptr);
    EXPECT_EQ(object.Find(u"\x0430")->AnsiText(), "cyrillic");
    EXPECT_EQ(object.Find(u""), nullptr);
    // Members added after a Find must still be found, and a later "a" must not displace the first
    // one.
    object.Add(u"b", "added after a find");
    object.Add(u"a", "third");
    EXPECT_EQ(object.Find(u"b")->AnsiText(), "added after a find");
    EXPECT_EQ(object.Find(u"a")->AnsiText(), "first");
    // Replacing the member at position filler removes the first "a", so the index must drop that
    // name and add "c". The count is filler plus a, a, cyrillic, b and a, which is filler + 5.
    object.SetChild(filler, std::make_unique<TJsonMember>(u"c", std::make_unique<TJsonString>(u"replaced")));
    EXPECT_EQ(object.Find(u"c")->AnsiText(), "replaced");
    EXPECT_EQ(object.Find(u"a")->AnsiText(), "second");
    EXPECT_EQ(object.Count(), filler + 5);
    // Extract takes the first of a name out; the index follows.
    EXPECT_EQ(object.Extract(u"a")->AnsiText(), "second");
    EXPECT_EQ(object.Find(u"a")->AnsiText(), "third");
    EXPECT_EQ(object.Find(u"b")->AnsiText(), "added after a find");
    // Extracting a missing name returns null and leaves the object unchanged.
    EXPECT_EQ(object.Extract(u"x"), nullptr);
    EXPECT_EQ(object.Count(), filler + 4);
  }
}

// Add returns the new position, or -1 with nothing added when the value is null. SetChild on an
// object ignores a node that is not a member, and a member without a value, so the first member
// stays a number.
TEST(TJsonObject, AddRefusesNothingAndReportsPositions) {
  TJsonObject object;
  EXPECT_EQ(object.Add(u"a", 1), 0);
  EXPECT_EQ(object.Add(u"b", std::unique_ptr<TJsonBase>()), -1);
  EXPECT_EQ(object.Add(u"c", 2.5), 1);
  EXPECT_EQ(object.Add(u"d", "Д"_cp), 2);
  EXPECT_EQ(object.Count(), 3);
  object.SetChild(0, std::make_unique<TJsonNull>());  // not a member: ignored
  object.SetChild(0, std::make_unique<TJsonMember>(u"a", nullptr));  // no value: ignored
  EXPECT_EQ(object.Find(u"a")->Kind(), jsNumber);
  EXPECT_EQ(static_cast<const TJsonString*>(object.Find(u"d"))->Text(), u"Д");

  TJsonList list;
  EXPECT_EQ(list.Add(nullptr), -1);
  EXPECT_EQ(list.Add(1.5), 0);
  EXPECT_EQ(list.Add(std::make_unique<TJsonObject>()), 1);
  EXPECT_EQ(list.Count(), 2);
}

// The freed position is filled by the last element rather than by shifting, so order is not kept.
// Deleting the last element just drops it, and out-of-range positions are ignored.
TEST(TJsonList, DeleteMovesTheLastElementIntoTheGap) {
  struct TCase { const char* name; int position; std::string want; };
  const TCase cases[] = {
      {"middle", 1, R"(["a","d","c"])"},
      {"first", 0, R"(["d","b","c"])"},
      {"last", 3, R"(["a","b","c"])"},
      {"past the end", 4, R"(["a","b","c","d"])"},
      {"negative", -1, R"(["a","b","c","d"])"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TJsonList> list = ListOf({"a", "b", "c", "d"});
    list->Delete(c.position);
    EXPECT_EQ(TJsonCodec::Generate(list.get()), c.want);
  }
}

// SetChild destroys the replaced child at once. The list destroys its children from the last
// position back, so the replacement 9 at position 1 goes between 2 and 0.
TEST(TJsonCustomList, DestroysChildrenLastOneFirst) {
  std::vector<int> destroyed;
  struct TProbe : TJsonNull {
    TProbe(std::vector<int>& log, int id) : log_(log), id_(id) {}
    ~TProbe() override { log_.push_back(id_); }
    std::vector<int>& log_;
    int id_;
  };
  {
    TJsonList list;
    for (int i = 0; i < 3; ++i) list.Add(std::make_unique<TProbe>(destroyed, i));
    list.SetChild(1, std::make_unique<TProbe>(destroyed, 9));
    EXPECT_EQ(destroyed, std::vector<int>{1});
  }
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 9, 0}));
}

// Value gives the scalar of a number, string or boolean, and an empty variant for null, containers
// and members. Field chooses by key type: a string finds an object member, and a number picks a
// position. A key the node cannot use, or any key on a scalar or a member, gives the node itself.
// A member reports jsBase.
TEST(TJsonBase, ValueFieldAndChildByKind) {
  TJsonObject object;
  object.Add(u"n", 2.5);
  object.Add(u"s", "x");
  object.Add(u"l", ListOf({"a", "b"}));
  TJsonBase* list = object.Find(u"l");

  EXPECT_EQ(object.Find(u"n")->Value(), TJsonVariant(2.5));
  EXPECT_EQ(object.Find(u"s")->Value(), TJsonVariant(u"x"));
  EXPECT_EQ(TJsonBoolean(true).Value(), TJsonVariant(true));
  EXPECT_EQ(TJsonNull().Value(), TJsonVariant());
  EXPECT_EQ(object.Value(), TJsonVariant());
  EXPECT_EQ(object.Member(0)->Value(), TJsonVariant());

  EXPECT_EQ(object.Field(u"s"), object.Find(u"s"));
  EXPECT_EQ(object.Field(u"missing"), nullptr);
  EXPECT_EQ(object.Field(1.0), object.Member(1));
  EXPECT_EQ(object.Field(true), &object);
  EXPECT_EQ(list->Field(1.0), list->Child(1));
  EXPECT_EQ(list->Field(2.0), nullptr);
  EXPECT_EQ(list->Field(u"a"), list);
  TJsonBase* number = object.Find(u"n");
  EXPECT_EQ(number->Field(0.0), number);
  EXPECT_EQ(object.Member(0)->Field(u"n"), object.Member(0));

  EXPECT_EQ(list->Child(-1), nullptr);
  EXPECT_EQ(list->Child(2), nullptr);
  EXPECT_EQ(number->Child(0), nullptr);
  EXPECT_EQ(number->Count(), 0);
  EXPECT_EQ(object.Member(0)->Kind(), jsBase);
  EXPECT_EQ(object.Member(0)->KindText(), "jsBase");
}

// A number accepts a comma as separator and true as 1. It throws std::runtime_error on trailing
// letters or an empty variant. A string writes numbers with a comma, a boolean accepts "TRUE" in
// capitals, and a list ignores the call.
TEST(TJsonBase, SetValueConvertsToTheNodesType) {
  TJsonNumber number;
  number.SetValue(u"1,5");
  EXPECT_EQ(number.Number(), 1.5L);
  number.SetValue(true);
  EXPECT_EQ(number.Number(), 1);
  EXPECT_THROW(number.SetValue(u"1.5x"), std::runtime_error);
  EXPECT_THROW(number.SetValue(TJsonVariant()), std::runtime_error);

  TJsonString text;
  text.SetValue(1483.25);
  EXPECT_EQ(text.Text(), u"1483,25");
  text.SetValue(u"Д");
  EXPECT_EQ(text.Text(), u"Д");

  TJsonBoolean flag;
  flag.SetValue(u"TRUE");
  EXPECT_TRUE(flag.Flag());
  flag.SetValue(0.0);
  EXPECT_FALSE(flag.Flag());

  TJsonList list;
  list.SetValue(1.0);  // ignored
  EXPECT_EQ(list.Count(), 0);
}

// Characters missing from code page 1251 become '?', numbers use a comma even in E form, and true
// is written as "True". Null, containers and missing members throw std::runtime_error.
TEST(TJsonBase, AnsiTextReadsScalars) {
  struct TCase { const char* name; std::unique_ptr<TJsonBase> node; std::string want; };
  TCase cases[] = {
      {"string to code page 1251", std::make_unique<TJsonString>(u"Цена €"), "Цена €"_cp},
      {"missing character as ?", std::make_unique<TJsonString>(u"a\x4E2D" "b"), "a?b"},
      {"number with the local separator", std::make_unique<TJsonNumber>(2617.5), "2617,5"},
      {"scientific with the local separator", std::make_unique<TJsonNumber>(1.5e-7), "1,5E-7"},
      {"integer", std::make_unique<TJsonNumber>(2), "2"},
      {"boolean", std::make_unique<TJsonBoolean>(true), "True"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.node->AnsiText(), c.want);
  }
  EXPECT_THROW(TJsonNull().AnsiText(), std::runtime_error);
  EXPECT_THROW(TJsonList().AnsiText(), std::runtime_error);
  TJsonObject object;
  EXPECT_THROW(object.MemberText(u"missing"), std::runtime_error);
}

// Generating, parsing and generating again gives the same bytes, for random trees with
// every kind of node, any UTF-16 unit in names and texts, and numbers of any magnitude.
TEST(TJsonCodec, RoundTripOfRandomTrees) {
  // The fixed seed makes every run build the same trees, so a failure can be repeated.
  std::mt19937 random(20261212);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Texts of up to eleven units mix ASCII, Cyrillic, characters that need escapes, and any 16-bit
  // unit, lone surrogates included.
  auto text = [&] {
    std::u16string result;
    for (int i = pick(12); i > 0; --i) {
      switch (pick(4)) {
        case 0: result += static_cast<char16_t>(pick(0x80)); break;
        case 1: result += static_cast<char16_t>(0x400 + pick(0x60)); break;
        case 2: result += u"\"\\/"[pick(3)]; break;
        default: result += static_cast<char16_t>(pick(0x10000)); break;
      }
    }
    return result;
  };
  // Numbers are integers, signed 32-bit values scaled by powers of two from 2^-200 to 2^199, or
  // quotients scaled by powers of ten from 10^-20 to 10^19.
  auto number = [&]() -> long double {
    switch (pick(3)) {
      case 0: return pick(2000000) - 1000000;
      case 1: return std::ldexp(static_cast<long double>(random()) - 2147483648.0L, pick(400) - 200);
      default: return static_cast<long double>(random()) / (pick(1000) + 1) * std::pow(10.0L, pick(40) - 20);
    }
  };
  std::function<std::unique_ptr<TJsonBase>(int)> tree = [&](int depth) -> std::unique_ptr<TJsonBase> {
    // Past depth 4 only scalars are picked, which bounds how deep each tree can grow.
    switch (depth > 4 ? pick(4) : pick(6)) {
      case 0: return std::make_unique<TJsonNumber>(number());
      case 1: return std::make_unique<TJsonString>(text());
      case 2: return std::make_unique<TJsonBoolean>(pick(2) == 1);
      case 3: return std::make_unique<TJsonNull>();
      case 4: {
        auto list = std::make_unique<TJsonList>();
        for (int i = pick(5); i > 0; --i) list->Add(tree(depth + 1));
        return list;
      }
      default: {
        auto object = std::make_unique<TJsonObject>();
        // One name in four is "dup", so objects often hold repeated names.
        for (int i = pick(5); i > 0; --i) object->Add(pick(4) ? text() : u"dup", tree(depth + 1));
        return object;
      }
    }
  };
  for (int round = 0; round < 2000; ++round) {
    std::unique_ptr<TJsonBase> root = tree(0);
    // The first generation may round numbers to fifteen digits, so the parsed tree is compared as
    // text with that first output rather than with the original tree.
    std::string first = TJsonCodec::Generate(root.get());
    std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(first);
    ASSERT_NE(parsed, nullptr) << first;
    ASSERT_EQ(TJsonCodec::Generate(parsed.get()), first);
  }
}
