/*
 * Builds the fixed list of ten demonstration buyers. Each entry gives a name (a literal converted
 * by the _cp suffix), a card code, a phone and a birth-day text. MakeBuyer fills the remaining
 * four members of each buyer with the same constant texts.
 */
#include "discounts/DemoBuyers.h"

#include <string>
#include <utility>

#include "platform/CodePage1251.h"

namespace {

// Moves the four given texts into the first four members of the aggregate. The last four are
// always "1", "0.0" and two empty strings, so every demonstration buyer holds identical values
// there.
TBuyer MakeBuyer(std::string fio, std::string card, std::string phone, std::string birthDay) {
  return {std::move(fio), std::move(card), std::move(phone), std::move(birthDay), "1", "0.0", "", ""};
}

}  // namespace

std::vector<TBuyer> DemoBuyers() {
  // LoadBuyers takes each buyer's position as its row number, so reordering this list renumbers
  // the rows. The first buyer alone has an empty birth-day text.
  return {
      MakeBuyer("Кузнецова Марина"_cp, "2701200000133", "9161234501", ""),
      MakeBuyer("Иванов Сергей Петрович"_cp, "2701200002028", "9032223344", "19780415"),
      MakeBuyer("Ивашкина Ольга Викторовна"_cp, "2701200011992", "9265550192", "19850923"),
      MakeBuyer("Петрова Анна Сергеевна"_cp, "2701200003452", "9154447788", "19900302"),
      MakeBuyer("Соколов Дмитрий Андреевич"_cp, "2701200004718", "9057771206", "19691130"),
      MakeBuyer("Смирнова Елена Игоревна"_cp, "2701200005203", "9163338899", "19820707"),
      MakeBuyer("Морозов Игорь Николаевич"_cp, "2701200006675", "9851112233", "19750519"),
      MakeBuyer("Волкова Татьяна Михайловна"_cp, "2701200007399", "9268884410", "19930118"),
      MakeBuyer("Иволгин Павел Сергеевич"_cp, "2701200008846", "9037650021", "19880226"),
      MakeBuyer("Лебедева Наталья Александровна"_cp, "2701200009911", "9169990317", "19711008"),
  };
}
