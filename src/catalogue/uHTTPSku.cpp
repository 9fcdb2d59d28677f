/*
 * Answers the catalogue routes: a good looked up by its scan code, the same lookup reached from a
 * line of an order, and a good's photo. HandleSku and HandleOrderSku check their parameters and
 * then share AnswerSku, which makes the found good the answer object. HandleSkuPhoto fills the
 * response with the photo's bytes directly.
 */
#include "catalogue/uHTTPSku.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/RequestFrame.h"
#include "catalogue/PhotoStore.h"
#include "catalogue/uHTTPDef.h"
#include "support/uJsonValue.h"

namespace {

// Answers the good itself (200) or 404; any failure on the way is a 404 as well.
void AnswerSku(RequestFrame& frame, const std::string& scancode) {
  try {
    std::optional<TSku> sku = FindSku(scancode);
    if (!sku) {
      frame.AnswerNotFound();
      return;
    }
    frame.Answer = SkuToJSON(*sku);
    frame.SendAnswer();
  } catch (const std::exception&) {
    frame.AnswerNotFound();
  }
}

}  // namespace

void HandleSku(RequestFrame& frame) {
  auto params = frame.ReadParams({"scancode"});
  if (!params || (*params)[0].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& [scancode] = *params;
  AnswerSku(frame, scancode);
}

void HandleOrderSku(RequestFrame& frame) {
  auto params = frame.ReadParams({"filename", "scancode"});
  // Only the scan code must be filled; an empty file name passes.
  if (!params || (*params)[1].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& [filename, scancode] = *params;  // the file name does not change the answer
  AnswerSku(frame, scancode);
}

void HandleSkuPhoto(RequestFrame& frame) {
  auto params = frame.ReadParams({"photo"});
  // An empty photo id is not refused here: OpenPhoto finds nothing for it, and the answer is 404.
  if (!params) {
    frame.AnswerBadRequest();
    return;
  }
  const auto& [id] = *params;
  std::optional<std::string> photo = OpenPhoto(id);
  if (!photo) {
    frame.AnswerNotFound();
    return;
  }
  frame.Response.Status = 200;
  frame.Response.ContentType = "image/jpeg";
  frame.Response.Content = std::move(*photo);
}
