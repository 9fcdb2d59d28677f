/*
 * Tests ReadAccountsImport on accounts files built in memory. One test checks that a good file
 * yields its accounts in file order, with passwords stored only as hashes. The other checks that
 * each malformed file throws a TImportError whose message names the line and member of its first
 * fault. Fault converts the 8-bit message to UTF-8 so it can be compared with this file's
 * literals.
 */
#include "api/AccountsImport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/PasswordHash.h"
#include "platform/CodePage1251.h"
#include "support/ImportFile.h"
#include "support/WString.h"

namespace {

// The message of the fault that reading text throws, UTF-8; "" when it throws none.
std::string Fault(const std::string& text) {
  // Only TImportError is caught: any other exception escapes and fails the test, and a file read
  // without fault gives "".
  try {
    ReadAccountsImport(text);
  } catch (const TImportError& e) {
    return AnsiToUtf8(e.what());
  }
  return "";
}

// An accounts file of one account per line after the first, each given as its members.
std::string File(const std::vector<std::string>& accounts) {
  std::string text = "{\"accounts\":[";
  for (std::size_t i = 0; i < accounts.size(); ++i) text += (i ? ",\n{" : "\n{") + accounts[i] + "}";
  return text + "\n]}";
}

const std::string Ivanov =
    R"("login":"ivanov","password":"пароль 1","name":"Иванов И.И.","id":"0124","type":3)";

}  // namespace

TEST(ReadAccountsImport, MakesAccountsWithHashedPasswordsInFileOrder) {
  // The second account lists its members in another order, so member order within an account does
  // not matter to the reader.
  const std::vector<TUser> users = ReadAccountsImport(File(
      {Ivanov,
       R"("type":4,"id":"0125","name":"Петрова Анна Сергеевна, зам. продавца","password":"x","login":"Petrova")"}));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].Login, "ivanov");
  EXPECT_EQ(DisplayName(users[0]), "Иванов И.И."_cp);
  EXPECT_EQ(users[0].Id, "0124");
  EXPECT_EQ(users[0].UserType, 3);
  // The password as the login route reads it: code page 866.
  EXPECT_TRUE(VerifyPassword(users[0].PasswordHash, AnsiToOemText("пароль 1"_cp)));
  // The hash must not contain the password text itself.
  EXPECT_EQ(users[0].PasswordHash.find("пароль"_cp), std::string::npos);
  EXPECT_EQ(users[1].Login, "Petrova");
  EXPECT_EQ(FullName(users[1]), "Петрова Анна Сергеевна, зам. продавца"_cp);  // 37 characters
  EXPECT_EQ(users[1].UserType, 4);
}

TEST(ReadAccountsImport, FirstFaultNamesItsLineAndMember) {
  // One character over the 30-character login limit.
  const std::string long31(31, 'a');
  const struct {
    const char* name;
    std::string text, fault;
  } bad[] = {
      {"not an object", "[]", "строка 1: ожидался объект, а не список"},
      {"no accounts member", "{\"users\":[]}", "строка 1, поле \"users\": неизвестное поле"},
      {"no account", "{\"accounts\":[\n]}", "строка 1, поле \"accounts\": нет ни одной учетной записи"},
      {"type 2", File({Ivanov, R"("login":"b","password":"p","name":"","id":"","type":2)"}),
       "строка 3, поле \"type\": тип пользователя может быть только 3 или 4"},
      {"type as text", File({R"("login":"b","password":"p","name":"","id":"","type":"3")"}),
       "строка 2, поле \"type\": ожидался тип \"число\", а не \"строка\""},
      {"member missing", File({R"("login":"b","password":"p","name":"","type":3)"}),
       "строка 2, поле \"id\": нет такого поля"},
      {"unknown member", File({Ivanov + R"(,"email":"")"}),
       "строка 2, поле \"email\": неизвестное поле"},
      {"same login in other letters", File({Ivanov, R"("login":"IVANOV","password":"p","name":"","id":"","type":3)"}),
       "строка 3, поле \"login\": логин уже есть в строке 2"},
      {"login too long", File({R"("login":")" + long31 + R"(","password":"p","name":"","id":"","type":3)"}),
       "строка 2, поле \"login\": текст длиннее 30 символов"},
      {"password too long", File({R"("login":"b","password":"123456789012345678901","name":"","id":"","type":3)"}),
       "строка 2, поле \"password\": текст длиннее 20 символов"},
      {"name too long", File({R"("login":"b","password":"p","name":")" + std::string(38, 'n') + R"(","id":"","type":3)"}),
       "строка 2, поле \"name\": текст длиннее 37 символов"},
      {"outside code page 1251", File({R"("login":"b","password":"p","name":"漢","id":"","type":3)"}),
       "строка 2, поле \"name\": символ, которого нет в кодировке 1251"},
      {"empty password", File({R"("login":"b","password":"","name":"","id":"","type":3)"}),
       "строка 2, поле \"password\": пустой текст"},
      {"line break in a login", File({R"("login":"b\nc","password":"p","name":"","id":"","type":3)"}),
       "строка 2, поле \"login\": управляющий символ в тексте"},
  };
  for (const auto& c : bad) {
    // All cases share one loop, so SCOPED_TRACE labels any failing comparison with the name of its
    // case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fault(c.text), c.fault);
  }
}
