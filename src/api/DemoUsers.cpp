#include "api/DemoUsers.h"

#include <string>
#include <vector>

#include "platform/CodePage1251.h"

namespace {

// One account as written here: the name in the server's own code page, the password in
// plain Latin letters and digits (the same in both code pages), hashed when the account
// is made.
struct TDemoUser {
  const char* login;
  std::string name;  // code page 1251
  const char* id;
  std::uint8_t userType;
  const char* password;
};

constexpr const char* ManagerPassword = "240915";

std::vector<TUser> MakeDemoUsers() {
  // The codes of rows 0, 2 and 3 are the managers of the demonstration orders.
  const TDemoUser demoUsers[] = {
      {"stepanova", "Степанова А.В."_cp, "012400000015", 4, ManagerPassword},
      {"volkova", "Волкова И.С."_cp, "012400000019", 4, ManagerPassword},
      {"zakharova", "Захарова Е.Н."_cp, "012400000016", 3, ManagerPassword},
      {"grigoryev", "Григорьев Р.А."_cp, "012400000049", 3, ManagerPassword},
      {"admin", "admin", "admin", 4, "vesna"},
  };
  std::vector<TUser> users;
  for (const TDemoUser& demo : demoUsers)
    users.push_back(MakeUser(demo.login, demo.name, demo.id, demo.userType,
                             HashUserPassword(demo.password)));
  return users;
}

}  // namespace

std::vector<TUser> DemoUsers() {
  // Hashing takes a while, so the accounts are made once per process (with salts of
  // their own in every process).
  static const std::vector<TUser> users = MakeDemoUsers();
  return users;
}
