#pragma once
// api/uHTTPUser.h: the managers' accounts, their tokens, authentication, and the login
// and logout routes.
//
// Accounts: Users (in load order), UserLogins (type 3 and 4 accounts) and AdminLogins
// (type 4 only), filled by LoadUsers on the main thread before the server listens and
// read-only afterwards.
// Tokens: the token table holds, for every manager logged in, the login and the token (40
// upper-case hexadecimal characters, compared without regard to case). It is guarded by
// TokenTableLock, which also covers the save to the file "Tokens" (written at every logout,
// readable by its owner only, never read back). Request threads log in, log out and
// authenticate; the console thread lists who is connected.
// A token is made from the login, the local time and 24 bytes from the system's random
// source, so it cannot be guessed from a login and a time. A token authenticates only as
// a token: a login sent in its place is refused.
// Logins are throttled (api/LoginThrottle, LoginLimits): once the client's address or the
// account has too many failed logins within the window, the login answers 429 with
// "Retry-After" and an empty body, whatever the password, and logs one line per run of
// refusals ("429 - Слишком много попыток входа:").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RequestFrame;

// One manager's account. NamePart1, NamePart2 and Password are in code page 866.
struct TUser {
  std::string Login;      // up to 30 characters
  std::string NamePart1;  // up to 17 characters, code page 866
  std::string Password;   // up to 20 characters, code page 866
  std::uint8_t UserType = 0;  // 3 manager, 4 manager with administrator rights
  std::string NamePart2;  // up to 38 characters, code page 866
  std::string Id;         // the manager's code in orders and marks
};

// A login with the index of its account in Users.
struct TLoginEntry {
  std::string Login;
  std::size_t Index = 0;
};

// Read-only after start-up.
extern const std::vector<TUser>& Users;
// Sorted by login without regard to case; duplicates allowed.
extern const std::vector<TLoginEntry>& UserLogins;
extern const std::vector<TLoginEntry>& AdminLogins;

// Replaces the accounts and rebuilds both login lists: an account of type 3 or 4 goes
// into UserLogins, one of type 4 also into AdminLogins. Main thread, before the server
// listens (start-up calls it with the demonstration accounts).
void LoadUsers(std::vector<TUser> users);

// The account of a login (compared without regard to case) among UserLogins.
std::optional<TUser> FindUser(const std::string& login);
bool IsAdmin(const std::string& login);
// NamePart1 followed by NamePart2, cut to 37 characters, in code page 1251.
std::string DisplayName(const TUser& user);

// The manager's token, made on first use; the same token while the manager stays
// logged in.
std::string GetToken(const std::string& login);
// The login a token belongs to; nothing when the token is not in the table.
std::optional<std::string> CheckToken(const std::string& token);
// Removes the manager's token and rewrites the file "Tokens". Throws std::runtime_error
// when the file cannot be written; the token is gone all the same.
void EndSession(const std::string& login);

// Builds a token text: two hexadecimal digits per step, cut to length characters.
std::string Scramble(const std::string& text, std::size_t length);

// The authentication a route needs: none, a valid token, or a valid token whose
// "User-Type" header agrees with the account's rights.
enum class TAuthLevel { None, Token, TokenAndRights };

// Checks the caller at level (None always passes). On success the frame's Login is the
// caller's login (left as it is at None); on failure the answer (401 or 403) is set and
// logged.
bool Authenticate(RequestFrame& frame, TAuthLevel level);

// GET "login" and GET "logout".
bool ParseLogin(RequestFrame& frame);
void AnswerLogin(RequestFrame& frame);
void HandleLogin(RequestFrame& frame);
void AnswerLogout(RequestFrame& frame);

// The logins of UserLogins that are logged in, in the order of UserLogins.
std::vector<std::string> ConnectedLogins();
