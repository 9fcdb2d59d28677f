#pragma once
// api/AccountsImport.h: the accounts file of "import accounts <file>" read into accounts.
//
// The file is JSON: {"accounts":[{"login":…,"password":…,"name":…,"id":…,"type":…}, …]},
// one object per account in load order, every member present and no other; "type" the
// number 3 (manager) or 4 (manager with administrator rights), the rest strings. Checked
// before anything is made of it, the first fault throwing TImportError with its line and
// member: a missing, unknown or mistyped member, a text longer than its field takes or
// holding a character that code page 1251 lacks, an empty login or password, a control
// character in the login, name or code, a login already given above (logins are compared
// without regard to case, as the login route finds them), and a file without accounts
// (which would shut every manager out). Fault messages never quote a member's value, so
// no password reaches the console or the log.
// Each password is kept only as its hash (HashUserPassword), made once the whole file has
// passed; that takes some tens of milliseconds per account.
// Stateless; any thread.

#include <string_view>
#include <vector>

#include "api/uHTTPUser.h"

// The longest manager's code an account takes.
constexpr std::size_t MaxUserIdLength = 30;

// The accounts of an accounts file's text (UTF-8). Throws TImportError.
std::vector<TUser> ReadAccountsImport(std::string_view text);
