#pragma once
// api/uHTTPUser.h: the managers' accounts, their tokens, authentication, and the login
// and logout routes.
//
// Accounts: one immutable snapshot (TAccounts: Users in load order, UserLogins of the
// type 3 and 4 accounts, AdminLogins of type 4 only), published atomically. LoadUsers
// publishes the first one at start-up; ReplaceUsers (an accounts import, console thread)
// publishes a new one while requests run. Readers copy the pointer to the current
// snapshot (under a lock held for that copy alone) and keep the snapshot as long as they
// hold it, so a request sees the old accounts or the new ones, never a mix.
// An account keeps its password only as a salted slow hash (api/PasswordHash); a login
// verifies the password against it. The first login of a session pays for that hash; the
// session remembers a keyed digest of the verified password (never the password), so a
// manager who logs in again while logged in is answered at once. A login that no account
// has is checked against a hash too, so the time of a refusal does not tell whether the
// login exists.
// Tokens: the token table holds, for every manager logged in, the login and the token (40
// upper-case hexadecimal characters, compared without regard to case). It is guarded by
// TokenTableLock, which also covers the save to the file "Tokens" (written at every logout,
// readable by its owner only, never read back) and the publishing of new accounts by
// ReplaceUsers, so no token of a removed account authenticates once they are published.
// Request threads log in, log out and authenticate; the console thread lists who is
// connected and replaces the accounts.
// A token is made from the login, the local time and 24 bytes from the system's random
// source, so it cannot be guessed from a login and a time. A token authenticates only as
// a token: a login sent in its place is refused.
// Logins are throttled (api/LoginThrottle, LoginLimits): once the client's address or the
// account has too many failed logins within the window, the login answers 429 with
// "Retry-After" and an empty body, whatever the password, and logs one line per run of
// refusals ("429 - Слишком много попыток входа:").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RequestFrame;

// One manager's account. NamePart1 and NamePart2 are in code page 866.
struct TUser {
  std::string Login;      // up to 30 characters
  std::string NamePart1;  // up to 17 characters, code page 866
  // HashPassword of the password (up to 20 characters) in code page 866, as the login
  // route reads it; the password itself is not kept.
  std::string PasswordHash;
  std::uint8_t UserType = 0;  // 3 manager, 4 manager with administrator rights
  std::string NamePart2;  // up to 38 characters, code page 866
  std::string Id;         // the manager's code in orders and marks
};

// The most characters of a login, of a password and of a display name.
constexpr std::size_t MaxLoginLength = 30;
constexpr std::size_t MaxPasswordLength = 20;
constexpr std::size_t DisplayNameLength = 37;

// An account of login with the name name (code page 1251, split over NamePart1 and
// NamePart2), id, type and passwordHash.
TUser MakeUser(const std::string& login, const std::string& name, const std::string& id,
               std::uint8_t userType, std::string passwordHash);
// The hash an account keeps of password (code page 1251), as the login route compares it.
std::string HashUserPassword(const std::string& password);

// A login with the index of its account in Users.
struct TLoginEntry {
  std::string Login;
  std::size_t Index = 0;
};

// One set of accounts, never changed once published.
struct TAccounts {
  std::vector<TUser> Users;
  // Sorted by login without regard to case; duplicates allowed.
  std::vector<TLoginEntry> UserLogins;
  std::vector<TLoginEntry> AdminLogins;
};

// The accounts now published (an empty set before the first LoadUsers).
std::shared_ptr<const TAccounts> Accounts();

// Publishes users as the accounts, with both login lists built: an account of type 3 or
// 4 goes into UserLogins, one of type 4 also into AdminLogins. Start-up (and tests), before
// the server listens; sessions are left as they are.
void LoadUsers(std::vector<TUser> users);

// Publishes users as the accounts while the server runs, and ends the session of every
// login that is no longer among UserLogins (the file "Tokens" is rewritten; when it
// cannot be, that is logged and the sessions are gone all the same). Returns the logins
// of UserLogins that the new accounts no longer have, sessions or not, lower-cased as the
// login route gives them to sessions and order captures.
std::vector<std::string> ReplaceUsers(std::vector<TUser> users);

// The account of a login (compared without regard to case) among UserLogins.
std::optional<TUser> FindUser(const std::string& login);
bool IsAdmin(const std::string& login);
// NamePart1 followed by NamePart2, in code page 1251.
std::string FullName(const TUser& user);
// FullName cut to DisplayNameLength characters.
std::string DisplayName(const TUser& user);

// The manager's token, made on first use; the same token while the manager stays
// logged in. A non-empty proof (VerificationProof of the verified password) is remembered
// with the session for the manager's next login.
std::string GetToken(const std::string& login, const std::string& proof = "");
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

// The logins of the accounts' UserLogins that are logged in, in the order of UserLogins.
std::vector<std::string> ConnectedLogins();
