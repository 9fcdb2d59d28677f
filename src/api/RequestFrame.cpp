#include "api/RequestFrame.h"

#include <algorithm>
#include <cctype>

#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "support/uJsonValue.h"

namespace {

// The media type of a Content-Type value: the text before any ";", without blanks around.
std::string_view MediaType(std::string_view contentType) {
  contentType = contentType.substr(0, contentType.find(';'));
  while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t'))
    contentType.remove_prefix(1);
  while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t'))
    contentType.remove_suffix(1);
  return contentType;
}

constexpr std::string_view MaskedValue = "***";

// A value that a client sent as a login, as the log may show it: up to the first
// character that no login holds (anything but letters, digits, ".", "_", "-", "@"), the
// rest as "***". So a password run into the login ("a%26password%3D1") stays hidden.
std::string ShownLogin(std::string_view login) {
  const auto end = std::find_if(login.begin(), login.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return !(b >= 0x80 || std::isalnum(b) || c == '.' || c == '_' || c == '-' || c == '@');
  });
  std::string shown(login.begin(), end);
  if (end != login.end()) shown += MaskedValue;
  return shown;
}

// True for an entry of the query whose name, percent-decoded, is "password" in any case.
bool IsPasswordEntry(std::string_view decodedEntry) {
  const std::size_t equals = decodedEntry.find('=');
  return equals != std::string_view::npos && equals + 1 < decodedEntry.size() &&
         SameTextAscii(decodedEntry.substr(0, equals), "password");
}

// Where a path, percent-decoded, holds "login" in any case: its end; npos when it holds
// none. Such a request counts as one to the login route, whatever else it spells.
std::size_t LoginRouteEnd(std::string_view decodedPath) {
  constexpr std::string_view Route = "login";
  for (std::size_t i = 0; i + Route.size() <= decodedPath.size(); ++i)
    if (SameTextAscii(decodedPath.substr(i, Route.size()), Route)) return i + Route.size();
  return std::string_view::npos;
}

// The target of a request to the login route as the log shows it: the decoded path up to
// its first "login" (anything after it, such as ";password=...", as "***"), and of the
// query only its first "login" entry (its value as ShownLogin gives it), everything else
// as one "***". So no spelling of the route or the query ("password+=", "passwd=",
// "?x?password=", a fragment, double encoding, ...) lets a password through.
std::string LoggedLoginTarget(const std::string& decodedPath, std::size_t routeEnd,
                              std::optional<std::string_view> query) {
  std::string shown = decodedPath.substr(0, routeEnd);
  if (routeEnd < decodedPath.size()) shown += MaskedValue;
  if (!query) return shown;
  shown += '?';
  bool loginShown = false, othersHidden = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(query->find('&', start), query->size());
    const std::string entry = PercentDecode(query->substr(start, end - start), true);
    if (!loginShown && entry.starts_with("login=")) {
      loginShown = true;
      shown += "login=" + ShownLogin(std::string_view(entry).substr(6));
    } else {
      othersHidden = true;
    }
    if (end == query->size()) break;
    start = end + 1;
  }
  if (othersHidden) shown += loginShown ? "&***" : "***";
  return shown;
}

// The request line as the log shows it, in code page 1251 (see ShownText). On the login
// route see LoggedLoginTarget. On every other route every query entry whose name,
// percent-decoded, is "password" in any case shows "***" in place of its value; a name
// whose "=" was sent encoded ("password%3D240915") counts too, as the entry is read that
// way. Everything else stays as received.
std::string LoggedRequestLine(const THttpRequest& request) {
  const std::string& line = request.RawRequestLine;
  // The line is built as method, blank, target, blank, version; the target holds no blank.
  const std::size_t targetStart = line.find(' ') + 1;
  const std::size_t targetEnd = line.rfind(' ');
  if (targetStart == 0 || targetEnd < targetStart) return ShownText(line);
  const std::string_view target(line.data() + targetStart, targetEnd - targetStart);
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  std::string shownTarget;
  const std::string decodedPath = PercentDecode(path, false);
  if (const std::size_t routeEnd = LoginRouteEnd(decodedPath); routeEnd != std::string_view::npos) {
    shownTarget = LoggedLoginTarget(decodedPath, routeEnd,
                                    question == std::string_view::npos
                                        ? std::nullopt
                                        : std::optional<std::string_view>(query));
  } else {
    shownTarget.assign(path);
    if (question != std::string_view::npos) shownTarget += '?';
    for (std::size_t start = 0; question != std::string_view::npos;) {
      const std::size_t end = std::min(query.find('&', start), query.size());
      const std::string_view entry = query.substr(start, end - start);
      const std::string decoded = PercentDecode(entry, true);
      if (IsPasswordEntry(decoded))
        shownTarget.append(decoded, 0, decoded.find('=') + 1).append(MaskedValue);
      else
        shownTarget.append(entry);
      if (end == query.size()) break;
      shownTarget += '&';
      start = end + 1;
    }
  }
  return ShownText(std::string(line, 0, targetStart) + shownTarget + std::string(line, targetEnd));
}

// What the log line of an error answer begins with.
std::string ErrorLogPrefix(int status) {
  switch (status) {
    case 400: return "400 - Неправильный запрос:"_cp;
    case 401: return "401 - Нет авторизации:"_cp;
    case 403: return "403 - Доступ запрещен:"_cp;
    case 404: return "404 - Объект не найден:"_cp;
    case 500: return "500 - БД:"_cp;
    case 503: return "503 - Старая версия:"_cp;
  }
  return std::to_string(status);
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      result += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      result += ' ';
    } else {
      result += c;
    }
  }
  return result;
}

std::string THttpRequest::Header(std::string_view name) const {
  for (const auto& [headerName, value] : Headers) {
    if (SameTextAscii(headerName, name)) return value;
  }
  return {};
}

void BuildParams(THttpRequest& request, std::string_view rawQuery, std::string_view body,
                 std::string_view contentType) {
  request.BodySize = body.size();
  request.UnparsedParams.assign(body);
  if (!body.empty() && !rawQuery.empty()) request.UnparsedParams += '&';
  request.UnparsedParams += rawQuery;

  std::string_view toSplit = rawQuery;
  if (SameTextAscii(MediaType(contentType), "application/x-www-form-urlencoded"))
    toSplit = request.UnparsedParams;
  request.Params.clear();
  if (toSplit.empty()) return;
  std::size_t start = 0;
  while (true) {
    std::size_t end = toSplit.find('&', start);
    request.Params.push_back(PercentDecode(toSplit.substr(start, end - start), true));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

THttpRequest BuildRequest(std::string_view method, std::string_view target, unsigned version,
                          std::vector<std::pair<std::string, std::string>> headers,
                          std::string_view body, std::string remoteAddress) {
  THttpRequest request;
  request.Command.assign(method);
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  request.Document = PercentDecode(path, false);

  request.RawRequestLine.reserve(method.size() + target.size() + 10);
  request.RawRequestLine.append(method).append(" ").append(target).append(" HTTP/");
  request.RawRequestLine += static_cast<char>('0' + version / 10 % 10);
  request.RawRequestLine += '.';
  request.RawRequestLine += static_cast<char>('0' + version % 10);

  request.RemoteAddress = std::move(remoteAddress);
  request.Headers = std::move(headers);
  BuildParams(request, query, body, request.Header("Content-Type"));
  return request;
}

RequestFrame::RequestFrame(THttpRequest request)
    : Request(std::move(request)), Answer(std::make_unique<TJsonObject>()) {}

RequestFrame::~RequestFrame() = default;

bool RequestFrame::RouteIs(std::string_view route) const {
  constexpr std::string_view Prefix = "/api/v1/";
  const std::string& document = Request.Document;
  return document.size() == Prefix.size() + route.size() && document.starts_with(Prefix) &&
         document.ends_with(route);
}

std::optional<std::string> RequestFrame::ParamValue(const std::string& item,
                                                   std::string_view name) {
  if (item.size() <= name.size() || !item.starts_with(name) || item[name.size()] != '=')
    return std::nullopt;
  return item.substr(name.size() + 1);
}

bool RequestFrame::ReadParamValues(std::span<const std::string_view> names,
                                   std::span<std::string> values) const {
  const std::vector<std::string>& params = Request.Params;
  if (params.size() != names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::string> value = ParamValue(params[i], names[i]);
    if (!value) return false;
    values[i] = std::move(*value);
  }
  return true;
}

void RequestFrame::SendText(std::string text) {
  Response.Content = std::move(text);
  Response.Status = 200;
}

void RequestFrame::SendAnswer() { SendText(TJsonCodec::Generate(Answer.get())); }

void RequestFrame::LogRequest(const std::string& prefix) {
  std::string line = LoggedRequestLine(Request);
  if (!prefix.empty()) line = prefix + " " + line;
  // The login is the one the client gave on the login route (code page 1251 by then).
  WriteLog(line + " " + ShownText(AnsiToUtf8(ShownLogin(Login))) + " (" +
           ShownText(Request.RemoteAddress) + ")");
}

void RequestFrame::LogUnknownRequest() {
  WriteLog("Неизвестный запрос: "_cp + LoggedRequestLine(Request) + " " +
           ShownText(Request.RemoteAddress));
}

void RequestFrame::AnswerError(int status, const std::string& text) {
  if (!text.empty()) {
    Answer->Add(u"error", text);
    Response.Content = TJsonCodec::Generate(Answer.get());
  }
  LogRequest(ErrorLogPrefix(status));
  Response.Status = status;
}

void RequestFrame::AnswerBadRequest() { AnswerError(400); }

void RequestFrame::AnswerUnauthorized() { AnswerError(401); }

void RequestFrame::AnswerForbidden() { AnswerError(403); }

void RequestFrame::AnswerNotFound() { AnswerError(404); }
