/*
 * Builds the demonstration orders from two constant tables, one row per order and one per order
 * line, linked by the order number. DemoOrders walks the order rows in table order and takes the
 * manager from the account with that Id. For a row with a card, it also takes the buyer from the
 * matching buyer record. It then gathers that order's lines in table order and gives each the same
 * fixed discount and bonus texts and the order's manager.
 */
#include "catalogue/DemoOrders.h"

#include <string>


namespace {

struct TDemoOrder {
  const char* number;
  const char* date;
  const char* sum;
  const char* managerId;
  const char* buyerCard;  // empty: the order has no buyer
};

struct TDemoLine {
  const char* number;  // the order the line belongs to
  const char* scancode;
  const char* quantity;
  const char* price;
  const char* realPrice;
  const char* sourcePrice;
  const char* sum;
  const char* discountProc;
  bool markedComment;  // the comment is the three bytes 0x07 0x4F 0xAC
};

// Order 673 has no card, so it gets no buyer; the other three do.
constexpr TDemoOrder DemoOrderRows[] = {
    {"676", "241217 17:10", "2617.50", "012400000016", "2701200002028"},
    {"675", "241218 14:25", "5901.50", "012400000049", "2701200011992"},
    {"674", "241218 14:27", "4603.35", "012400000015", "2701200000133"},
    {"673", "241218 14:32", "6840.00", "012400000016", ""},
};

// In every row sum is quantity times price, and price is sourcePrice less discountProc percent:
// 1365.00 less 30% is 955.50, and 1.5 × 955.50 = 1433.25. Each order's sum in DemoOrderRows is the
// total of its lines, so order 675 adds up to 5901.50.
constexpr TDemoLine DemoLineRows[] = {
    {"676", "2103201591693", "2", "1308.75", "1483.25", "1745.00", "2617.50", "25", false},
    {"675", "2101200568654", "1", "1158.75", "1313.25", "1545.00", "1158.75", "25", false},
    {"675", "2103201169199", "2", "592.50", "671.50", "790.00", "1185.00", "25", true},
    {"675", "2109800015585", "1.5", "955.50", "1023.75", "1365.00", "1433.25", "30", true},
    {"675", "2109800015523", "1", "864.50", "926.25", "1235.00", "864.50", "30", true},
    {"675", "2103203202269", "2", "630.00", "675.00", "900.00", "1260.00", "30", true},
    {"674", "2103203471016", "1.5", "549.50", "588.75", "785.00", "824.25", "30", false},
    {"674", "2109800015653", "2", "592.80", "670.80", "780.00", "1185.60", "24", true},
    {"674", "2109800015622", "2.5", "1037.40", "1173.90", "1365.00", "2593.50", "24", true},
    {"673", "2103203925694", "3", "1597.50", "1597.50", "2130.00", "4792.50", "25", true},
    {"673", "2109800015561", "2", "1023.75", "1023.75", "1365.00", "2047.50", "25", true},
};

// The length is passed so the string holds exactly these three bytes.
const std::string MarkedComment("\x07\x4F\xAC", 3);

// The buyer with that card; empty when there is none.
TBuyer BuyerWithCard(const std::vector<TBuyer>& buyers, const std::string& card) {
  // When cards repeat, the first buyer with that card wins.
  for (const TBuyer& buyer : buyers)
    if (buyer.card == card) return buyer;
  return TBuyer{};
}

// The account whose Id is id, as the manager of an order; the name stays empty when no
// account has that Id.
TManager ManagerWithId(const std::vector<TUser>& users, const std::string& id) {
  // The id is kept even when no account matches, so the order still names its manager's id.
  TManager manager{id, ""};
  for (const TUser& user : users) {
    if (user.Id == id) {
      manager.fio = DisplayName(user);
      break;
    }
  }
  return manager;
}

}  // namespace

std::vector<TOrder> DemoOrders(const std::vector<TUser>& users,
                               const std::vector<TBuyer>& buyers) {
  std::vector<TOrder> orders;
  for (const TDemoOrder& row : DemoOrderRows) {
    TOrder order;
    order.date = row.date;
    order.number = row.number;
    order.sum = row.sum;
    order.filename = row.number;
    order.manager = ManagerWithId(users, row.managerId);
    // A card not found in buyers is still stored, with an empty name and phone.
    if (*row.buyerCard != '\0') {
      const TBuyer buyer = BuyerWithCard(buyers, row.buyerCard);
      order.buyer.fio = buyer.fio;
      order.buyer.card = row.buyerCard;
      order.buyer.phone = buyer.phone;
    }
    for (const TDemoLine& line : DemoLineRows) {
      // Compared as strings, since the two tables hold separate literals.
      if (std::string(line.number) != row.number) continue;
      TPosition position;
      position.scancode = line.scancode;
      position.quantity = line.quantity;
      position.price = line.price;
      position.realPrice = line.realPrice;
      position.sourcePrice = line.sourcePrice;
      position.sum = line.sum;
      position.discountProc = line.discountProc;
      position.discountType = "3";
      position.discountOnOrder = "0.00";
      position.discountOnCard = "0.00";
      position.vipGroupDiscount = "0.00";
      position.bonus = "0.00";
      position.bonusPerItem = "0.00";
      if (line.markedComment) position.comment = MarkedComment;
      // Every line carries its own copy of the order's manager.
      position.manager = order.manager;
      order.positions.push_back(position);
    }
    orders.push_back(order);
  }
  return orders;
}
