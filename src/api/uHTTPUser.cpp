/*
 * Holds the published accounts, the table of logged-in sessions and the login, logout and
 * authentication routes built on them. Readers take the current accounts snapshot through
 * Accounts(); ReplaceUsers publishes a new one under TokenTableLock and drops sessions whose login
 * vanished. A login runs ParseLogin, then AnswerLogin: throttle check, account lookup, then either
 * a remembered proof or a full hash verification, and GetToken issues or reuses the token.
 * Authenticate maps the "Authentication" header through CheckToken to a login and, at
 * TokenAndRights, compares the account's admin rights with the "User-Type" header.
 */
#include "api/uHTTPUser.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "api/LoginThrottle.h"
#include "api/PasswordHash.h"
#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"
#include "platform/Locale.h"
#include "platform/PrivateFile.h"
#include "platform/Random.h"
#include "support/ServerLog.h"
#include "support/Snapshot.h"
#include "support/WString.h"
#include "support/uJsonValue.h"

namespace {

// The header must begin with exactly this text, compared case-sensitively; whatever follows it is
// the token looked up.
constexpr std::string_view TokenPrefix = "LLH-Axout ";
// Scramble cuts its output to this many hexadecimal characters.
constexpr std::size_t TokenLength = 40;
constexpr std::size_t TokenRandomBytes = 24;
// With the second part, a name keeps at most 17 + 38 = 55 characters of code page 866; the rest is
// dropped.
constexpr std::size_t NamePart1Length = 17;
constexpr std::size_t NamePart2Length = 38;
const char* const TokenFileName = "Tokens";

// The published accounts; replaced whole, never changed in place. Like the token table,
// never destroyed: a request thread may outlive the server at exit.
TSnapshot<TAccounts>& PublishedAccounts =
    *new TSnapshot<TAccounts>(std::make_shared<const TAccounts>());

// Failed logins, per client address and per account. Never destroyed, like the tables
// above.
TLoginThrottle& LoginThrottle = *new TLoginThrottle(LoginLimits);

// One manager logged in. The file "Tokens" shows it as two entries, token=login and
// login=token.
struct TSession {
  std::string Login;
  std::string Token;
  std::string Proof;  // VerificationProof of the password this session was opened with
};

// Guards TokenTable, every SaveTokenTable and the Store in ReplaceUsers.
std::mutex TokenTableLock;
// guarded by TokenTableLock; in the order of login
std::vector<TSession>& TokenTable = *new std::vector<TSession>;

// The one case folding used for logins and tokens, so sorting, lookup and session matching all
// agree.
std::string FoldCase(std::string_view text) { return AnsiLowerCase(text); }

bool SameText(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

// The key is already folded; only the entry is folded here, as lower_bound needs the list sorted
// by the same folding.
bool LoginLess(const TLoginEntry& entry, const std::string& foldedLogin) {
  return FoldCase(entry.Login) < foldedLogin;
}

// The entry of login in a sorted login list, or nullptr.
const TLoginEntry* FindLogin(const std::vector<TLoginEntry>& list, const std::string& login) {
  std::string folded = FoldCase(login);
  // With duplicate logins this finds the first one, which stable_sort left as the one loaded
  // earliest.
  auto found = std::lower_bound(list.begin(), list.end(), folded, LoginLess);
  return found != list.end() && FoldCase(found->Login) == folded ? &*found : nullptr;
}

// Requires: TokenTableLock held.
std::vector<TSession>::iterator FindSessionOf(const std::string& login) {
  // A linear scan; the first session whose login matches when folded.
  return std::find_if(TokenTable.begin(), TokenTable.end(),
                      [&](const TSession& session) { return SameText(session.Login, login); });
}

// The local time as the token's input carries it: "yyyymmdd hh:nn:ss".
std::string TokenTimeText() {
  TDateTime now = LocalNow();
  char text[32];
  // Always 17 characters for four-digit years, well inside the buffer.
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  return text;
}

// The accounts of users with both login lists built.
std::shared_ptr<const TAccounts> BuildAccounts(std::vector<TUser> users) {
  auto accounts = std::make_shared<TAccounts>();
  accounts->Users = std::move(users);
  for (std::size_t i = 0; i < accounts->Users.size(); ++i) {
    const TUser& user = accounts->Users[i];
    // Accounts of any other type stay in Users but in neither login list, so FindUser and IsAdmin
    // never find them.
    if (user.UserType == 3 || user.UserType == 4) accounts->UserLogins.push_back({user.Login, i});
    if (user.UserType == 4) accounts->AdminLogins.push_back({user.Login, i});
  }
  auto byLogin = [](const TLoginEntry& a, const TLoginEntry& b) {
    return FoldCase(a.Login) < FoldCase(b.Login);
  };
  // Stable, so logins equal when folded keep their load order.
  std::stable_sort(accounts->UserLogins.begin(), accounts->UserLogins.end(), byLogin);
  std::stable_sort(accounts->AdminLogins.begin(), accounts->AdminLogins.end(), byLogin);
  return accounts;
}

// Requires: TokenTableLock held.
void SaveTokenTable() {
  std::string content;
  for (const TSession& session : TokenTable) {
    // Each session is written both ways, one "\r\n"-ended line each; the file is rewritten whole
    // every time.
    content += session.Token + "=" + session.Login + "\r\n";
    content += session.Login + "=" + session.Token + "\r\n";
  }
  WritePrivateFile(TokenFileName, content);
}

}  // namespace

TUser MakeUser(const std::string& login, const std::string& name, const std::string& id,
               std::uint8_t userType, std::string passwordHash) {
  // Converted first, so the split counts code page 866 bytes: a 60-character name gives 17 in
  // NamePart1, 38 in NamePart2 and drops 5.
  const std::string oemName = AnsiToOemText(name);
  TUser user;
  user.Login = login;
  user.NamePart1 = oemName.substr(0, NamePart1Length);
  if (oemName.size() > NamePart1Length)
    user.NamePart2 = oemName.substr(NamePart1Length, NamePart2Length);
  user.PasswordHash = std::move(passwordHash);
  user.UserType = userType;
  user.Id = id;
  return user;
}

std::string HashUserPassword(const std::string& password) {
  // The same conversion ParseLogin applies to the password, so hashing and verifying see the same
  // bytes.
  return HashPassword(AnsiToOemText(password));
}

std::shared_ptr<const TAccounts> Accounts() { return PublishedAccounts.Load(); }

void LoadUsers(std::vector<TUser> users) { PublishedAccounts.Store(BuildAccounts(std::move(users))); }

std::vector<std::string> ReplaceUsers(std::vector<TUser> users) {
  const std::shared_ptr<const TAccounts> accounts = BuildAccounts(std::move(users));
  auto gone = [&accounts](const std::string& login) {
    return FindLogin(accounts->UserLogins, login) == nullptr;
  };
  // The lock is held from reading the old snapshot to erasing sessions, so once it is released no
  // token of a removed login passes CheckToken.
  std::lock_guard<std::mutex> guard(TokenTableLock);
  std::vector<std::string> removed;
  for (const TLoginEntry& entry : PublishedAccounts.Load()->UserLogins)
    if (gone(entry.Login)) removed.push_back(FoldCase(entry.Login));
  PublishedAccounts.Store(accounts);
  // The file is rewritten only when some session was dropped; a failed write is logged and not
  // passed on.
  if (std::erase_if(TokenTable, [&gone](const TSession& s) { return gone(s.Login); }) > 0) {
    try {
      SaveTokenTable();
    } catch (const std::exception& e) {
      WriteLog(e.what());
    }
  }
  return removed;
}

std::optional<TUser> FindUser(const std::string& login) {
  const std::shared_ptr<const TAccounts> accounts = Accounts();
  const TLoginEntry* entry = FindLogin(accounts->UserLogins, login);
  // Guards against an index outside Users before copying the account.
  if (entry == nullptr || entry->Index >= accounts->Users.size()) return std::nullopt;
  return accounts->Users[entry->Index];
}

bool IsAdmin(const std::string& login) {
  return FindLogin(Accounts()->AdminLogins, login) != nullptr;
}

std::string FullName(const TUser& user) { return OemToAnsiText(user.NamePart1 + user.NamePart2); }

std::string DisplayName(const TUser& user) {
  return FullName(user).substr(0, DisplayNameLength);
}

std::string Scramble(const std::string& text, std::size_t length) {
  std::string result;
  std::size_t size = text.size();
  if (size == 0) return result;
  static constexpr char Hex[] = "0123456789ABCDEF";
  // Enough rounds that the output always passes length for non-empty text: the result is then
  // exactly length characters.
  std::size_t rounds = length / size;
  int shift = 4;
  for (std::size_t k = 1; k <= rounds + 1; ++k) {
    for (std::size_t p = 0; p < size; ++p) {
      // Each digit pair mixes text[p] shifted right with its mirror byte from the end shifted
      // left, plus the round number; shift cycles 4, 3, 2, 1, 0. For "AB" and length 4:
      // 0x04+1+0x20 gives "25", 0x08+1+0x08 gives "11", result "2511".
      unsigned a = static_cast<unsigned char>(text[p]) >> shift;
      unsigned b = (static_cast<unsigned char>(text[size - 1 - p]) << shift) & 0xFF;
      unsigned v = (a + static_cast<unsigned>(k) + b) & 0xFF;
      result += Hex[v >> 4];
      result += Hex[v & 0x0F];
      if (result.size() > length) {
        result.resize(length);
        return result;
      }
      if (--shift < 0) shift = 4;
    }
  }
  return result;
}

std::string GetToken(const std::string& login, const std::string& proof) {
  std::lock_guard<std::mutex> guard(TokenTableLock);
  auto session = FindSessionOf(login);
  if (session != TokenTable.end()) {
    // An empty proof keeps the one stored earlier.
    if (!proof.empty()) session->Proof = proof;
    return session->Token;
  }
  std::string token =
      Scramble(login + TokenTimeText() + RandomBytes(TokenRandomBytes), TokenLength);
  TokenTable.push_back({login, token, proof});
  return token;
}

std::optional<std::string> CheckToken(const std::string& token) {
  std::lock_guard<std::mutex> guard(TokenTableLock);
  // Tokens are compared without regard to case, as Scramble's upper-case digits may come back
  // lower-cased.
  auto session = std::find_if(TokenTable.begin(), TokenTable.end(),
                              [&](const TSession& s) { return SameText(s.Token, token); });
  if (session == TokenTable.end() || session->Login.empty()) return std::nullopt;
  return session->Login;
}

void EndSession(const std::string& login) {
  std::lock_guard<std::mutex> guard(TokenTableLock);
  auto session = FindSessionOf(login);
  if (session != TokenTable.end()) TokenTable.erase(session);
  // Saved even when no session was found; a failed write throws after the erase.
  SaveTokenTable();
}

bool Authenticate(RequestFrame& frame, TAuthLevel level) {
  if (level == TAuthLevel::None) return true;
  std::string header = frame.Request.Header("Authentication");
  if (!header.starts_with(TokenPrefix)) {
    frame.AnswerUnauthorized();
    return false;
  }
  std::optional<std::string> login = CheckToken(header.substr(TokenPrefix.size()));
  if (!login) {
    frame.AnswerForbidden();
    return false;
  }
  frame.Login = *login;
  // A mismatch either way refuses: an administrator sending "3", or a manager without rights
  // sending "4".
  if (level == TAuthLevel::TokenAndRights &&
      IsAdmin(frame.Login) != (frame.Request.Header("User-Type") == "4")) {
    frame.AnswerError(
        403, "У вас поменялись права на работу с МП. Вам нужно переподключиться к серверу."_cp);
    return false;
  }
  return true;
}

bool ParseLogin(RequestFrame& frame) {
  // Cleared first, so a refused parse leaves no login for the logged 400 line.
  frame.Login.clear();
  frame.Password.clear();
  // Exactly two parameters, "login" then "password", in that order; anything else answers 400.
  if (auto params = frame.ReadParams({"login", "password"})) {
    const auto& [login, password] = *params;
    if (!login.empty() && !password.empty()) {
      frame.Login = AnsiLowerCase(Utf8ToAnsi(login));
      frame.Password = AnsiToOemText(Utf8ToAnsi(password));
      return true;
    }
  }
  frame.AnswerBadRequest();
  return false;
}

namespace {

// A hash that no password sent to the login route matches (it is of the empty text, which
// the route refuses beforehand), made once.
const std::string& UnknownLoginHash() {
  // Made on the first unknown login; the static is initialised once even with concurrent callers.
  static const std::string hash = HashPassword("");
  return hash;
}

// Whether the session of login was opened with this proof: the password has been
// verified against this very hash before.
bool VerifiedBefore(const std::string& login, const std::string& proof) {
  std::lock_guard<std::mutex> guard(TokenTableLock);
  auto session = FindSessionOf(login);
  return session != TokenTable.end() && SameProof(session->Proof, proof);
}

}  // namespace

void AnswerLogin(RequestFrame& frame) {
  // Looked up before the throttle so it counts the account under its stored login; an unknown
  // login counts only against the address.
  std::optional<TUser> found = FindUser(frame.Login);
  const TLoginAttempt attempt =
      LoginThrottle.Begin(frame.Request.RemoteAddress, found ? found->Login : std::string());
  if (attempt.refused) {
    // Refused before the password is looked at; only the first refusal of a run is logged.
    frame.Response.Status = 429;
    frame.Response.Headers.emplace_back("Retry-After", std::to_string(attempt.retryAfter.count()));
    if (attempt.refusalStarts) frame.LogRequest("429 - Слишком много попыток входа:"_cp);
    return;
  }
  if (!found) {
    // As long as a wrong password, so that the time of the answer tells no login apart.
    VerifyPassword(UnknownLoginHash(), frame.Password);
    frame.AnswerForbidden();
    return;
  }
  // Computed before verifying so a successful login can hand it to GetToken for the next login.
  const std::string proof = VerificationProof(found->PasswordHash, frame.Password);
  // A matching remembered proof skips the slow hash.
  if (!VerifiedBefore(frame.Login, proof) && !VerifyPassword(found->PasswordHash, frame.Password)) {
    frame.AnswerForbidden();
    return;
  }
  // Reported only after the password is accepted.
  LoginThrottle.Succeeded(attempt);
  const TUser& user = *found;
  frame.Answer->Add(u"token", GetToken(frame.Login, proof));
  frame.Answer->Add(u"fio", DisplayName(user));
  frame.Answer->Add(u"id", user.Id);
  frame.Answer->Add(u"type", static_cast<int>(user.UserType));
  frame.SendAnswer();
  WriteLog("Подключение "_cp + frame.Login);
}

void HandleLogin(RequestFrame& frame) {
  if (ParseLogin(frame)) AnswerLogin(frame);
}

void AnswerLogout(RequestFrame& frame) {
  // When the file cannot be written the exception leaves without sending this answer.
  EndSession(frame.Login);
  frame.SendAnswer();
  WriteLog("Отключение "_cp + frame.Login);
}

std::vector<std::string> ConnectedLogins() {
  // The snapshot is taken before the lock, so the listed logins come from one consistent set of
  // accounts.
  const std::shared_ptr<const TAccounts> accounts = Accounts();
  std::lock_guard<std::mutex> guard(TokenTableLock);
  std::vector<std::string> logins;
  for (const TLoginEntry& entry : accounts->UserLogins)
    if (FindSessionOf(entry.Login) != TokenTable.end()) logins.push_back(entry.Login);
  return logins;
}
