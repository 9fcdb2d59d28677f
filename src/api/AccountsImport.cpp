/*
 * Turns the text of an accounts file into TUser values. ParseImportJson builds a tree;
 * ReadAccountsImport checks the root and its single list; ReadRow checks each object's members and
 * texts against AccountTexts; UserTypeOf checks the type. Every object is checked, and repeated
 * logins are found, before any password is hashed, so a fault anywhere costs no hashing. The users
 * come out in file order.
 */
#include "api/AccountsImport.h"

#include <algorithm>
#include <map>
#include <string>

#include "support/ImportFile.h"
#include "support/WString.h"

namespace {

// One account as the file gives it, texts in code page 1251.
struct TAccountRow {
  std::string login;
  std::string password;
  std::string name;
  std::string id;
  // The file line of the account's object, quoted in the fault when a later account repeats this
  // login.
  int line = 0;
};

// The text members of an account, with the longest text each takes.
const TRecordField<TAccountRow> AccountTexts[] = {
    {"login", &TAccountRow::login, MaxLoginLength},
    {"password", &TAccountRow::password, MaxPasswordLength},
    {"name", &TAccountRow::name, DisplayNameLength},
    {"id", &TAccountRow::id, MaxUserIdLength},
};
// Kept apart from AccountTexts because its value is a number, not a text checked by ImportText.
constexpr std::string_view TypeMember = "type";

bool HasControlCharacter(const std::string& text) {
  // The cast matters because char may be signed. Bytes 0x80 and up, where code page 1251 keeps
  // Cyrillic, then count as ordinary characters; only bytes below 0x20 and 0x7F are control
  // characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The user type of a "type" value: 3 or 4.
std::uint8_t UserTypeOf(const TImportValue& value) {
  if (value.text != "3" && value.text != "4")
    throw TImportError(value.line, std::string(TypeMember),
                       "тип пользователя может быть только 3 или 4"_cp);
  // After the check the text is a single digit, so '4' - '0' gives 4.
  return static_cast<std::uint8_t>(value.text[0] - '0');
}

TAccountRow ReadRow(const TImportValue& object) {
  if (object.kind != TImportValue::TKind::Object)
    throw TImportError(object.line, "", "ожидался объект, а не "_cp + KindName(object.kind));
  object.OnlyMembers({"login", "password", "name", "id", TypeMember});
  TAccountRow row;
  row.line = object.line;
  for (const TRecordField<TAccountRow>& field : AccountTexts) {
    const TImportValue& value = object.Member(field.member, TImportValue::TKind::String);
    const std::string member(field.member);
    // Binds the pointer to member from the table entry to this row, so one loop fills all four
    // strings.
    std::string& text = row.*(field.field);
    text = ImportText(value.text, field.maxLength, value.line, member);
    // The password alone may hold control characters; the other three texts may not.
    if (field.field != &TAccountRow::password && HasControlCharacter(text))
      throw TImportError(value.line, member, "управляющий символ в тексте"_cp);
    if (text.empty() && (field.field == &TAccountRow::login || field.field == &TAccountRow::password))
      throw TImportError(value.line, member, "пустой текст"_cp);
  }
  return row;
}

}  // namespace

std::vector<TUser> ReadAccountsImport(std::string_view text) {
  const TImportValue root = ParseImportJson(text);
  if (root.kind != TImportValue::TKind::Object)
    throw TImportError(root.line, "", "ожидался объект, а не "_cp + KindName(root.kind));
  root.OnlyMembers({"accounts"});
  const TImportValue& list = root.Member("accounts", TImportValue::TKind::List);
  if (list.items.empty()) throw TImportError(list.line, "accounts", "нет ни одной учетной записи"_cp);

  std::vector<TAccountRow> rows;
  std::vector<std::uint8_t> types;
  // Logins are folded with AnsiLowerCase before insertion, so "Stepanova" and "stepanova" share
  // one key. The second of them fails to emplace, and first->second gives the line of the earlier
  // account.
  std::map<std::string, int> loginLines;  // folded login -> the line of its account
  for (const TImportValue& object : list.items) {
    const TAccountRow& row = rows.emplace_back(ReadRow(object));
    // Read after ReadRow, which has already rejected unknown members, so the type member is
    // checked only on an otherwise valid object.
    types.push_back(UserTypeOf(object.Member(TypeMember, TImportValue::TKind::Number)));
    const auto [first, added] = loginLines.emplace(AnsiLowerCase(row.login), row.line);
    if (!added)
      throw TImportError(object.Member("login", TImportValue::TKind::String).line, "login",
                         "логин уже есть в строке "_cp + std::to_string(first->second));
  }

  std::vector<TUser> users;
  for (std::size_t i = 0; i < rows.size(); ++i)
    users.push_back(MakeUser(rows[i].login, rows[i].name, rows[i].id, types[i],
                             HashUserPassword(rows[i].password)));
  return users;
}
