// The order routes: their parameter rules, answers and log lines. The shared state and
// its lock stay behind the operations of uHTTPOrders.cpp.

#include <exception>
#include <string>

#include "api/RequestFrame.h"
#include "catalogue/uHTTPOrders.h"
#include "platform/CodePage1251.h"
#include "support/Database.h"
#include "support/ServerLog.h"
#include "support/uHTTPJson.h"
#include "support/uJsonValue.h"

namespace {

// A save or deletion that the data folder could not keep: nothing has changed. The
// database's reason goes to the log, the device gets 500.
void AnswerNotKept(RequestFrame& frame, const TDatabaseError& error) {
  WriteLog("Ошибка записи в папку данных: "_cp + error.what());
  frame.AnswerError(500, "Изменение не сохранено: ошибка базы данных HTTP сервера. "
                         "Обратитесь к администратору."_cp);
}

// Answers {"order": text} around the JSON text of an order or a lock answer, as the
// codec would write it.
void SendOrderAnswer(RequestFrame& frame, std::string_view text) {
  constexpr std::string_view head = "{\"order\":";
  std::string answer;
  answer.reserve(head.size() + text.size() + 1);
  answer.append(head).append(text).append("}");
  frame.SendText(std::move(answer));
}

}  // namespace

void HandleOrders(RequestFrame& frame) { frame.SendShared(OrdersListText()); }

void HandleOrder(RequestFrame& frame) {
  auto params = frame.ReadParams({"filename"});
  if (!params || (*params)[0].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  auto [filename] = *params;
  const std::optional<std::string> order = GetOrder(frame.Login, filename);
  if (!order) {
    frame.AnswerNotFound();
    return;
  }
  SendOrderAnswer(frame, *order);
}

void HandleSaveOrder(RequestFrame& frame) {
  // Parsed from UnparsedParams (the body, "&", the query), not from the body alone, as this
  // route has always done: an empty body with a JSON query is read as the order. The
  // parser ignores what follows the first value, so the query never spoils a body.
  const std::unique_ptr<TJsonBase> parsed = TJsonCodec::Parse(frame.Request.UnparsedParams);
  if (parsed == nullptr || parsed->Kind() != jsObject) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& body = static_cast<const TJsonObject&>(*parsed);
  try {
    TSaveResult result = SaveOrderFor(frame.Login, body);
    if (result.order == nullptr) {
      // Refused. Without a lock text (the capture entry could not be read) there is
      // nothing to tell the device, and the save must not look done.
      if (result.locked) {
        frame.Answer->Add(u"order", LockAnswer(*result.locked));
        frame.SendAnswer();
      } else {
        frame.AnswerNotFound();
      }
      WriteLog("Заказ "_cp + ShownText(AnsiToUtf8(result.filename)) +
               " невозможно сохранить. Был отменен захват "_cp + frame.Login);
      return;
    }
    SendOrderAnswer(frame, *result.order);
    std::string line = (result.filename.empty() ? "Новый заказ "_cp : "Изменен заказ "_cp) +
                       result.saved + " " + frame.Login;
    // The store keeps code page 1251: what it cannot hold was stored as "?", and the
    // operator learns how much.
    if (result.replaced != 0)
      line += " (символов, которых нет в кодовой странице 1251, заменено на \"?\": "_cp +
              std::to_string(result.replaced) + ")";
    WriteLog(line);
  } catch (const TDatabaseError& e) {
    AnswerNotKept(frame, e);
  } catch (const std::exception&) {
    frame.AnswerNotFound();  // a body that cannot be read as an order changes nothing
  }
}

void HandleDeleteOrder(RequestFrame& frame) {
  auto params = frame.ReadParams({"filename", "date"});
  if (!params) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& [filename, date] = *params;  // the date does not change the answer
  try {
    const std::string locked = DeleteOrder(frame.Login, filename);
    if (locked == "deleted") {
      frame.AnswerNotFound();
      return;
    }
    frame.Answer->Add(u"locked", locked);
    frame.SendAnswer();
    if (locked.empty()) WriteLog("Удален заказ "_cp + filename + " " + frame.Login);
  } catch (const TDatabaseError& e) {
    AnswerNotKept(frame, e);
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

void HandleUnlockOrder(RequestFrame& frame) {
  auto params = frame.ReadParams({"filename"});
  if (!params) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& [filename] = *params;
  try {
    UnlockOrder(frame.Login, filename);
    frame.SendAnswer();
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}
