/*
 * Reads and writes the accounts table inside the caller's transaction. Texts are converted between
 * the code page 1251 bytes held by TUser and the UTF-8 stored in the table, while the password
 * hash is stored as it is. WriteAccounts deletes every row before inserting, so afterwards the
 * table holds exactly the given users; ReadAccounts returns them in the order of their position
 * column.
 */
#include "api/AccountsDb.h"

#include <cstdint>

#include "platform/CodePage1251.h"
#include "support/Database.h"

const char* const AccountsSchema = R"(
CREATE TABLE accounts (
  position INTEGER PRIMARY KEY,
  login TEXT NOT NULL,
  name TEXT NOT NULL,
  id TEXT NOT NULL,
  userType INTEGER NOT NULL,
  passwordHash TEXT NOT NULL
);
)";

std::vector<TUser> ReadAccounts(TTransaction& transaction) {
  TStatement select = transaction.Prepare(
      "SELECT login, name, id, userType, passwordHash FROM accounts ORDER BY position");
  std::vector<TUser> users;
  while (select.Step())
    users.push_back(MakeUser(Utf8ToAnsi(select.Text(0)), Utf8ToAnsi(select.Text(1)),
                             Utf8ToAnsi(select.Text(2)),
                             static_cast<std::uint8_t>(select.Integer(3)), select.Text(4)));
  return users;
}

void WriteAccounts(TTransaction& transaction, const std::vector<TUser>& users) {
  transaction.Execute("DELETE FROM accounts");
  TStatement insert = transaction.Prepare(
      "INSERT INTO accounts (position, login, name, id, userType, passwordHash) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  // Positions count from 0 in vector order, so the ORDER BY position of ReadAccounts gives the
  // users back in this same order.
  std::int64_t position = 0;
  for (const TUser& user : users) {
    insert.Bind(1, position++)
        .Bind(2, AnsiToUtf8(user.Login))
        .Bind(3, AnsiToUtf8(FullName(user)))
        .Bind(4, AnsiToUtf8(user.Id))
        .Bind(5, std::int64_t{user.UserType})
        .Bind(6, user.PasswordHash);
    insert.Run();
  }
}
