#include "api/DemoUsers.h"

#include <string>
#include <vector>

#include "platform/CodePage1251.h"
#include "support/WString.h"

namespace {

// One account as written here: the name in the server's own code page, the password in
// plain Latin letters and digits (the same in both code pages).
struct TDemoUser {
  const char* login;
  std::string name;  // code page 1251
  const char* id;
  std::uint8_t userType;
  const char* password;
};

constexpr const char* ManagerPassword = "240915";

}  // namespace

std::vector<TUser> DemoUsers() {
  // The codes of rows 0, 2 and 3 are the managers of the demonstration orders.
  const TDemoUser demoUsers[] = {
      {"stepanova", "Степанова А.В."_cp, "012400000015", 4, ManagerPassword},
      {"volkova", "Волкова И.С."_cp, "012400000019", 4, ManagerPassword},
      {"zakharova", "Захарова Е.Н."_cp, "012400000016", 3, ManagerPassword},
      {"grigoryev", "Григорьев Р.А."_cp, "012400000049", 3, ManagerPassword},
      {"admin", "admin", "admin", 4, "vesna"},
  };
  std::vector<TUser> users;
  for (const TDemoUser& demo : demoUsers) {
    TUser user;
    user.Login = demo.login;
    user.NamePart1 = AnsiToOemText(demo.name);
    user.Password = AnsiToOemText(demo.password);
    user.UserType = demo.userType;
    user.Id = demo.id;
    users.push_back(std::move(user));
  }
  return users;
}
