/*
 * Builds the fourteen demonstration goods from a table of only the columns in which they differ;
 * MakeSku fills every other field with the same fixed texts. Two pairs of columns each become one
 * field, joined by the byte 0x01, and a good gets a photo id only when its row says it has a
 * photo. The first eleven rows carry the scan codes of the demonstration order lines, in the same
 * order, with those lines' realPrice and sourcePrice.
 */
#include "catalogue/DemoSku.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage1251.h"

namespace {

// The columns in which the demonstration goods differ; every other field is the same for
// all of them.
struct TDemoRow {
  std::string scancode, article, group, rest, price, sourcePrice, discountPriceCard;
  bool hasPhoto;
  std::string places, composition;
};

// The name is article, 0x01, group, and info is places, 0x01, composition, so a row with no places
// gives an info that starts with the separator. The row's price fills both price and realPrice.
TSku MakeSku(const TDemoRow& row) {
  return TSku{
      .scancode = row.scancode,
      .name = row.article + '\x01' + row.group,
      .rest = row.rest,
      .ordered = "0.00",
      .price = row.price,
      .realPrice = row.price,
      .sourcePrice = row.sourcePrice,
      .photo = row.hasPhoto ? "I" + row.scancode : std::string(),
      .info = row.places + '\x01' + row.composition,
      .unit = "м"_cp,
      .type = "00000001",
      .coeff = "1.000",
      .noDiscount = "4",
      .addDiscount = "1",
      .discountPriceCard = row.discountPriceCard,
  };
}

}  // namespace

std::vector<TSku> DemoSku() {
  // The texts are kept exactly as the shop's records hold them, blanks, backslashes and
  // misspellings included.
  const std::string fabric = "ТКАНЬ ТЕКСТИЛЬНАЯ"_cp;
  // Only the sixth row has its own group text; the others share fabric.
  const TDemoRow rows[] = {
      {"2103201591693", "14832/0220", fabric, "2.4", "1483.25", "1745.00", "1308.75", false, "",
       " ВИСКОЗА 32% АЦЕТАТАТ 25% П/Э 43% "_cp},
      {"2101200568654", "6/080818/6", fabric, "6.8", "1313.25", "1545.00", "1158.75", false, "",
       "ШЕРСТЬ 70% ПЭ 30% "_cp},
      {"2103201169199", "JESOLO #404725/6001 /0120", fabric, "22.35", "671.50", "790.00", "592.50",
       false, "", " П\\/Э 100 % "_cp},
      {"2109800015585", "RayonSat D#ALE23014 #2 (23/2)", fabric, "5016.35", "1023.75", "1365.00",
       "955.50", true, "1-1, 1-2", " 100% ВИСКОЗА "_cp},
      {"2109800015523", "D#2306045A #11 CREPE (23\\/2)", fabric, "5014.5", "926.25", "1235.00",
       "864.50", true, "3-1", " 100% ВИСКОЗА "_cp},
      {"2103203202269", "200183/23/1/FAISA", "ТКАНЬ ТЕКТИЛЬНАЯ"_cp, "5011.25", "675.00", "900.00",
       "864.50", true, "1-1", " 76% ВИСКОЗА, 24% ХЛОПОК"_cp},
      {"2103203471016", "40129CR #17637 #1 /23/2 KBC", fabric, "5008.5", "588.75", "785.00",
       "549.50", true, "1-1", " 95% ПОЛИЭСТЕР, 5% ЭЛАСТАН "_cp},
      {"2109800015653", "JTC-5678 D#2306038 #6 (23/2)", fabric, "5001.3", "670.80", "780.00",
       "592.80", true, "3-1", " 100% ВИСКОЗА "_cp},
      {"2109800015622", "RayonSat D#2306044 #1 (23/2)", fabric, "5034.9", "1173.90", "1365.00",
       "1037.40", true, "3-1", " 100% ВИСКОЗА "_cp},
      {"2103203925694", "48/23/2/TW", fabric, "5007.8", "1597.50", "2130.00", "1491.00", true,
       "1-2", " 100% ШЕЛК "_cp},
      {"2109800015561", "RayonSat D#ALE23014 #1 (23/2)", fabric, "5022", "1023.75", "1365.00",
       "955.50", true, "3-2", " 100% ВИСКОЗА "_cp},
      {"2103203523722", "53 /23/2 TG", fabric, "5001.05", "757.50", "1010.00", "707.00", true,
       "1-1", " ВИСКОЗА 95%,      ЭЛАСТАН 5% "_cp},
      {"2103203881037", "2455-11967-1/23/2 FI 2455-1196", fabric, "4998", "1515.00", "2020.00",
       "1414.00", true, "1-1",
       " 33% ЛЕН, 29% АЦЕТАТ, 28% ХЛОПОК, 4% ПОЛИЭСТЕР, 4% ПОЛИАМИД, 2% ЭЛАСТАН "_cp},
      {"2103203900912", "TC3465 #046 /23/2 Riopele", fabric, "5003.3", "885.00", "1180.00",
       "826.00", true, "4-5", " 68% ПОЛИЭСТЕР, 29% ВИСКОЗА, 3% ЭЛАСТАН "_cp},
  };
  std::vector<TSku> goods;
  // Reserved to the row count, then filled in table order, which is the load order.
  goods.reserve(std::size(rows));
  for (const TDemoRow& row : rows) goods.push_back(MakeSku(row));
  return goods;
}
