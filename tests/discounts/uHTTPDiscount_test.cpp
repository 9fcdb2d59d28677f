// Buyers and their cards (the demonstration set, the three lookups, the buyer routes) and
// the discount settings.

#include "discounts/uHTTPDiscount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api/RequestFrame.h"
#include "discounts/DemoBuyers.h"
#include "platform/CodePage1251.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"
#include "testing/HandlerRequest.h"

namespace {

// The demonstration buyers are loaded once for the whole suite, and every TEST_F here reads them.
class Buyers : public testing::Test {
 protected:
  static void SetUpTestSuite() { LoadBuyers(DemoBuyers()); }
};

// Renders a JSON node, given by pointer, to its text.
std::string Json(const TJsonBase* node) { return TJsonCodec::Generate(node); }

// The cards of a list of buyer objects, in list order.
std::vector<std::string> Cards(const TJSONTable& list) {
  std::vector<std::string> cards;
  // Each child is cast to TJsonObject, so the list must hold only buyer objects; the text of each
  // "card" member is collected.
  for (int i = 0; i < list.Count(); ++i)
    cards.push_back(static_cast<TJsonObject*>(list.Child(i))->MemberText(u"card"));
  return cards;
}

// Runs the name search with a key already in index form and returns the cards in the order of the
// result.
std::vector<std::string> SearchCards(const std::string& key) { return Cards(*SearchBuyersByName(key)); }

bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Counts blanks plus one, so "a b c" gives 3. This is a word count only when there are no double
// or edge blanks; the shape test checks for double blanks first.
int Words(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1; }

THttpRequest Request(std::vector<std::string> params) {
  return HandlerRequest("GET", "buyers", std::move(params));
}

}  // namespace

// There are 10 buyers. Cards are 13 digits starting "2701200", phones are 10 digits, and all cards
// and phones are distinct. Only the first buyer has a two-word name and no birthday; the others
// have three words and an 8-digit birthday.
TEST(DemoBuyers, HaveTheShapesTheClientExpects) {
  const std::vector<TBuyer>& buyers = DemoBuyers();
  ASSERT_EQ(buyers.size(), 10u);
  std::set<std::string> cards, phones;
  for (std::size_t i = 0; i < buyers.size(); ++i) {
    const TBuyer& b = buyers[i];
    // The name is converted with AnsiToUtf8 so that the trace reads as text.
    SCOPED_TRACE(AnsiToUtf8(b.fio));
    EXPECT_EQ(b.card.size(), 13u);
    EXPECT_TRUE(b.card.starts_with("2701200") && AllDigits(b.card));
    EXPECT_EQ(b.phone.size(), 10u);
    EXPECT_TRUE(AllDigits(b.phone));
    EXPECT_EQ(b.fio.find("  "), std::string::npos);
    EXPECT_EQ(Words(b.fio), i == 0 ? 2 : 3);
    if (i == 0) {
      EXPECT_EQ(b.birthDay, "");
    } else {
      EXPECT_EQ(b.birthDay.size(), 8u);
      EXPECT_TRUE(AllDigits(b.birthDay));
    }
    EXPECT_EQ(b.active, "1");
    EXPECT_EQ(b.discountProc, "0.0");
    // An empty concatenation means both email and vipGroup are empty.
    EXPECT_EQ(b.email + b.vipGroup, "");
    cards.insert(b.card);
    phones.insert(b.phone);
  }
  EXPECT_EQ(cards.size(), 10u);
  EXPECT_EQ(phones.size(), 10u);
  for (const char* card : {"2701200002028", "2701200011992", "2701200000133"}) {
    SCOPED_TRACE(card);
    EXPECT_TRUE(cards.count(card));  // the cards the demonstration orders name
  }
}

// Each card finds a buyer with the same name. Each phone finds a one-element list holding exactly
// that buyer's card, which holds because all phones are distinct.
TEST_F(Buyers, EveryBuyerIsFoundByCardAndByPhone) {
  for (const TBuyer& b : DemoBuyers()) {
    SCOPED_TRACE(b.card);
    std::optional<TBuyer> found = FindBuyerByCard(b.card);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fio, b.fio);
    std::unique_ptr<TJSONTable> byPhone = FindBuyersByPhone(b.phone);
    ASSERT_TRUE(byPhone);
    EXPECT_EQ(Cards(*byPhone), std::vector<std::string>{b.card});
  }
}

// An added digit, a dropped first digit, blanks on either side and an empty text all miss. No
// prefix, suffix or trimmed matching is done for cards or phones.
TEST_F(Buyers, CardsAndPhonesMatchExactly) {
  const std::string card = DemoBuyers()[3].card, phone = DemoBuyers()[3].phone;
  for (const std::string& miss : {card + "0", card.substr(1), " " + card, card + " ", std::string()}) {
    SCOPED_TRACE("\"" + miss + "\"");
    EXPECT_FALSE(FindBuyerByCard(miss));
  }
  for (const std::string& miss : {phone + "0", phone.substr(1), "7" + phone, std::string()}) {
    SCOPED_TRACE("\"" + miss + "\"");
    EXPECT_FALSE(FindBuyersByPhone(miss));
  }
}

// The first demonstration buyer, with an empty birthday, renders every member as a string,
// including the empty ones.
TEST_F(Buyers, BuyerToJSONHasEightStringMembersInOrder) {
  EXPECT_EQ(Json(BuyerToJSON(DemoBuyers()[0]).get()),
            R"({"card":"2701200000133","fio":"Кузнецова Марина","birthDay":"","active":"1",)"
            R"("discountProc":"0.0","phone":"9161234501","email":"","vipGroup":""})");
}

// The expected order is index order, not card order: the cards end 2028, 11992, 8846.
TEST_F(Buyers, NameSearchIgnoresCaseAndKeepsIndexOrder) {
  // Three surnames begin with "Ив": Иванов, Ивашкина, Иволгин (index order).
  const std::vector<std::string> iv = {"2701200002028", "2701200011992", "2701200008846"};
  struct TCase {
    const char* name;
    const char* text;  // as typed, UTF-8
    std::vector<std::string> want;
  };
  const TCase cases[] = {
      {"lower case", "ив", iv},
      {"upper case", "ИВ", iv},
      {"mixed case", "иВ", iv},
      {"longer prefix", "ивашкина ольга", {"2701200011992"}},
      {"15 characters", "Лебедева Наталь", {"2701200009911"}},
      // A key longer than the index keeps is matched against the whole name.
      {"16 characters", "Лебедева Наталья", {"2701200009911"}},
      {"a whole name of 16 characters", "кузнецова марина", {"2701200000133"}},
      {"a whole name of 30 characters", "Лебедева Наталья Александровна", {"2701200009911"}},
      {"differs after the 15th character", "Лебедева Натальи", {}},
      {"longer than the name", "Кузнецова Марина А", {}},
      {"no such name", "Я", {}},
  };
  // Typed text is converted from UTF-8 to code page 1251, then passed through NameKey. Keys of 15
  // and 16 characters both match. A 16-character key that differs only in its 16th character
  // matches nothing, and so does a key longer than the whole name.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SearchCards(NameKey(Utf8ToAnsi(c.text))), c.want);
  }
}

// An empty key is a prefix of every name, so all 10 buyers are listed.
TEST_F(Buyers, EmptyNameKeyListsEveryBuyer) { EXPECT_EQ(SearchCards("").size(), 10u); }

// Rows follow the same status rules as the catalogue routes; the body is also compared when one is
// given. A card answers the bare buyer object, while a phone answers it inside {"buyers":[...]}. A
// name search that matches nobody is 200 with an empty list, not 404. The discount route needs
// card then type, and type may be empty.
TEST_F(Buyers, HandlersAnswerTheirParameterRules) {
  using Handler = void (*)(RequestFrame&);
  struct TCase {
    const char* name;
    Handler handler;
    std::vector<std::string> params;
    int status;
    std::string body;  // checked when not empty
  };
  // The third demonstration buyer supplies the known card and phone.
  const std::string card = DemoBuyers()[2].card, phone = DemoBuyers()[2].phone;
  const TCase cases[] = {
      {"card: found", HandleBuyerCard, {"card=" + card}, 200, Json(BuyerToJSON(DemoBuyers()[2]).get())},
      {"card: one digit longer", HandleBuyerCard, {"card=" + card + "1"}, 404, ""},
      {"card: empty", HandleBuyerCard, {"card="}, 400, ""},
      {"card: two parameters", HandleBuyerCard, {"card=" + card, "card=" + card}, 400, ""},
      {"card: wrong name", HandleBuyerCard, {"phone=" + phone}, 400, ""},
      {"card: no parameter", HandleBuyerCard, {}, 400, ""},
      {"phone: found", HandleBuyerPhone, {"phone=" + phone}, 200,
       "{\"buyers\":[" + Json(BuyerToJSON(DemoBuyers()[2]).get()) + "]}"},
      {"phone: unknown", HandleBuyerPhone, {"phone=0000000000"}, 404, ""},
      {"phone: empty", HandleBuyerPhone, {"phone="}, 400, ""},
      {"phone: wrong name", HandleBuyerPhone, {"card=" + card}, 400, ""},
      {"buyers: nobody", HandleBuyers, {"fio=%"}, 200, R"({"buyers":[]})"},
      {"buyers: empty", HandleBuyers, {"fio="}, 400, ""},
      {"buyers: two parameters", HandleBuyers, {"fio=a", "fio=b"}, 400, ""},
      {"buyers: name is case-sensitive", HandleBuyers, {"FIO=a"}, 400, ""},
      {"discount: found", HandleBuyerDiscount, {"card=" + card, "type=1"}, 200, R"({"vipGroupDiscount":0})"},
      {"discount: empty type", HandleBuyerDiscount, {"card=" + card, "type="}, 200, R"({"vipGroupDiscount":0})"},
      {"discount: unknown card", HandleBuyerDiscount, {"card=1", "type="}, 404, ""},
      {"discount: empty card", HandleBuyerDiscount, {"card=", "type="}, 400, ""},
      {"discount: swapped", HandleBuyerDiscount, {"type=", "card=" + card}, 400, ""},
      {"discount: no type", HandleBuyerDiscount, {"card=" + card}, 400, ""},
      {"discount: three parameters", HandleBuyerDiscount, {"card=" + card, "type=", "x="}, 400, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh frame for each row keeps status and content from leaking between rows.
    RequestFrame frame(Request(c.params));
    c.handler(frame);
    EXPECT_EQ(frame.Response.Status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(frame.Response.Content, "");
    }
    if (!c.body.empty()) {
      EXPECT_EQ(frame.Response.Content, c.body);
    }
  }
}

// The parameter is decoded from UTF-8 before the search. Every malformed sequence in the table,
// and text in code page 1251, ends with 10 results, the same as an empty key. Valid text that no
// name holds gives 0, and the UTF-8 prefix in the first row gives 3.
TEST_F(Buyers, BuyersDecodesTheNameFromUtf8) {
  struct TCase {
    const char* name;
    std::string value;  // the parameter value as received
    std::size_t count;
  };
  const TCase cases[] = {
      {"UTF-8", "\xD0\xB8\xD0\xB2", 3},           // "ив"
      {"code page 1251 is not UTF-8", "\xE8\xE2", 10},  // "ив" in 1251: an empty key
      {"a broken sequence", "\xD0", 10},
      {"an overlong form", "\xC0\xAF", 10},
      {"a surrogate", "\xED\xA0\x80", 10},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 10},
      {"a four-byte character", "\xF0\x9F\x98\x80", 0},  // valid, but no name holds it
      {"a character 1251 lacks", "\xE2\x98\x83", 0},  // becomes "?", which no name holds
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame frame(Request({"fio=" + c.value}));
    HandleBuyers(frame);
    ASSERT_EQ(frame.Response.Status, 200);
    // The answer is parsed back so that only the length of the "buyers" list is checked.
    std::unique_ptr<TJsonBase> answer = TJsonCodec::Parse(frame.Response.Content);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Field(u"buyers")->Count(), static_cast<int>(c.count));
  }
}

// With every setting at zero, the rendering is fixed. Sums show two decimals, flags and counts
// show as integers in strings, and bonusOldDate shows as two blanks. There are always 12
// "discount1" entries and 10 "roundDiscount" numbers, while "autoDiscount" is empty.
TEST(DiscountSettingsToJSON, ZeroSettingsGiveTheFixedAnswer) {
  const std::string e = R"({"price":"0.00","coeff":"0.00","mainScancode":"","unit":"","mainUnit":"","name":"","card":""})";
  std::string discount1;
  // Joins twelve copies of e with commas, with no comma before the first.
  for (int i = 0; i < 12; ++i) discount1 += (i ? "," : "") + e;
  EXPECT_EQ(Json(DiscountSettingsToJSON(DiscountSettings).get()),
            R"({"discountMaxChar":"0","discountMinSum":"0.00","discountNewCardFrom":"","discountNewCardTo":"",)"
            R"("discountRound":"0.00","discountOrderOn":"0","bonusOn":"0","bonusF2":"0","bonusF3":"0",)"
            R"("bonusProc":"0.00","bonusMinSum":"0.00","bonusMaxDisc":"0.00","bonusOldDate":"  ","bonusOldTime":"",)"
            R"("bonusDiscBD":"0","discount1":[)" + discount1 +
                R"(],"autoDiscount":[],"roundDiscount":[0,0,0,0,0,0,0,0,0,0]})");
}

// A negative count keeps its sign, and a sum keeps two decimals. The stored date "<61209" renders
// as "261209", so only its leading character changes. "autoDiscount" holds autoDiscountCount
// entries, here 2, while "discount1" stays at 12.
TEST(DiscountSettingsToJSON, StoredValuesAreRendered) {
  TDiscountSettings settings;
  settings.discountMaxChar = -7;
  settings.discountMinSum = 1483.25;
  settings.discountOrderOn = 200;
  settings.bonusF2 = true;
  settings.bonusOldDate = "<61209";  // 9 December 2026
  settings.autoDiscountCount = 2;
  settings.autoDiscount[1].price = 1745;
  settings.roundDiscount[0] = 0.5;
  const std::string json = Json(DiscountSettingsToJSON(settings).get());
  for (const char* want : {R"("discountMaxChar":"-7")", R"("discountMinSum":"1483.25")", R"("discountOrderOn":"200")",
                           R"("bonusOn":"0","bonusF2":"1")", R"("bonusOldDate":"261209")",
                           R"("roundDiscount":[0.5,0,)"}) {
    SCOPED_TRACE(want);
    EXPECT_NE(json.find(want), std::string::npos) << json;
  }
  std::unique_ptr<TJsonBase> tree = TJsonCodec::Parse(json);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Field(u"autoDiscount")->Count(), 2);
  EXPECT_EQ(tree->Field(u"discount1")->Count(), 12);
}

// Name, unit and mainUnit go through the code page 866 conversion. The expected card is built with
// AnsiToUtf8, the code page 1251 conversion.
TEST(DiscountGoodsToJSON, ConvertsTheCodePage866Texts) {
  TDiscountGoods goods;
  goods.name = "\x8C\xA5\xE5";  // "Мех" in code page 866
  // This price renders as "2.35", and a coeff of 1 renders as "1.00".
  goods.price = 2.3449995;
  goods.card = "\x8C";  // not converted
  goods.unit = goods.mainUnit = "\xAC";  // "м"
  goods.coeff = 1;
  goods.mainScancode = "123";
  EXPECT_EQ(Json(DiscountGoodsToJSON(goods).get()),
            "{\"price\":\"2.35\",\"coeff\":\"1.00\",\"mainScancode\":\"123\",\"unit\":\"м\",\"mainUnit\":\"м\","
            "\"name\":\"Мех\",\"card\":\"" + AnsiToUtf8("\x8C") + "\"}");
}
