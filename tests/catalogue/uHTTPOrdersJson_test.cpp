#include "catalogue/uHTTPOrdersJson.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "catalogue/DemoSku.h"
#include "platform/CodePage1251.h"
#include "support/uJsonValue.h"
#include "testing/OrderTree.h"

namespace {

// One line of a good the catalogue knows and one of a good it does not.
TOrder TwoLineOrder() {
  TOrder order;
  order.date = "241218 14:25";
  order.number = "700";
  order.sum = "1308.75";
  order.filename = "700";
  order.manager = {"012400000049", "Григорьев"_cp};
  order.buyer.fio = "Иванов"_cp;
  order.buyer.card = "2701200002028";
  order.buyer.phone = "9032223344";
  order.buyer.email = "not in an order";
  // Every field of a line has a value of its own, so that a field read into another or
  // not at all shows.
  TPosition known;
  known.scancode = "2103201591693";
  known.quantity = "1.5";
  known.price = "1308.75";
  known.realPrice = "1200.5";
  known.sourcePrice = "1400.25";
  known.sum = "1963.13";
  known.discountProc = "7";
  known.discountType = "2";
  known.discountSkuCard = "2701200002028";
  known.discountOnOrder = "10.5";
  known.discountOnCard = "11.25";
  known.vipGroupDiscount = "3.75";
  known.bonus = "40.5";
  known.bonusPerItem = "27";
  known.comment = std::string("\x07\x4F\xAC", 3);
  known.manager = {"012400000015", "Степанова"_cp};
  TPosition unknown = known;
  unknown.scancode = "1111111111111";
  unknown.quantity = "2.5";
  unknown.manager = order.manager;
  order.positions = {known, unknown};
  return order;
}

class OrderJson : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadSku(DemoSku()); }
};

// The text is written without a tree: byte for byte what the codec generates for the
// order's tree, every byte of the code page in a text included.
TEST_F(OrderJson, TextIsTheTreeGenerated) {
  TOrder order = TwoLineOrder();
  for (int c = 0; c < 256; ++c) order.positions[1].comment += static_cast<char>(c);
  order.buyer.phone = R"("quoted" \ back/slash)";
  EXPECT_EQ(OrderJsonText(order), TJsonCodec::Generate(OrderTree(order).get()));
  order.positions.clear();
  EXPECT_EQ(OrderJsonText(order), TJsonCodec::Generate(OrderTree(order).get()));
}

TEST_F(OrderJson, UnknownGoodGetsASkuOfItsScanCodeAlone) {
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(OrderJsonText(TwoLineOrder()));
  ASSERT_NE(parsed, nullptr);
  const TJsonBase* positions = static_cast<const TJsonObject&>(*parsed).Find(u"positions");
  ASSERT_NE(positions, nullptr);
  ASSERT_EQ(positions->Count(), 2) << "no line is left out";
  const TJsonBase* known = static_cast<const TJsonObject*>(positions->Child(0))->Find(u"sku");
  EXPECT_EQ(static_cast<const TJsonObject*>(known)->MemberText(u"price"), "1483.25");
  const TJsonBase* unknown = static_cast<const TJsonObject*>(positions->Child(1))->Find(u"sku");
  EXPECT_EQ(TJsonCodec::Generate(unknown),
            R"({"scancode":"1111111111111","name":"","rest":"","ordered":"","price":"",)"
            R"("realPrice":"","sourcePrice":"","photo":"","info":"","unit":"","type":"",)"
            R"("coeff":"","noDiscount":"","addDiscount":"","discountPriceCard":""})");
}

// What the routes answer can be sent back as a save body and reads as the same order
// (its date and number are the store's to set), every line included.
TEST_F(OrderJson, AnsweredOrderReadsBackAsTheSameOrder) {
  const TOrder order = TwoLineOrder();
  const std::unique_ptr<TJsonBase> answered = TJsonCodec::Parse(OrderJsonText(order));
  ASSERT_NE(answered, nullptr);
  std::size_t replaced = 99;
  const TOrder back = OrderFromJSON(static_cast<const TJsonObject&>(*answered), replaced);
  EXPECT_EQ(replaced, 0u);
  EXPECT_EQ(back.date, "");
  EXPECT_EQ(back.number, "");
  EXPECT_EQ(back.filename, order.filename);
  EXPECT_EQ(back.sum, order.sum);
  EXPECT_EQ(back.manager, order.manager);
  EXPECT_EQ(back.buyer.fio, order.buyer.fio);
  EXPECT_EQ(back.buyer.card, order.buyer.card);
  EXPECT_EQ(back.buyer.phone, order.buyer.phone);
  EXPECT_EQ(back.buyer.email, "") << "an order carries only a buyer's name, card and phone";
  EXPECT_EQ(back.positions, order.positions);
}

// The store keeps code page 1251: what it lacks is stored as "?", and counted once per
// character, in every stored text and nowhere else.
TEST_F(OrderJson, CharactersOutsideTheCodePageAreCounted) {
  const std::string body =
      R"({"filename":"","sum":"1","date":"ignored: 日本","manager":{"id":"1","fio":"Zoë"},)"
      R"("buyer":{"fio":"ñ 日本 😀 \ud83d\ude00","card":"","phone":"?"},)"
      R"("positions":[{"scancode":"1","quantity":"1","price":"1","realPrice":"1","sourcePrice":"1",)"
      R"("sum":"1","discountProc":"","discountType":"","discountSkuCard":"","discountOnOrder":"1",)"
      R"("discountOnCard":"1","vipGroupDiscount":"1","bonus":"1","bonusPerItem":"1",)"
      R"("comment":"Иванов №5 €","manager":{"id":"1","fio":"x"},"sku":{"name":"日本"}}]})";
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(body);
  ASSERT_NE(parsed, nullptr);
  std::size_t replaced = 0;
  const TOrder order = OrderFromJSON(static_cast<const TJsonObject&>(*parsed), replaced);
  EXPECT_EQ(order.manager.fio, "Zo?");
  EXPECT_EQ(order.buyer.fio, "? ?? ? ??");  // an escaped pair is two units, one character
  EXPECT_EQ(order.positions.at(0).comment, "Иванов №5 €"_cp);
  EXPECT_EQ(replaced, 6u);  // ë, ñ, 日, 本, 😀 twice; not the "?" sent as it is
}

}  // namespace
