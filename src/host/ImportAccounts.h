#pragma once
// host/ImportAccounts.h: "import accounts <file>", the managers' accounts replaced by the
// accounts of a file (api/AccountsImport has its format and checks).
//
// The new accounts are committed to the data folder's database in one transaction and only
// then published. Every manager whose login the new accounts no longer have is logged
// out at once (a request with that token is refused from then on) and the orders that
// manager holds captured are released; each such login is logged with the orders
// released. Managers who stay keep their sessions and captures.
// Runs on the thread that carries out commands.

#include <cstddef>
#include <string>

class TDatabase;

// The import kind "accounts" (see host/ImportCommand.h): the number of accounts.
std::size_t ImportAccounts(const std::string& path, TDatabase& database);
