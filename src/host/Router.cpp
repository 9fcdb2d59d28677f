#include "host/Router.h"

#include <string>
#include <string_view>

#include "api/RequestFrame.h"
#include "api/uHTTPUser.h"
#include "catalogue/uHTTPOrders.h"
#include "catalogue/uHTTPSku.h"
#include "discounts/uHTTPDiscount.h"
#include "platform/CodePage1251.h"
#include "support/uJsonValue.h"

std::mutex RequestCountLock;

namespace {

int RequestCount = 0;     // guarded by RequestCountLock
int MaxRequestCount = 0;  // guarded by RequestCountLock

constexpr std::string_view MinClientVersion = "2.57";

// Counts a request in for as long as it lives.
class TRequestCountGuard {
 public:
  TRequestCountGuard() { EnterRequest(); }
  ~TRequestCountGuard() { LeaveRequest(); }
  TRequestCountGuard(const TRequestCountGuard&) = delete;
  TRequestCountGuard& operator=(const TRequestCountGuard&) = delete;
};

// The authentication a route needs: none, a valid token (0), or a valid token whose
// "User-Type" agrees with the account's rights (1).
enum class TLevel { None, Token, TokenAndRights };

struct TRoute {
  std::string_view method;
  std::string_view route;
  TLevel level;
  void (*handler)(RequestFrame&);
};

// Tried in this order; the first route of the request's method that matches is served.
const TRoute Routes[] = {
    {"GET", "login", TLevel::None, HandleLogin},
    {"GET", "logout", TLevel::Token, AnswerLogout},
    {"GET", "orders", TLevel::Token, HandleOrders},
    {"GET", "order", TLevel::Token, HandleOrder},
    {"GET", "sku", TLevel::Token, HandleSku},
    {"GET", "order/sku", TLevel::Token, HandleOrderSku},
    {"GET", "sku/photo", TLevel::None, HandleSkuPhoto},
    {"GET", "buyer/card", TLevel::Token, HandleBuyerCard},
    {"GET", "buyer/discount", TLevel::Token, HandleBuyerDiscount},
    {"GET", "buyer/phone", TLevel::Token, HandleBuyerPhone},
    {"GET", "buyers", TLevel::Token, HandleBuyers},
    {"GET", "discount/info", TLevel::Token, HandleDiscountInfo},
    {"POST", "order/unlock", TLevel::Token, HandleUnlockOrder},
    {"POST", "order/delete", TLevel::TokenAndRights, HandleDeleteOrder},
    {"POST", "order", TLevel::TokenAndRights, HandleSaveOrder},
};

}  // namespace

void EnterRequest() {
  std::lock_guard<std::mutex> guard(RequestCountLock);
  if (++RequestCount > MaxRequestCount) MaxRequestCount = RequestCount;
}

void LeaveRequest() {
  std::lock_guard<std::mutex> guard(RequestCountLock);
  if (--RequestCount < 0) RequestCount = 0;
}

int CurrentRequestCount() {
  std::lock_guard<std::mutex> guard(RequestCountLock);
  return RequestCount;
}

int CurrentMaxRequestCount() {
  std::lock_guard<std::mutex> guard(RequestCountLock);
  return MaxRequestCount;
}

void ServeRequest(RequestFrame& frame) {
  TRequestCountGuard counted;
  frame.Response.ContentType = "application/json; charset=UTF-8";

  if (!frame.RouteIs("sku/photo")) {
    // A request without these headers is not from the application: logged as unknown and
    // refused with an empty body, never answered as a success.
    if (!frame.RouteIs("login") && frame.Request.Header("Authentication").empty()) {
      frame.LogUnknownRequest();
      frame.Response.Status = 401;
      return;
    }
    std::string version = frame.Request.Header("Version");
    if (version.empty()) {
      frame.LogUnknownRequest();
      frame.Response.Status = 400;
      return;
    }
    // Byte-wise: "2.6" and "3" pass, "2.100" and "10.0" do not.
    if (version < MinClientVersion) {
      frame.Answer->Add(
          u"error",
          "Для сервера версии 2.25 требуется МП версии 2.57 или старше. Обновите МП."_cp);
      frame.Response.Content = TJsonCodec::Generate(frame.Answer.get());
      frame.LogRequest("503 - Старая версия:"_cp);
      frame.Response.Status = 503;
      return;
    }
  }

  frame.Response.Status = 501;
  for (const TRoute& route : Routes) {
    if (route.method != frame.Request.Command || !frame.RouteIs(route.route)) continue;
    if (route.level != TLevel::None &&
        !Authenticate(frame, route.level == TLevel::TokenAndRights ? 1 : 0))
      return;
    route.handler(frame);
    return;
  }
}
