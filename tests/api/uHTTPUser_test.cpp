/*
 * Tests the account and session layer. LoadUsers and ReplaceUsers set the accounts, the login
 * route hands out 40-hex-digit tokens kept per login and written to a "Tokens" file in the working
 * directory, and Authenticate checks the Authentication header and, at the rights level, the
 * User-Type header against the account. The Accounts fixture moves into a temporary directory so
 * that the token file lands there, loads the demonstration accounts, and in TearDown ends the
 * sessions of the five demonstration logins before moving back. Requests go either whole through
 * ServeRequest or straight to Authenticate.
 */
#include "api/uHTTPUser.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/DemoUsers.h"
#include "api/RequestFrame.h"
#include "host/Router.h"
#include "platform/CodePage1251.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Every demonstration manager in these tests logs in with this password, while the administrator
// account takes another.
constexpr const char* ManagerPassword = "240915";

// Runs in a fresh working directory (the token file lands there) with the demonstration
// accounts loaded; logs out whoever a test logged in.
class Accounts : public testing::Test {
 protected:
  // The working directory is process-wide, so the previous one is saved here and restored in
  // TearDown, after the sessions, which are kept outside the fixture, have been ended.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.Path());
    LoadUsers(DemoUsers());
  }
  void TearDown() override {
    for (const char* login : {"stepanova", "volkova", "zakharova", "grigoryev", "admin"})
      EndSession(login);
    fs::current_path(previous_);
  }

  TTempDir dir_{"accounts_test"};
  fs::path previous_;
};

// Runs a complete request through ServeRequest and returns only its response; the frame's other
// state, such as Login, is dropped with it.
THttpResponse Serve(const std::string& method, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers,
                    const std::string& address = "127.0.0.1") {
  RequestFrame frame(BuildRequest(method, target, 11, std::move(headers), "", address));
  ServeRequest(frame);
  return frame.Response;
}

// Every login sends Version 2.57, and the address lets a test use an address of its own.
THttpResponse Login(const std::string& query, const std::string& address = "127.0.0.1") {
  return Serve("GET", "/api/v1/login?" + query, {{"Version", "2.57"}}, address);
}

// The token of a successful login.
std::string TokenOf(const std::string& login, const std::string& password = ManagerPassword) {
  THttpResponse response = Login("login=" + login + "&password=" + password);
  EXPECT_EQ(response.Status, 200);
  // The text "token":" is 9 characters long, so the token starts at at + 9 and is 40 characters.
  // On failure the empty text is returned, and the status check above has already recorded the
  // error.
  std::size_t at = response.Content.find("\"token\":\"");
  return at == std::string::npos ? "" : response.Content.substr(at + 9, 40);
}

THttpResponse Logout(const std::string& authentication) {
  return Serve("GET", "/api/v1/logout", {{"Authentication", authentication}, {"Version", "2.57"}});
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TEST(Scramble, MakesFortyHexDigits) {
  // The result for "abc" is pinned to a fixed value; an empty input gives an empty output rather
  // than 40 digits.
  EXPECT_EQ(Scramble("abc", 40), "371D9DF8C61827A3F6C82A18A9FAC93C22A2FDCB");
  EXPECT_EQ(Scramble("", 40), "");
  // Longer than the token: only one pass over the text, cut to 40.
  EXPECT_EQ(Scramble(std::string(100, 'x'), 40).size(), 40u);
}

TEST_F(Accounts, LoginAnswersTokenNameIdAndType) {
  THttpResponse response = Login("login=stepanova&password=240915");
  ASSERT_EQ(response.Status, 200);
  // The reply starts with {"token":", which is 10 characters, so the token is the 40 characters
  // from offset 10.
  std::string token = response.Content.substr(10, 40);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
  EXPECT_EQ(response.Content, "{\"token\":\"" + token +
                                  "\",\"fio\":\"Степанова А.В.\",\"id\":\"012400000015\","
                                  "\"type\":4}");
  EXPECT_EQ(response.ContentType, "application/json; charset=UTF-8");
}

TEST_F(Accounts, LoginRefusesWrongParameters) {
  const struct {
    const char* name;
    const char* query;
  } bad[] = {
      {"order swapped", "password=240915&login=stepanova"},
      {"password missing", "login=stepanova"},
      {"empty login", "login=&password=240915"},
      {"empty password", "login=stepanova&password="},
      {"a third entry", "login=stepanova&password=240915&x=1"},
      {"name with a suffix", "loginx=stepanova&password=240915"},
      {"name case differs", "Login=stepanova&password=240915"},
  };
  // Anything but exactly "login=" then "password=", both with values and no third entry, is a 400
  // with an empty body.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    THttpResponse response = Login(c.query);
    EXPECT_EQ(response.Status, 400);
    EXPECT_EQ(response.Content, "");
  }
}

TEST_F(Accounts, LoginRefusesUnknownLoginsAndWrongPasswords) {
  const struct {
    const char* name;
    const char* query;
  } bad[] = {
      {"unknown login", "login=nobody&password=240915"},
      {"wrong password", "login=stepanova&password=240916"},
      {"password case matters", "login=admin&password=VESNA"},
      {"another manager's password", "login=admin&password=240915"},
  };
  // An unknown login and a wrong password give the same 403 with an empty body, and the password
  // comparison is case-sensitive.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    THttpResponse response = Login(c.query);
    EXPECT_EQ(response.Status, 403);
    EXPECT_EQ(response.Content, "");
  }
  EXPECT_EQ(Login("login=admin&password=vesna").Status, 200);
}

TEST_F(Accounts, AddressWithTooManyFailedLoginsIsRefusedEvenWithTheRightPassword) {
  const std::string address = "192.0.2.1";  // apart from the other tests' 127.0.0.1
  const std::string right = "login=stepanova&password=240915";
  for (int i = 0; i < 25; ++i) ASSERT_EQ(Login(right, address).Status, 200) << i;
  // An unknown login, so that only the address counts.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Login("login=nobody&password=1", address).Status, 403) << i;
  THttpResponse refused = Login(right, address);
  EXPECT_EQ(refused.Status, 429);
  EXPECT_EQ(refused.Content, "");
  // The refusal carries exactly one header, Retry-After, in whole seconds; the bounds leave room
  // for time passing during the test.
  ASSERT_EQ(refused.Headers.size(), 1u);
  EXPECT_EQ(refused.Headers[0].first, "Retry-After");
  const int seconds = std::stoi(refused.Headers[0].second);
  EXPECT_GT(seconds, 3500);
  EXPECT_LE(seconds, 3600);
  EXPECT_EQ(Login(right).Status, 200);  // another address still logs in
}

TEST_F(Accounts, SecondLoginGetsTheSameTokenWhateverTheLoginsCase) {
  // A login is matched without regard to ASCII case, and a live session hands back its existing
  // token rather than a new one; CheckToken maps the token back to the stored login.
  std::string token = TokenOf("stepanova");
  EXPECT_EQ(TokenOf("STEPANOVA"), token);
  // A Cyrillic capital that looks like a Latin one is another letter.
  EXPECT_EQ(Login("login=%D0%A1tepanova&password=240915").Status, 403);
  EXPECT_EQ(CheckToken(token), "stepanova");
}

TEST_F(Accounts, NewTokenAfterLogoutEvenWithinTheSameSecond) {
  std::string first = TokenOf("volkova");
  // The header value is the prefix, one blank, then the token.
  ASSERT_EQ(Logout("LLH-Axout " + first).Status, 200);
  std::string second = TokenOf("volkova");
  // A token issued after logout differs from the ended one even within the same second, and it has
  // the same 40-character length.
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 40u);
}

TEST_F(Accounts, AuthenticationNeedsThePrefixAndAKnownToken) {
  std::string token = TokenOf("zakharova");
  std::string lower = token;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string authentication;
    int status;
  } cases[] = {
      {"prefix in lower case", "llh-axout " + token, 401},
      {"prefix without its blank", "LLH-Axout" + token, 401},
      {"token alone", token, 401},
      {"unknown token", "LLH-Axout 0123456789ABCDEF0123456789ABCDEF01234567", 403},
      {"blank after the prefix", "LLH-Axout  " + token, 403},
      // A login is not a token: knowing someone's login must not let anyone in.
      {"login in place of the token", "LLH-Axout zakharova", 403},
      {"token in lower case", "LLH-Axout " + lower, 200},
  };
  // A malformed header (prefix in the wrong case, blank missing, no prefix) gives 401. A
  // well-formed header whose token is unknown, including one with an extra blank, gives 403, and
  // the token itself is matched without regard to case. Login is set only on success, and no body
  // is written either way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame frame(BuildRequest("GET", "/api/v1/orders", 11,
                                    {{"Authentication", c.authentication}}, "", "127.0.0.1"));
    bool passed = Authenticate(frame, TAuthLevel::Token);
    EXPECT_EQ(passed, c.status == 200);
    if (!passed) {
      EXPECT_EQ(frame.Response.Status, c.status);
    }
    EXPECT_EQ(frame.Login, passed ? "zakharova" : "");
    EXPECT_EQ(frame.Response.Content, "");
  }
}

TEST_F(Accounts, RightsLevelComparesUserTypeWithTheAccount) {
  const std::string managerToken = TokenOf("grigoryev");
  const std::string adminToken = TokenOf("admin", "vesna");
  // The expected error is written in code page 1251, and the body is compared after Utf8ToAnsi.
  const std::string rightsChanged =
      "{\"error\":\"У вас поменялись права на работу с МП. Вам нужно переподключиться к "
      "серверу.\"}"_cp;
  const struct {
    const char* name;
    std::string token;
    const char* userType;  // nullptr: no header
    bool passes;
  } cases[] = {
      {"manager as 3", managerToken, "3", true},
      {"manager without the header", managerToken, nullptr, true},
      {"manager claiming 4", managerToken, "4", false},
      {"administrator as 4", adminToken, "4", true},
      {"administrator as 3", adminToken, "3", false},
      {"administrator without the header", adminToken, nullptr, false},
      {"administrator as 4 with a blank", adminToken, "4 ", false},
  };
  // TokenAndRights compares the User-Type header, as exact text, with the account's type. A
  // manager may send "3" or no header, an administrator must send exactly "4", and any mismatch is
  // 403 with this error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Authentication", "LLH-Axout " + c.token}};
    if (c.userType != nullptr) headers.emplace_back("User-Type", c.userType);
    RequestFrame frame(BuildRequest("POST", "/api/v1/order", 11, headers, "{}", "127.0.0.1"));
    EXPECT_EQ(Authenticate(frame, TAuthLevel::TokenAndRights), c.passes);
    if (!c.passes) {
      EXPECT_EQ(frame.Response.Status, 403);
      EXPECT_EQ(Utf8ToAnsi(frame.Response.Content), rightsChanged);
    }
  }
}

TEST_F(Accounts, LogoutEndsTheSessionAndRewritesTheOwnerOnlyTokenFile) {
  std::string stepanova = TokenOf("stepanova");
  std::string admin = TokenOf("admin", "vesna");
  THttpResponse response = Logout("LLH-Axout " + stepanova);
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.Content, "{}");
  // Only the remaining session stays in the file, as two CRLF lines, token=login and login=token,
  // and the file has owner-only permissions 0600.
  EXPECT_EQ(ReadFile("Tokens"), admin + "=admin\r\nadmin=" + admin + "\r\n");
  struct stat status {};
  ASSERT_EQ(::stat("Tokens", &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The ended token no longer finds a session, so it gets 403 rather than 200.
  EXPECT_EQ(Logout("LLH-Axout " + stepanova).Status, 403);  // the second logout
  EXPECT_FALSE(CheckToken(stepanova));
  EXPECT_TRUE(CheckToken(admin));
}

TEST_F(Accounts, TokenFileThatCannotBeWrittenIsAnErrorAfterTheSessionEnded) {
  std::string token = TokenOf("volkova");
  // A directory named Tokens makes the rewrite fail. ServeRequest lets the runtime_error out, but
  // the session has already ended and CurrentRequestCount is back to 0.
  fs::create_directory("Tokens");  // a directory in the file's place
  RequestFrame frame(BuildRequest("GET", "/api/v1/logout", 11,
                                  {{"Authentication", "LLH-Axout " + token}, {"Version", "3"}},
                                  "", "127.0.0.1"));
  EXPECT_THROW(ServeRequest(frame), std::runtime_error);
  EXPECT_EQ(CurrentRequestCount(), 0);
  EXPECT_FALSE(CheckToken(token));
  // Removed before TearDown, whose EndSession calls write the file and would otherwise meet the
  // same failure.
  fs::remove("Tokens");
}

// Lowers the largest file size this process may write, as a full disk would stop a
// write part-way, until the end of the scope.
class TFileSizeLimit {
 public:
  // Only the soft limit is lowered, and the hard limit is kept from previous_. SIGXFSZ is ignored
  // because its default action ends the process; with it ignored, a write past the limit fails
  // with an error instead.
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts back both the limit and the handler at the end of the scope; copying is deleted so that
  // only one object restores them.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

TEST_F(Accounts, TokenFileCutShortKeepsItsLastContents) {
  TokenOf("zakharova");
  EndSession("nobody");  // writes the file with one session
  const std::string saved = ReadFile("Tokens");
  TokenOf("volkova");
  TokenOf("grigoryev");
  {
    TFileSizeLimit limit(saved.size() + 10);  // room for the old contents, not the new
    EXPECT_THROW(EndSession("nobody"), std::runtime_error);
  }
  // The failed rewrite leaves the file with its last complete contents, and no Tokens.tmp is left
  // behind.
  EXPECT_EQ(ReadFile("Tokens"), saved);
  EXPECT_FALSE(fs::exists("Tokens.tmp"));
}

TEST_F(Accounts, OnlyManagersAndAdministratorsCanLogIn) {
  // LoadUsers replaces the accounts. The type-2 account is not kept, so it can neither be found
  // nor log in, and the 55-character name is shown cut to 37 characters.
  LoadUsers({MakeUser("clerk", "Clerk", "7", 2, HashUserPassword("11111")),
             MakeUser("long", std::string(17, 'a') + std::string(38, 'b'), "8", 3,
                      HashUserPassword("22222"))});
  EXPECT_FALSE(FindUser("clerk"));
  EXPECT_EQ(Login("login=clerk&password=11111").Status, 403);
  std::optional<TUser> found = FindUser("LONG");
  ASSERT_TRUE(found);
  EXPECT_EQ(DisplayName(*found), std::string(17, 'a') + std::string(20, 'b'));
  EXPECT_FALSE(IsAdmin("long"));
}

TEST_F(Accounts, DemoAccountsRightsAndLookup) {
  EXPECT_TRUE(IsAdmin("stepanova"));
  EXPECT_TRUE(IsAdmin("Volkova"));
  EXPECT_TRUE(IsAdmin("admin"));
  EXPECT_FALSE(IsAdmin("zakharova"));
  EXPECT_FALSE(IsAdmin("grigoryev"));
  // The leading :: calls the global Accounts() rather than naming this fixture class; its five
  // logins are sorted, so "admin" comes first.
  ASSERT_EQ(::Accounts()->UserLogins.size(), 5u);
  EXPECT_EQ(::Accounts()->UserLogins.front().Login, "admin");  // sorted
  std::optional<TUser> user = FindUser("grigoryev");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Id, "012400000049");
  EXPECT_EQ(DisplayName(*user), "Григорьев Р.А."_cp);
}

TEST_F(Accounts, ParallelFirstLoginsOfOneManagerShareOneToken) {
  // Eight threads ask GetToken for one login at the same time, and every one of them must get back
  // the same token.
  constexpr int Threads = 8;
  std::vector<std::string> tokens(Threads);
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&tokens, i] { tokens[i] = GetToken("zakharova"); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& token : tokens) EXPECT_EQ(token, tokens[0]);
}

TEST_F(Accounts, LoggedInManagerStillNeedsTheRightPassword) {
  const std::string token = TokenOf("zakharova");
  // The session remembers the verified password; another one is still refused.
  EXPECT_EQ(Login("login=zakharova&password=240916").Status, 403);
  EXPECT_EQ(Login("login=zakharova&password=24091").Status, 403);
  EXPECT_EQ(TokenOf("zakharova"), token);
  // A new password hash for the account is verified afresh.
  LoadUsers({MakeUser("zakharova", "Захарова Е.Н."_cp, "012400000016", 3,
                      HashUserPassword("новый"_cp))});
  EXPECT_EQ(Login("login=zakharova&password=240915").Status, 403);
  EXPECT_EQ(TokenOf("zakharova", "%D0%BD%D0%BE%D0%B2%D1%8B%D0%B9"), token);
}

TEST_F(Accounts, ReplacedAccountsEndTheSessionsOfRemovedLogins) {
  const std::string stepanova = TokenOf("stepanova");
  const std::string zakharova = TokenOf("zakharova");
  TokenOf("admin", "vesna");
  std::vector<TUser> kept;
  for (const TUser& user : DemoUsers())
    if (user.Login == "zakharova" || user.Login == "volkova") kept.push_back(user);
  kept.push_back(MakeUser("ivanov", "Иванов И.И."_cp, "012400000077", 3, HashUserPassword("123456")));

  // ReplaceUsers returns the logins that are gone, in the order shown, ends their sessions and
  // rewrites Tokens with only the kept session, while a new account can log in at once.
  const std::vector<std::string> removed = ReplaceUsers(kept);
  EXPECT_EQ(removed, (std::vector<std::string>{"admin", "grigoryev", "stepanova"}));
  EXPECT_FALSE(CheckToken(stepanova));
  EXPECT_EQ(CheckToken(zakharova), "zakharova");
  EXPECT_EQ(ReadFile("Tokens"), zakharova + "=zakharova\r\nzakharova=" + zakharova + "\r\n");
  EXPECT_EQ(Login("login=stepanova&password=240915").Status, 403);
  EXPECT_EQ(Login("login=ivanov&password=123456").Status, 200);
  EXPECT_EQ(ConnectedLogins(), (std::vector<std::string>{"ivanov", "zakharova"}));
  // The added account is not among the logins TearDown ends, so its session is ended here.
  EndSession("ivanov");
}

TEST_F(Accounts, RequestsSeeTheOldAccountsOrTheNewWhileTheyAreReplaced) {
  // Two readers authenticate, look up the account only the second set has and count the logins
  // while the sets are swapped 200 times. Any failed token check, any account with wrong fields,
  // or any count matching neither set is counted as mixed.
  const std::string token = TokenOf("zakharova");
  // Two sets that both keep zakharova; ivanov, an administrator, is only in the second.
  const std::vector<TUser> demo = DemoUsers();
  std::vector<TUser> withIvanov = demo;
  withIvanov.push_back(MakeUser("ivanov", "Иванов И.И."_cp, "77", 4, HashUserPassword("1")));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!done) {
        RequestFrame frame(BuildRequest("GET", "/api/v1/orders", 11,
                                        {{"Authentication", "LLH-Axout " + token}}, "", "127.0.0.1"));
        if (!Authenticate(frame, TAuthLevel::Token)) ++mixed;
        const std::optional<TUser> ivanov = FindUser("ivanov");
        if (ivanov && (ivanov->Id != "77" || ivanov->UserType != 4)) ++mixed;
        const std::size_t listed = ::Accounts()->UserLogins.size();
        if (listed != demo.size() && listed != withIvanov.size()) ++mixed;
      }
    });
  // An even i installs the set with the extra account, so the last pass, i = 199, leaves the
  // demonstration set in place.
  for (int i = 0; i < 200; ++i) ReplaceUsers(i % 2 == 0 ? withIvanov : demo);
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mixed, 0);
  // The token survives every swap because its login is in both sets.
  EXPECT_EQ(CheckToken(token), "zakharova");
}
