/*
 * Reads and checks the file's accounts, commits them in one transaction, and only then hands them
 * to the users' store. Each login the store reports as removed gets one log line naming any orders
 * released for it.
 */
#include "host/ImportAccounts.h"

#include <utility>
#include <vector>

#include "api/AccountsDb.h"
#include "api/AccountsImport.h"
#include "api/uHTTPUser.h"
#include "catalogue/uHTTPOrders.h"
#include "platform/CodePage1251.h"
#include "support/Database.h"
#include "support/ImportFile.h"
#include "support/ServerLog.h"

std::size_t ImportAccounts(const std::string& path, TDatabase& database) {
  std::vector<TUser> users = ReadAccountsImport(ReadImportFile(path));
  {
    TTransaction transaction(database);
    WriteAccounts(transaction, users);
    transaction.Commit();
  }
  // The count is taken here because the next line moves users away.
  const std::size_t count = users.size();
  for (const std::string& login : ReplaceUsers(std::move(users))) {
    std::string line = "Удален логин "_cp + login;
    const std::vector<std::string> released = UnlockUserOrders(login);
    for (std::size_t i = 0; i < released.size(); ++i)
      line += (i == 0 ? ", освобождены заказы "_cp : ", ") + released[i];
    WriteLog(line);
  }
  return count;
}
