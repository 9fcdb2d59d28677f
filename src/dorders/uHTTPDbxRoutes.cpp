// The discount-order routes: the list, and the reads and marks that go through the
// executor.

#include "dorders/uHTTPDbxRoutes.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/RequestFrame.h"
#include "api/uHTTPUser.h"
#include "dorders/uHTTPDbx.h"
#include "dorders/uHTTPDbxOrders.h"
#include "support/uJsonValue.h"

namespace {

// The values of the parameters "order" and "position", in that order and both given, and
// for a mark both ids; nothing (the request answered 400) otherwise.
std::optional<std::array<std::string, 2>> ReadPositionParams(RequestFrame& frame, bool ids) {
  // The two values come back in the order the names are given; no list at all (for example, a
  // different set of parameters) or an empty value such as "order=" answers 400.
  auto params = frame.ReadParams({"order", "position"});
  if (!params || (*params)[0].empty() || (*params)[1].empty() ||
      (ids && (!PositionIdOfText((*params)[0]) || !PositionIdOfText((*params)[1])))) {
    frame.AnswerBadRequest();
    return std::nullopt;
  }
  return params;
}

// The caller's account; nothing (the request answered 403) when there is none.
std::optional<TUser> Caller(RequestFrame& frame) {
  // A login without an account answers 403 here, so callers only need to return when nothing comes
  // back.
  std::optional<TUser> user = FindUser(frame.Login);
  if (!user) frame.AnswerForbidden();
  return user;
}

std::unique_ptr<TJsonObject> NewRequest(std::string_view kind) {
  auto request = std::make_unique<TJsonObject>();
  // The executor's runner picks its action by matching this "request" member against its table of
  // kinds.
  request->Add(u"request", kind);
  return request;
}

void HandleMark(RequestFrame& frame, std::string_view kind) {
  // Any std::exception thrown while reading the parameters, building the request or posting it
  // becomes a 404.
  try {
    const auto params = ReadPositionParams(frame, true);
    if (!params) return;
    const std::optional<TUser> caller = Caller(frame);
    if (!caller) return;
    std::unique_ptr<TJsonObject> request = NewRequest(kind);
    request->Add(u"order", (*params)[0]);
    request->Add(u"position", (*params)[1]);
    request->Add(u"user_code", caller->Id);
    // A UserType of 4 sends "1", which lets an unmark clear a mark that another user set; every
    // other type sends "0".
    request->Add(u"is_admin", caller->UserType == 4 ? "1" : "0");
    // Answers 200, 500, 404 or 503, depending on the executor's answer or a refused post.
    ExecuteRequest(frame, std::move(request));
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

}  // namespace

void HandleDiscountOrders(RequestFrame& frame) {
  std::string text = DiscountOrdersText();
  // The text is empty only while there is no document, which is answered as a missing database
  // (500).
  if (text.empty())
    AnswerNoDatabase(frame);
  else
    frame.SendText(std::move(text));
}

void HandleDiscountOrderPosition(RequestFrame& frame) {
  try {
    // Reads skip the id check, so their texts are compared as given: order "07" does not match
    // address "7" and answers {"error":"finished"}.
    const auto params = ReadPositionParams(frame, false);
    if (!params) return;
    std::unique_ptr<TJsonObject> request = NewRequest("read_dorder_position");
    request->Add(u"order", (*params)[0]);
    request->Add(u"position", (*params)[1]);
    ExecuteRequest(frame, std::move(request));
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

void HandlePositionFound(RequestFrame& frame) { HandleMark(frame, "write_dorder_position_found"); }

void HandlePositionChecked(RequestFrame& frame) {
  HandleMark(frame, "write_dorder_position_checked");
}

void HandlePositionNotFound(RequestFrame& frame) {
  // The kind must match the runner's table exactly, including its "noy" spelling, or the answer is
  // 404 "False".
  HandleMark(frame, "write_dorder_position_noy_found");
}

void HandlePositionNotChecked(RequestFrame& frame) {
  HandleMark(frame, "write_dorder_position_not_checked");
}

void HandleDiscountOrderPositions(RequestFrame& frame) {
  try {
    // Only the list is taken from the body, moved into the request as it was parsed.
    const std::unique_ptr<TJsonBase> body = TJsonCodec::Parse(frame.Request.Body());
    std::unique_ptr<TJsonBase> positions;
    if (body && body->Kind() == jsObject)
      positions = static_cast<TJsonObject&>(*body).Extract(u"positions");
    // The body is checked before the account is looked up, so a bad body answers 400 even for a
    // caller without an account.
    if (!positions || !IsPositionList(*positions)) {
      frame.AnswerBadRequest();
      return;
    }
    const std::optional<TUser> caller = Caller(frame);
    if (!caller) return;
    std::unique_ptr<TJsonObject> request = NewRequest("write_dorder_positions");
    request->Add(u"positions", std::move(positions));
    request->Add(u"user_code", caller->Id);
    ExecuteRequest(frame, std::move(request));
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}
