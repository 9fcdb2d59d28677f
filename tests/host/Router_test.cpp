/*
 * Tests the checks ServeRequest makes before routing: the Version header, the required headers,
 * and exact route matching. Each case builds a request with BuildRequest, serves it in-process
 * through a RequestFrame without any socket, and reads the frame's Response afterwards.
 */
#include "host/Router.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/DemoUsers.h"
#include "api/RequestFrame.h"
#include "platform/CodePage1251.h"

namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// These headers get past the header checks, but "00" is a token no one is logged in with, so
// logout answers 403.
const THeaders ValidHeaders = {{"Authentication", "LLH-Axout 00"}, {"Version", "2.57"}};

THttpResponse Serve(const std::string& method, const std::string& target,
                    const THeaders& headers) {
  RequestFrame frame(BuildRequest(method, target, 11, headers, "", "127.0.0.1"));
  ServeRequest(frame);
  return frame.Response;
}

}  // namespace

// The versions are compared as byte strings, not as numbers: "2.6" passes because '6' > '5',
// "2.100" fails because '1' < '5', "2.570" passes because it extends an equal prefix, and " 3"
// fails because a blank sorts below '2'.
TEST(ServeRequest, VersionIsComparedByteWise) {
  const std::string oldVersion =
      "{\"error\":\"Для сервера версии 2.25 требуется МП версии 2.57 или старше. "
      "Обновите МП.\"}"_cp;
  const struct {
    const char* version;
    bool passes;
  } cases[] = {
      {"2.57", true}, {"2.6", true},    {"3", true},     {"2.570", true}, {"2.57a", true},
      {"2.5", false}, {"2.100", false}, {"10.0", false}, {"2.56", false}, {" 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    THttpResponse response = Serve(
        "GET", "/api/v1/nothing", {{"Authentication", "LLH-Axout 00"}, {"Version", c.version}});
    if (c.passes) {
      EXPECT_EQ(response.Status, 501);  // past the gate, no such route
      EXPECT_EQ(response.Content, "");
    } else {
      EXPECT_EQ(response.Status, 503);
      // The expected text is a _cp literal, so the UTF-8 answer is converted before the two are
      // compared.
      EXPECT_EQ(Utf8ToAnsi(response.Content), oldVersion);
    }
    // Both answers, passing and refused, carry the same JSON content type.
    EXPECT_EQ(response.ContentType, "application/json; charset=UTF-8");
  }
}

TEST(ServeRequest, MissingHeadersAreRefusedWithAnEmptyAnswer) {
  const struct {
    const char* name;
    const char* target;
    THeaders headers;
    int status;
  } cases[] = {
      {"no Authentication", "/api/v1/logout", {{"Version", "2.57"}}, 401},
      {"empty Authentication", "/api/v1/logout", {{"Authentication", ""}, {"Version", "2.57"}},
       401},
      {"no Version", "/api/v1/logout", {{"Authentication", "LLH-Axout 00"}}, 400},
      {"empty Version", "/api/v1/logout", {{"Authentication", "LLH-Axout 00"}, {"Version", ""}},
       400},
      {"login without Version", "/api/v1/login?login=admin&password=vesna", {}, 400},
      {"login needs no Authentication", "/api/v1/login?password=x", {{"Version", "2.57"}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THttpResponse response = Serve("GET", c.target, c.headers);
    EXPECT_EQ(response.Status, c.status);
    EXPECT_EQ(response.Content, "");
  }
  // The photo route skips every header check: its handler answers, whatever it says.
  EXPECT_NE(Serve("GET", "/api/v1/sku/photo", {}).Status, 200);
}

TEST(ServeRequest, OnlyExactRoutesOfTheRightMethodMatch) {
  LoadUsers(DemoUsers());
  const struct {
    const char* name;
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"logout with an unknown token", "GET", "/api/v1/logout", 403},
      {"trailing slash", "GET", "/api/v1/logout/", 501},
      {"capital letter", "GET", "/api/v1/Logout", 501},
      {"other prefix", "GET", "/api/v2/logout", 501},
      {"no prefix", "GET", "/logout", 501},
      {"POST to a GET route", "POST", "/api/v1/logout", 501},
      {"HEAD", "HEAD", "/api/v1/logout", 501},
      {"escaped route still matches", "GET", "/api/v1/log%6Fut", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THttpResponse response = Serve(c.method, c.target, ValidHeaders);
    EXPECT_EQ(response.Status, c.status);
    EXPECT_EQ(response.Content, "");
  }
  // Once every request has been answered, the in-flight count is back to zero, while the recorded
  // maximum shows that requests were counted while they were served.
  EXPECT_EQ(CurrentRequestCount(), 0);
  EXPECT_GE(CurrentMaxRequestCount(), 1);
}
