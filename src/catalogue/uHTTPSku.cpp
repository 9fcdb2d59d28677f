#include "catalogue/uHTTPSku.h"

#include <exception>
#include <optional>
#include <string>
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
  std::vector<std::string> values;
  if (!frame.ReadParams({"scancode"}, values) || values[0].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  AnswerSku(frame, values[0]);
}

void HandleOrderSku(RequestFrame& frame) {
  std::vector<std::string> values;  // the file name does not change the answer
  if (!frame.ReadParams({"filename", "scancode"}, values) || values[1].empty()) {
    frame.AnswerBadRequest();
    return;
  }
  AnswerSku(frame, values[1]);
}

void HandleSkuPhoto(RequestFrame& frame) {
  std::vector<std::string> values;
  if (!frame.ReadParams({"photo"}, values)) {
    frame.AnswerBadRequest();
    return;
  }
  const std::string& id = values[0];
  std::optional<std::string_view> photo = id.empty() ? std::nullopt : OpenPhoto(id);
  if (!photo) {
    frame.AnswerNotFound();
    return;
  }
  frame.Response.Status = 200;
  frame.Response.ContentType = "image/jpeg";
  frame.Response.Content.assign(photo->begin(), photo->end());
}
