/*
 * Checks a JSON settings file and stores it as the single row of discount_settings. ParseSettings
 * reads the text into an import tree, copies the fifteen scalar members through TSettingsTexts and
 * rebuilds the goods lists and the numeric roundDiscount list with their size checks. It then
 * generates fresh JSON text. ImportSettings parses first, writes that text in one transaction and
 * passes it to LoadDiscountSettingsText only after the commit.
 */
#include "discounts/SettingsDb.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "discounts/uHTTPDiscount.h"
#include "support/Database.h"
#include "support/ImportFile.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

namespace {

// The settings' scalar members and a discount good's members, as texts, in answer order.
struct TSettingsTexts {
  std::string discountMaxChar, discountMinSum, discountNewCardFrom, discountNewCardTo, discountRound,
      discountOrderOn, bonusOn, bonusF2, bonusF3, bonusProc, bonusMinSum, bonusMaxDisc, bonusOldDate,
      bonusOldTime, bonusDiscBD;
};
// ParseSettings matches texts to these entries by position, so the order here must stay the order
// of the names given to StringMembers.
const std::array<TRecordField<TSettingsTexts>, 15> SettingsFields = {{
    {"discountMaxChar", &TSettingsTexts::discountMaxChar},
    {"discountMinSum", &TSettingsTexts::discountMinSum},
    {"discountNewCardFrom", &TSettingsTexts::discountNewCardFrom},
    {"discountNewCardTo", &TSettingsTexts::discountNewCardTo},
    {"discountRound", &TSettingsTexts::discountRound},
    {"discountOrderOn", &TSettingsTexts::discountOrderOn},
    {"bonusOn", &TSettingsTexts::bonusOn},
    {"bonusF2", &TSettingsTexts::bonusF2},
    {"bonusF3", &TSettingsTexts::bonusF3},
    {"bonusProc", &TSettingsTexts::bonusProc},
    {"bonusMinSum", &TSettingsTexts::bonusMinSum},
    {"bonusMaxDisc", &TSettingsTexts::bonusMaxDisc},
    {"bonusOldDate", &TSettingsTexts::bonusOldDate},
    {"bonusOldTime", &TSettingsTexts::bonusOldTime},
    {"bonusDiscBD", &TSettingsTexts::bonusDiscBD},
}};

struct TDiscountGoodsTexts {
  std::string price, coeff, mainScancode, unit, mainUnit, name, card;
};
const std::array<TRecordField<TDiscountGoodsTexts>, 7> DiscountGoodsFields = {{
    {"price", &TDiscountGoodsTexts::price},
    {"coeff", &TDiscountGoodsTexts::coeff},
    {"mainScancode", &TDiscountGoodsTexts::mainScancode},
    {"unit", &TDiscountGoodsTexts::unit},
    {"mainUnit", &TDiscountGoodsTexts::mainUnit},
    {"name", &TDiscountGoodsTexts::name},
    {"card", &TDiscountGoodsTexts::card},
}};

// Exactly twelve discount goods, zero to ten automatic discounts and exactly ten round discounts,
// the same sizes as the arrays in TDiscountSettings.
constexpr std::size_t DiscountGoodsCount = 12;
constexpr std::size_t MaxAutoDiscounts = 10;
constexpr std::size_t RoundDiscountCount = 10;

// The list member name of settings, of at least min and at most max objects of discount
// goods, checked, as the answer carries it.
std::unique_ptr<TJSONTable> GoodsList(const TImportValue& settings, std::string_view name, std::size_t min,
                                      std::size_t max) {
  const TImportValue& list = settings.Member(name, TImportValue::TKind::List);
  // With min equal to max the message names the exact count (discount1 with 11 items reports 12).
  // Otherwise it names the maximum (autoDiscount with 11 items reports 10). Since autoDiscount
  // passes min 0, only its upper bound can fail.
  if (list.items.size() < min || list.items.size() > max)
    throw TImportError(list.line, std::string(name),
                       min == max ? "нужно объектов: "_cp + std::to_string(min)
                                  : "нужно не больше объектов: "_cp + std::to_string(max));
  auto table = std::make_unique<TJSONTable>();
  // Each item is read against the seven goods fields and rebuilt from them, so the stored object
  // holds just those members.
  for (const TImportValue& item : list.items)
    table->Add(JSONObjectFromRecord(JsonRecord<TDiscountGoodsTexts>(item, DiscountGoodsFields), DiscountGoodsFields));
  return table;
}

// The settings of a file's text, checked, as the text GET discount/info answers.
std::string ParseSettings(const std::string& text) {
  const TImportValue root = ParseImportJson(text);
  // The three list members are named apart from the fifteen scalar names and are checked one by
  // one below.
  std::vector<std::string> texts =
      StringMembers(root, MemberNames(SettingsFields), {"discount1", "autoDiscount", "roundDiscount"});
  TSettingsTexts settings;
  std::vector<std::size_t> positions(texts.size());
  // Identity positions: text i fills field i of SettingsFields.
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  FillRecord(settings, SettingsFields, texts, positions, root.line);
  std::unique_ptr<TJsonObject> answer = JSONObjectFromRecord(settings, SettingsFields);
  // The answer is built in this order: the scalars, then discount1, autoDiscount and
  // roundDiscount.
  answer->Add(u"discount1", GoodsList(root, "discount1", DiscountGoodsCount, DiscountGoodsCount));
  answer->Add(u"autoDiscount", GoodsList(root, "autoDiscount", 0, MaxAutoDiscounts));
  const TImportValue& round = root.Member("roundDiscount", TImportValue::TKind::List);
  if (round.items.size() != RoundDiscountCount)
    throw TImportError(round.line, "roundDiscount", "нужно чисел: "_cp + std::to_string(RoundDiscountCount));
  auto roundList = std::make_unique<TJSONTable>();
  for (const TImportValue& item : round.items) {
    if (item.kind != TImportValue::TKind::Number)
      throw TImportError(item.line, "roundDiscount", "ожидалось число, а не "_cp + KindName(item.kind));
    // An empty result means the number is out of range. A value that is read is narrowed from long
    // double to double when added.
    const std::optional<long double> number = TJsonCodec::ReadNumber(item.text);
    if (!number) throw TImportError(item.line, "roundDiscount", "число вне допустимых пределов"_cp);
    roundList->Add(static_cast<double>(*number));
  }
  answer->Add(u"roundDiscount", std::move(roundList));
  // The stored text is this regenerated JSON, not the file's own text, so its layout and member
  // order come from the code.
  return TJsonCodec::Generate(answer.get());
}

}  // namespace

// The table has no key. WriteSettingsText keeps it to one row.
std::string SettingsSchema() { return "CREATE TABLE discount_settings (document TEXT NOT NULL);"; }

std::string ReadSettingsText(TTransaction& transaction) {
  TStatement read = transaction.Prepare("SELECT document FROM discount_settings");
  // An empty table gives an empty string; otherwise the text of the first row read.
  return read.Step() ? read.Text(0) : std::string();
}

void WriteSettingsText(TTransaction& transaction, const std::string& text) {
  // Deleting before inserting keeps the table at one row, within the caller's transaction.
  transaction.Execute("DELETE FROM discount_settings");
  transaction.Prepare("INSERT INTO discount_settings VALUES (?)").Bind(1, text).Run();
}

std::size_t ImportSettings(const std::string& path, TDatabase& database) {
  // Parsing happens before any transaction opens, so a bad file throws with the database
  // untouched.
  const std::string text = ParseSettings(ReadImportFile(path));
  {
    TTransaction transaction(database);
    WriteSettingsText(transaction, text);
    // The block ends the transaction before publishing.
    transaction.Commit();
  }
  // The text is published only after the commit, so requests never answer with settings the
  // database does not hold.
  LoadDiscountSettingsText(text);
  // Always one set of settings.
  return 1;
}
