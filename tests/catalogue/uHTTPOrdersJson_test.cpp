#include "catalogue/uHTTPOrdersJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue/DemoSku.h"
#include "platform/CodePage1251.h"
#include "support/uJsonValue.h"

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
  TPosition known;
  known.scancode = "2103201591693";
  known.quantity = "1.5";
  known.price = "1308.75";
  known.comment = std::string("\x07\x4F\xAC", 3);
  known.manager = order.manager;
  TPosition unknown = known;
  unknown.scancode = "1111111111111";
  unknown.quantity = "2.5";
  order.positions = {known, unknown};
  return order;
}

class OrderJson : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadSku(DemoSku()); }
};

TEST_F(OrderJson, UnknownGoodGetsASkuOfItsScanCodeAlone) {
  const std::unique_ptr<TJsonObject> object = OrderToJSON(TwoLineOrder());
  const TJsonBase* positions = object->Find(u"positions");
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
  const std::unique_ptr<TJsonBase> answered =
      TJsonCodec::Parse(TJsonCodec::Generate(OrderToJSON(order).get()));
  ASSERT_NE(answered, nullptr);
  const TOrder back = OrderFromJSON(static_cast<const TJsonObject&>(*answered));
  EXPECT_EQ(back.date, "");
  EXPECT_EQ(back.number, "");
  EXPECT_EQ(back.filename, order.filename);
  EXPECT_EQ(back.sum, order.sum);
  EXPECT_EQ(back.manager.fio, order.manager.fio);
  EXPECT_EQ(back.buyer.fio, order.buyer.fio);
  EXPECT_EQ(back.buyer.phone, order.buyer.phone);
  EXPECT_EQ(back.buyer.email, "") << "an order carries only a buyer's name, card and phone";
  ASSERT_EQ(back.positions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.positions[i].scancode, order.positions[i].scancode);
    EXPECT_EQ(back.positions[i].quantity, order.positions[i].quantity);
    EXPECT_EQ(back.positions[i].comment, order.positions[i].comment);
    EXPECT_EQ(back.positions[i].manager.id, order.positions[i].manager.id);
  }
}

}  // namespace
