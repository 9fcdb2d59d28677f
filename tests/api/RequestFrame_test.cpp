/*
 * Tests BuildRequest, which turns a method, target, version number, headers, body and peer address
 * into a THttpRequest, and RequestFrame, which wraps that request with parameter reading, error
 * answers and logging. The query is split on "&" before each piece is percent-decoded, and the
 * path is decoded on its own without turning "+" into a blank. A form-urlencoded body is joined
 * with the query in UnparsedParams and split into Params. The logging tests point the global
 * LogFileName at a temporary file, read back its last line, and clear the name afterwards.
 */
#include "api/RequestFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "testing/TempDir.h"

namespace {

using TStrings = std::vector<std::string>;

// The version number 11 is written as HTTP/1.1 and 10 as HTTP/1.0; the request has no headers, no
// body and the loopback address.
THttpRequest Get(std::string_view target) {
  return BuildRequest("GET", target, 11, {}, "", "127.0.0.1");
}

}  // namespace

TEST(BuildRequest, SplitsTheQueryIntoDecodedEntriesInOrder) {
  struct TCase {
    const char* name;
    const char* target;
    TStrings params;
  };
  // Empty pieces are kept, so "a=1&&b=2&" gives four entries. "%26" becomes "&" only after
  // splitting, so it stays inside its entry, and "+" becomes a blank only in the query.
  const TCase cases[] = {
      {"no query", "/api/v1/sku", {}},
      {"question mark alone", "/api/v1/sku?", {}},
      {"two entries", "/api/v1/login?login=a&password=b", {"login=a", "password=b"}},
      {"plus is a blank, escapes decoded", "/x?name=%D0%98+x%2By", {"name=\xD0\x98 x+y"}},
      {"lower-case escapes", "/x?a=%c3%a9", {"a=\xC3\xA9"}},
      {"empty pieces are entries", "/x?a=1&&b=2&", {"a=1", "", "b=2", ""}},
      {"encoded ampersand stays inside", "/x?a=%26b&c", {"a=&b", "c"}},
      {"encoded equals sign", "/x?a%3D1", {"a=1"}},
      // A "%" that does not start two hexadecimal digits is kept as it stands.
      {"broken escapes", "/x?a=%zz&b=%4&c=100%&d=%%41", {"a=%zz", "b=%4", "c=100%", "d=%A"}},
  };
  // In "d=%%41" the first "%" is followed by "%4", which is not two hexadecimal digits, so it is
  // kept; "%41" then decodes to "A", giving "d=%A".
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THttpRequest request = Get(c.target);
    EXPECT_EQ(request.Params, c.params);
  }
}

TEST(BuildRequest, DocumentIsTheDecodedPathWithoutQuery) {
  struct TCase {
    const char* name;
    const char* target;
    const char* document;
  };
  // The path is decoded once, so "%2F" becomes a slash, but a "+" stays a plus, and a broken
  // escape or a trailing slash is left as it is.
  const TCase cases[] = {
      {"plain", "/api/v1/orders?x=1", "/api/v1/orders"},
      {"escaped slash", "/api/v1/sku%2Fphoto", "/api/v1/sku/photo"},
      {"plus is not a blank in the path", "/api/v1/a+b", "/api/v1/a+b"},
      {"broken escape kept", "/api/v1/%zz%", "/api/v1/%zz%"},
      {"trailing slash kept", "/api/v1/orders/", "/api/v1/orders/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.target).Document, c.document);
  }
}

TEST(BuildRequest, RawRequestLineIsRebuiltAsReceived) {
  // The raw line keeps the target exactly as sent, escapes and plus signs included, so it can be
  // logged without being rebuilt from decoded parts.
  THttpRequest request =
      BuildRequest("POST", "/api/v1/login?login=a%20b&x=+", 10, {}, "", "10.0.0.7");
  EXPECT_EQ(request.RawRequestLine, "POST /api/v1/login?login=a%20b&x=+ HTTP/1.0");
  EXPECT_EQ(request.Command, "POST");
  EXPECT_EQ(request.RemoteAddress, "10.0.0.7");
  EXPECT_EQ(Get("/a").RawRequestLine, "GET /a HTTP/1.1");
}

TEST(BuildRequest, UnparsedParamsAreBodyThenQuery) {
  struct TCase {
    const char* name;
    const char* target;
    const char* body;
    const char* contentType;
    const char* unparsed;
    TStrings params;
  };
  // UnparsedParams is the body, then "&" and the query when both are present. Only a body whose
  // Content-Type is form-urlencoded, matched without regard to case and with parameters after ";",
  // is also split into Params, with the body's entries first.
  const TCase cases[] = {
      {"query only", "/x?a=1", "", "", "a=1", {"a=1"}},
      {"body only", "/x", "{\"a\":1}", "application/json", "{\"a\":1}", {}},
      {"json body and query", "/x?filename=675", "{}", "application/json", "{}&filename=675",
       {"filename=675"}},
      {"form body is split with the query", "/x?c=3", "a=1&b=x+y",
       "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "a=1&b=x+y&c=3",
       {"a=1", "b=x y", "c=3"}},
      {"form body without query", "/x", "a=%41", "application/x-www-form-urlencoded", "a=%41",
       {"a=A"}},
      {"neither", "/x", "", "application/x-www-form-urlencoded", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THttpRequest request =
        BuildRequest("POST", c.target, 11, {{"Content-Type", c.contentType}}, c.body, "");
    EXPECT_EQ(request.UnparsedParams, c.unparsed);
    EXPECT_EQ(request.Params, c.params);
  }
}

TEST(THttpRequestHeader, FindsTheFirstHeaderWithoutRegardToCase) {
  // Two headers differ only in case, and Header returns the first one's value; an empty value and
  // a missing header both give an empty text.
  THttpRequest request = BuildRequest(
      "GET", "/", 11, {{"VERSION", "2.57"}, {"version", "9"}, {"Authentication", ""}}, "", "");
  EXPECT_EQ(request.Header("Version"), "2.57");
  EXPECT_EQ(request.Header("authentication"), "");
  EXPECT_EQ(request.Header("User-Type"), "");
}

TEST(ReadParams, GivesTheValuesOnlyForExactlyTheNamedParametersInOrder) {
  using TPair = std::array<std::string, 2>;
  struct TCase {
    const char* name;
    const char* query;
    std::optional<TPair> want;
  };
  // ReadParams succeeds only when the query's entries are exactly the given names, in that order
  // and in that case, each followed by "=". The value is everything after the first "=", so
  // "filename=a=b" gives "a=b".
  const TCase cases[] = {
      {"both in order", "filename=675&scancode=2103", TPair{"675", "2103"}},
      {"empty values are values", "filename=&scancode=", TPair{"", ""}},
      {"value keeps its own equals sign", "filename=a=b&scancode=1", TPair{"a=b", "1"}},
      {"other order", "scancode=2103&filename=675", std::nullopt},
      {"one missing", "filename=675", std::nullopt},
      {"one more", "filename=675&scancode=2103&x=1", std::nullopt},
      {"name without its equals sign", "filename&scancode=2103", std::nullopt},
      {"longer name", "filenames=675&scancode=2103", std::nullopt},
      {"name in other case", "FileName=675&scancode=2103", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame frame(Get(std::string("/api/v1/order/sku?") + c.query));
    EXPECT_EQ(frame.ReadParams({"filename", "scancode"}), c.want);
  }
  RequestFrame frame(Get("/api/v1/sku?scancode=2103"));
  auto params = frame.ReadParams({"scancode"});
  ASSERT_TRUE(params);
  // A successful result unpacks with structured bindings, one text for each name asked for.
  auto [scancode] = *params;
  EXPECT_EQ(scancode, "2103");
}

TEST(AnswerError, SetsTheStatusAndAnErrorBodyOnlyWhenGivenAText) {
  RequestFrame withText(Get("/api/v1/order"));
  // The expected body is the given text wrapped as {"error":"..."}, compared after Utf8ToAnsi
  // against the _cp form of the same literal.
  withText.AnswerError(503, "Обновите МП."_cp);
  EXPECT_EQ(withText.Response.Status, 503);
  EXPECT_EQ(Utf8ToAnsi(withText.Response.Content), "{\"error\":\"Обновите МП.\"}"_cp);

  RequestFrame plain(Get("/api/v1/order"));
  // AnswerNotFound takes no text, so only the status is set and the body stays empty.
  plain.AnswerNotFound();
  EXPECT_EQ(plain.Response.Status, 404);
  EXPECT_EQ(plain.Response.Content, "");
}

namespace {

// The log line's message: the text after the date-time stamp of the file's last line.
std::string LastLogMessage(const std::string& path) {
  // Binary mode keeps a "\r" at the end of each line, so the last line is trimmed by hand before
  // it is compared.
  std::ifstream in(path, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  if (!last.empty() && last.back() == '\r') last.pop_back();
  const std::size_t blank = last.find(' ');  // after the date; the time follows
  // The date and the time each end at a blank, so a line "A B rest" yields "rest"; a line with no
  // blank yields an empty text.
  return blank == std::string::npos ? "" : last.substr(last.find(' ', blank + 1) + 1);
}

}  // namespace

TEST(LogRequest, ShowsOnlyTheRouteAndTheLoginOfALoginRequest) {
  // Each test logs to its own temporary folder. LogFileName is global, so it is cleared at the end
  // to keep later tests from writing into a removed folder.
  const TTempDir dir("requestframe_test");
  LogFileName = dir.Path() + "/mpserver.log";
  struct TCase { const char* name; std::string target, logged; };
  // On the login route, the logged target keeps the decoded path and, first, the login entry cut
  // at anything that looks like a further entry; the rest becomes "***". For
  // "login=a%26password%3D240915" the login decodes to "a&password=240915" and is shown as "a***".
  // The route is recognized in any case, escaped, with a trailing slash or in absolute form.
  const TCase cases[] = {
      {"login route", "/api/v1/login?login=volkova&password=240915", "/api/v1/login?login=volkova&***"},
      {"encoded equals sign", "/api/v1/login?login=volkova&password%3D240915", "/api/v1/login?login=volkova&***"},
      {"blank after the name", "/api/v1/login?login=a&password+=240915", "/api/v1/login?login=a&***"},
      {"blank before the name", "/api/v1/login?login=a&+password=240915", "/api/v1/login?login=a&***"},
      {"NUL in the name", "/api/v1/login?login=a&password%00=240915", "/api/v1/login?login=a&***"},
      {"password run into the login", "/api/v1/login?login=a%26password%3D240915", "/api/v1/login?login=a***"},
      {"all of it encoded", "/api/v1/login?login%3Da%26password%3D240915", "/api/v1/login?login=a***"},
      {"second question mark", "/api/v1/login?x?password=240915", "/api/v1/login?***"},
      {"password in the path", "/api/v1/login;password=240915?login=a", "/api/v1/login***?login=a"},
      {"fragment", "/api/v1/login#password=240915", "/api/v1/login***"},
      {"double encoding", "/api/v1/login?login=a&%2570assword=240915", "/api/v1/login?login=a&***"},
      {"another name", "/api/v1/login?login=a&passwd=240915", "/api/v1/login?login=a&***"},
      {"order of the entries", "/api/v1/Login?password=240915&login=volkova", "/api/v1/Login?login=volkova&***"},
      {"route encoded", "/api/v1/log%69n?login=a&pw=1", "/api/v1/login?login=a&***"},
      {"trailing slash", "/api/v1/login/?login=volkova&password=240915", "/api/v1/login***?login=volkova&***"},
      {"absolute form", "http://127.0.0.1:8080/api/v1/login?login=a&password=240915",
       "http://127.0.0.1:8080/api/v1/login?login=a&***"},
      {"no password", "/api/v1/login?login=a", "/api/v1/login?login=a"},
      {"no query", "/api/v1/login", "/api/v1/login"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame unknown(Get(c.target));
    unknown.LogUnknownRequest();
    EXPECT_EQ(LastLogMessage(LogFileName), "Неизвестный запрос: GET "_cp + c.logged + " HTTP/1.1 127.0.0.1");
  }
  // The login the route read is shown the same way after the request line.
  RequestFrame refused(Get("/api/v1/login?login=a%26password%3D240915&password=1"));
  // Login holds the decoded login, which itself contains a password entry, and it is shown cut the
  // same way, as "a***".
  refused.Login = "a&password=240915";
  refused.AnswerForbidden();
  // A log line for a status answer reads "status - text: request line login (address)", while the
  // unknown-request line ends with the bare address.
  EXPECT_EQ(LastLogMessage(LogFileName),
            "403 - Доступ запрещен: GET /api/v1/login?login=a***&*** HTTP/1.1 a*** (127.0.0.1)"_cp);
  LogFileName.clear();
}

TEST(LogRequest, HidesEveryPasswordOfTheQueryOnOtherRoutes) {
  const TTempDir dir("requestframe_test");
  LogFileName = dir.Path() + "/mpserver.log";
  struct TCase { const char* name; std::string target, logged; };
  // On other routes, only entries whose decoded name is "password" in any case and whose value is
  // not empty get "***". Such a name is written decoded, while every other entry keeps its
  // escapes.
  const TCase cases[] = {
      {"any route", "/api/v1/sku?scancode=1&password=240915", "/api/v1/sku?scancode=1&password=***"},
      {"name in capitals", "/x?PassWord=240915", "/x?PassWord=***"},
      {"name encoded", "/x?pass%77ord=240915&%70assword=1", "/x?password=***&password=***"},
      {"every one of them", "/x?password=1&password=2", "/x?password=***&password=***"},
      // Left as they are:
      {"other names", "/x?passwords=1&xpassword=2&password", "/x?passwords=1&xpassword=2&password"},
      {"empty value", "/x?password=", "/x?password="},
      {"other entries stay encoded", "/x?login=a%20b&password=1", "/x?login=a%20b&password=***"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame unknown(Get(c.target));
    unknown.LogUnknownRequest();
    EXPECT_EQ(LastLogMessage(LogFileName), "Неизвестный запрос: GET "_cp + c.logged + " HTTP/1.1 127.0.0.1");
    RequestFrame refused(Get(c.target));
    // AnswerBadRequest logs an empty login, hence the two blanks before the bracketed address.
    refused.AnswerBadRequest();
    EXPECT_EQ(LastLogMessage(LogFileName), "400 - Неправильный запрос: GET "_cp + c.logged + " HTTP/1.1  (127.0.0.1)");
  }
  LogFileName.clear();
}

// Raw bytes in the target: UTF-8 becomes code page 1251, the rest shows as escapes.
TEST(LogRequest, ShowsTheRequestLineInCodePage1251) {
  const TTempDir dir("requestframe_test");
  LogFileName = dir.Path() + "/mpserver.log";
  // The expected line shows that the valid UTF-8 letter is converted, that the lone byte and the
  // control byte are written as \x escapes, that "%1B" is left undecoded, and that the last
  // character becomes "?".
  RequestFrame frame(Get("/api/v1/sku?scancode=\xD0\x98\x98\x1B[2J%1B\xE6\x97\xA5"));
  frame.AnswerNotFound();
  EXPECT_EQ(LastLogMessage(LogFileName),
            "404 - Объект не найден: GET /api/v1/sku?scancode=И\\x98\\x1B[2J%1B? HTTP/1.1  (127.0.0.1)"_cp);
  LogFileName.clear();
}
