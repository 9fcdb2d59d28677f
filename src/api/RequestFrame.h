#pragma once
// api/RequestFrame.h: one HTTP request as the handlers see it, the answer they build,
// and the operations every handler shares (parameters, answers, error answers, log lines).
//
// Independent of any HTTP library: the server class fills THttpRequest from the wire and
// sends THttpResponse back. A RequestFrame belongs to one request on one thread and is
// never shared.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TJsonObject;

// The request as received. Texts are the bytes as sent (after percent-decoding where
// said); they are not converted between code pages.
struct THttpRequest {
  std::string Command;         // the method in upper case: "GET", "POST", "HEAD"
  std::string Document;        // the path without the query, percent-decoded
  std::string RawRequestLine;  // method, blank, raw target, blank, "HTTP/1.x"
  std::string RemoteAddress;   // the client's IPv4 address as text
  std::vector<std::pair<std::string, std::string>> Headers;  // name, value as received
  std::vector<std::string> Params;  // "name=value" entries in URL order (see BuildParams)
  std::string UnparsedParams;       // the body, then "&" and the query when both exist
  std::size_t BodySize = 0;         // how much of UnparsedParams is the body

  // The value of the first header of that name, compared without regard to case; empty
  // when there is none.
  std::string Header(std::string_view name) const;
  // The body alone: the start of UnparsedParams.
  std::string_view Body() const { return std::string_view(UnparsedParams).substr(0, BodySize); }
};

struct THttpResponse {
  int Status = 200;
  std::string ContentType;
  std::string Content;  // the body bytes; empty gives an empty body
  std::vector<std::pair<std::string, std::string>> Headers;  // further header fields
};

// Fills Params, UnparsedParams and Body from the raw query (the part of the target after "?",
// still percent-encoded), the body and the content type.
void BuildParams(THttpRequest& request, std::string_view rawQuery, std::string_view body,
                 std::string_view contentType);

// The request as the handlers see it, built from what the server read: the method and the
// target exactly as sent, the protocol version as 10 * major + minor, the header fields in
// the order received, the body and the client's address.
THttpRequest BuildRequest(std::string_view method, std::string_view target, unsigned version,
                          std::vector<std::pair<std::string, std::string>> headers,
                          std::string_view body, std::string remoteAddress);

// Percent-decodes text; with plusIsBlank "+" also becomes a blank. A "%" that does not
// start two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsBlank);

class RequestFrame {
 public:
  explicit RequestFrame(THttpRequest request);
  ~RequestFrame();
  RequestFrame(const RequestFrame&) = delete;
  RequestFrame& operator=(const RequestFrame&) = delete;

  const THttpRequest Request;
  THttpResponse Response;
  std::unique_ptr<TJsonObject> Answer;  // created empty; a handler may replace it
  std::string Login;                    // set by the login route or by authentication
  std::string Password;                 // the password given to the login route

  // True when the document is "/api/v1/" + route exactly.
  bool RouteIs(std::string_view route) const;

  // The rest of item after name + "=" when item begins with it; nothing otherwise.
  static std::optional<std::string> ParamValue(const std::string& item, std::string_view name);

  // The values of the parameters names, in that order, when the parameter list holds
  // exactly those parameters in that order (any value may be empty); nothing otherwise.
  //   auto params = frame.ReadParams({"filename", "scancode"});
  //   if (!params) { frame.AnswerBadRequest(); return; }
  //   auto [filename, scancode] = *params;
  template <std::size_t N>
  std::optional<std::array<std::string, N>> ReadParams(
      const std::string_view (&names)[N]) const {
    std::array<std::string, N> values;
    if (!ReadParamValues(names, values)) return std::nullopt;
    return values;
  }

  void SendText(std::string text);  // content := text, status 200
  void SendAnswer();                // SendText of the generated Answer

  // Logs prefix, blank, raw request line, blank, Login, " (", remote address, ")".
  // In the logged request line the value of every "password" entry of the query (its name
  // percent-decoded and compared without regard to case) is "***", on every route.
  void LogRequest(const std::string& prefix);
  // Logs "Неизвестный запрос: ", the raw request line (passwords hidden as above), a
  // blank and the remote address.
  void LogUnknownRequest();

  // Every error answer: sets status (400, 401, 403, 404, 500 when the discount orders
  // cannot be reached, or 503 for a client older than the server allows) and logs the
  // request after that status's prefix ("403 - Доступ запрещен:", ...). With a text (code
  // page 1251) the body is the answer with "error": text added; without one the body is
  // left as it is.
  void AnswerError(int status, const std::string& text = {});
  void AnswerBadRequest();    // AnswerError(400)
  void AnswerUnauthorized();  // AnswerError(401)
  void AnswerForbidden();     // AnswerError(403)
  void AnswerNotFound();      // AnswerError(404)

 private:
  bool ReadParamValues(std::span<const std::string_view> names,
                       std::span<std::string> values) const;
};
