// The order routes: their parameter rules, answers and log lines. The shared state and
// its lock stay behind the operations of uHTTPOrders.cpp.

#include <exception>
#include <string>

#include "api/RequestFrame.h"
#include "catalogue/uHTTPOrders.h"
#include "platform/CodePage1251.h"
#include "support/ServerLog.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

void HandleOrders(RequestFrame& frame) {
  frame.Answer->Add(u"orders", OrdersToJSON());
  frame.SendAnswer();
}

void HandleOrder(RequestFrame& frame) {
  std::vector<std::string> values;
  if (!frame.ReadParams({"filename"}, values) || values[0].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  std::unique_ptr<TJsonObject> order = GetOrder(frame.Login, values[0], true);
  if (order == nullptr) {
    frame.AnswerNotFound();
    return;
  }
  frame.Answer->Add(u"order", std::move(order));
  frame.SendAnswer();
}

void HandleSaveOrder(RequestFrame& frame) {
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(frame.Request.UnparsedParams);
  if (parsed == nullptr || parsed->Kind() != jsObject) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& body = static_cast<const TJsonObject&>(*parsed);
  try {
    const std::string filename = SaveBodyFileName(body);
    // The check, the save and the answer are one step: nobody captures or deletes the
    // order in between.
    const auto hold = HoldOrders();
    if (!filename.empty()) {
      const TLockCheck check = CheckOrderLock(frame.Login, filename);
      if (!check.mayChange) {
        if (check.locked) frame.Answer->Add(u"order", LockAnswer(*check.locked));
        frame.SendAnswer();
        WriteLog("Заказ "_cp + filename + " невозможно сохранить. Был отменен захват "_cp +
                 frame.Login);
        return;
      }
    }
    const std::string saved = SaveOrder(body);
    std::unique_ptr<TJsonObject> order = GetOrder(frame.Login, saved, false);
    if (order == nullptr) {
      frame.AnswerNotFound();
      return;
    }
    frame.Answer->Add(u"order", std::move(order));
    frame.SendAnswer();
    WriteLog((filename.empty() ? "Новый заказ "_cp : "Изменен заказ "_cp) + saved + " " +
             frame.Login);
  } catch (const std::exception&) {
    frame.AnswerNotFound();  // a body that cannot be read as an order changes nothing
  }
}

void HandleDeleteOrder(RequestFrame& frame) {
  std::vector<std::string> values;
  if (!frame.ReadParams({"filename", "date"}, values)) {
    frame.AnswerBadRequest();
    return;
  }
  const std::string& filename = values[0];
  try {
    const std::string locked = DeleteOrder(frame.Login, filename);
    if (locked == "deleted") {
      frame.AnswerNotFound();
      return;
    }
    frame.Answer->Add(u"locked", locked);
    frame.SendAnswer();
    if (locked.empty()) WriteLog("Удален заказ "_cp + filename + " " + frame.Login);
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

void HandleUnlockOrder(RequestFrame& frame) {
  std::vector<std::string> values;
  if (!frame.ReadParams({"filename"}, values)) {
    frame.AnswerBadRequest();
    return;
  }
  try {
    UnlockOrder(frame.Login, values[0]);
    frame.SendAnswer();
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}
