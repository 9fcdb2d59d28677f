#include "host/Router.h"

#include <string>
#include <string_view>

#include "api/RequestFrame.h"
#include "api/uHTTPUser.h"
#include "catalogue/uHTTPOrders.h"
#include "catalogue/uHTTPSku.h"
#include "discounts/uHTTPDiscount.h"
#include "dorders/uHTTPDbxRoutes.h"
#include "platform/CodePage1251.h"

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

struct TRoute {
  std::string_view method;
  std::string_view route;
  TAuthLevel level;
  void (*handler)(RequestFrame&);
};

// Tried in this order; the first route of the request's method that matches is served.
const TRoute Routes[] = {
    {"GET", "login", TAuthLevel::None, HandleLogin},
    {"GET", "logout", TAuthLevel::Token, AnswerLogout},
    {"GET", "orders", TAuthLevel::Token, HandleOrders},
    {"GET", "order", TAuthLevel::Token, HandleOrder},
    {"GET", "sku", TAuthLevel::Token, HandleSku},
    {"GET", "order/sku", TAuthLevel::Token, HandleOrderSku},
    {"GET", "sku/photo", TAuthLevel::None, HandleSkuPhoto},
    {"GET", "buyer/card", TAuthLevel::Token, HandleBuyerCard},
    {"GET", "buyer/discount", TAuthLevel::Token, HandleBuyerDiscount},
    {"GET", "buyer/phone", TAuthLevel::Token, HandleBuyerPhone},
    {"GET", "buyers", TAuthLevel::Token, HandleBuyers},
    {"GET", "discount/info", TAuthLevel::Token, HandleDiscountInfo},
    {"GET", "discount/orders", TAuthLevel::Token, HandleDiscountOrders},
    {"GET", "discount/order/position", TAuthLevel::Token, HandleDiscountOrderPosition},
    {"POST", "order/unlock", TAuthLevel::Token, HandleUnlockOrder},
    {"POST", "order/delete", TAuthLevel::TokenAndRights, HandleDeleteOrder},
    {"POST", "order", TAuthLevel::TokenAndRights, HandleSaveOrder},
    {"POST", "discount/order/position/found", TAuthLevel::Token, HandlePositionFound},
    {"POST", "discount/order/position/checked", TAuthLevel::Token, HandlePositionChecked},
    {"POST", "discount/order/position/not-found", TAuthLevel::Token, HandlePositionNotFound},
    {"POST", "discount/order/position/not-checked", TAuthLevel::Token, HandlePositionNotChecked},
    {"POST", "discount/order/positions", TAuthLevel::Token, HandleDiscountOrderPositions},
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

namespace {

// The route that serves the request once its headers, version, route and caller have
// passed; nullptr when the request is refused, its answer and log line then made.
const TRoute* PassRequest(RequestFrame& frame) {
  frame.Response.ContentType = "application/json; charset=UTF-8";

  if (!frame.RouteIs("sku/photo")) {
    // A request without these headers is not from the application: logged as unknown and
    // refused with an empty body, never answered as a success.
    if (!frame.RouteIs("login") && frame.Request.Header("Authentication").empty()) {
      frame.LogUnknownRequest();
      frame.Response.Status = 401;
      return nullptr;
    }
    std::string version = frame.Request.Header("Version");
    if (version.empty()) {
      frame.LogUnknownRequest();
      frame.Response.Status = 400;
      return nullptr;
    }
    // Byte-wise: "2.6" and "3" pass, "2.100" and "10.0" do not.
    if (version < MinClientVersion) {
      frame.AnswerError(
          503, "Для сервера версии 2.25 требуется МП версии 2.57 или старше. Обновите МП."_cp);
      return nullptr;
    }
  }

  frame.Response.Status = 501;
  for (const TRoute& route : Routes) {
    if (route.method != frame.Request.Command || !frame.RouteIs(route.route)) continue;
    return Authenticate(frame, route.level) ? &route : nullptr;
  }
  return nullptr;
}

}  // namespace

void ServeRequest(RequestFrame& frame) {
  TRequestCountGuard counted;
  if (const TRoute* route = PassRequest(frame)) route->handler(frame);
}

bool AdmitRequest(RequestFrame& frame) {
  TRequestCountGuard counted;
  return PassRequest(frame) != nullptr;
}
