#pragma once
// api/AccountsDb.h: the managers' accounts, kept in the data folder's database.
//
// Table (AccountsSchema): accounts, one row per account in load order (position), with
// the login, the full name, the manager's code (id), the user type and the password's
// hash; never the password itself. Texts are stored in UTF-8 and read back to the same
// code page 1251 bytes (the name as FullName gives it).
// Start-up reads and seeds the table inside its own transaction; an accounts import
// replaces every row inside the import's transaction.

#include <vector>

#include "api/uHTTPUser.h"

class TTransaction;

// The SQL that creates the table above.
extern const char* const AccountsSchema;

// The stored accounts in load order.
std::vector<TUser> ReadAccounts(TTransaction& transaction);
// Replaces the stored accounts with users, in their order.
void WriteAccounts(TTransaction& transaction, const std::vector<TUser>& users);
