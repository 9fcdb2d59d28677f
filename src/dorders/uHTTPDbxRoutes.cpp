// The discount-order routes: the list, and the reads and marks that go through the
// executor.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/RequestFrame.h"
#include "api/uHTTPUser.h"
#include "dorders/uHTTPDbx.h"
#include "support/uJsonValue.h"

namespace {

// The values of the parameters "order" and "position", in that order and both given;
// nothing (the request answered 400) otherwise.
std::optional<std::array<std::string, 2>> ReadPositionParams(RequestFrame& frame) {
  auto params = frame.ReadParams({"order", "position"});
  if (!params || (*params)[0].empty() || (*params)[1].empty()) {
    frame.AnswerBadRequest();
    return std::nullopt;
  }
  return params;
}

// Posts the request to the executor and answers with what comes back.
void Execute(RequestFrame& frame, const TJsonObject& request) {
  const std::string id = NewRequestId();
  PostRequest(id, TJsonCodec::Generate(&request));
  WaitForAnswer(id, frame);
}

void HandleMark(RequestFrame& frame, std::string_view kind) {
  try {
    const auto params = ReadPositionParams(frame);
    if (!params) return;
    const auto& [order, position] = *params;
    const std::optional<TUser> user = FindUser(frame.Login);
    if (!user) {
      frame.AnswerForbidden();
      return;
    }
    TJsonObject request;
    request.Add(u"request", kind);
    request.Add(u"order", order);
    request.Add(u"position", position);
    request.Add(u"user_code", user->Id);
    request.Add(u"is_admin", IsAdmin(frame.Login) ? "1" : "0");
    Execute(frame, request);
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

}  // namespace

void HandleDiscountOrders(RequestFrame& frame) {
  std::string text = DiscountOrdersText();
  if (text.empty())
    AnswerNoDatabase(frame);
  else
    frame.SendText(std::move(text));
}

void HandleDiscountOrderPosition(RequestFrame& frame) {
  try {
    const auto params = ReadPositionParams(frame);
    if (!params) return;
    const auto& [order, position] = *params;
    TJsonObject request;
    request.Add(u"request", "read_dorder_position");
    request.Add(u"order", order);
    request.Add(u"position", position);
    Execute(frame, request);
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

void HandlePositionFound(RequestFrame& frame) { HandleMark(frame, "write_dorder_position_found"); }

void HandlePositionChecked(RequestFrame& frame) {
  HandleMark(frame, "write_dorder_position_checked");
}

void HandlePositionNotFound(RequestFrame& frame) {
  HandleMark(frame, "write_dorder_position_noy_found");
}

void HandlePositionNotChecked(RequestFrame& frame) {
  HandleMark(frame, "write_dorder_position_not_checked");
}

void HandleDiscountOrderPositions(RequestFrame& frame) {
  try {
    const std::unique_ptr<TJsonBase> body = TJsonCodec::Parse(frame.Request.Body());
    if (!body) {
      frame.AnswerBadRequest();
      return;
    }
    const std::optional<TUser> user = FindUser(frame.Login);
    if (!user) {
      frame.AnswerForbidden();
      return;
    }
    TJsonObject request;
    request.Add(u"request", "write_dorder_positions");
    // Only the list is taken from the body; a body without one fails in the executor.
    const TJsonBase* positions = body->Kind() == jsObject
                                     ? static_cast<const TJsonObject&>(*body).Find(u"positions")
                                     : nullptr;
    if (positions != nullptr)
      request.Add(u"positions", TJsonCodec::Parse(TJsonCodec::Generate(positions)));
    request.Add(u"user_code", user->Id);
    Execute(frame, request);
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}
