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
  const std::vector<std::string>& params = frame.Request.Params;
  std::string scancode;
  if (params.size() != 1 || !RequestFrame::ParamValue(params[0], "scancode", scancode) || scancode.empty()) {
    frame.AnswerBadRequest();
    return;
  }
  AnswerSku(frame, scancode);
}

void HandleOrderSku(RequestFrame& frame) {
  const std::vector<std::string>& params = frame.Request.Params;
  std::string filename, scancode;
  if (params.size() != 2 || !RequestFrame::ParamValue(params[0], "filename", filename) ||
      !RequestFrame::ParamValue(params[1], "scancode", scancode) || scancode.empty()) {
    frame.AnswerBadRequest();
    return;
  }
  AnswerSku(frame, scancode);
}

void HandleSkuPhoto(RequestFrame& frame) {
  const std::vector<std::string>& params = frame.Request.Params;
  std::string id;
  if (params.size() != 1 || !RequestFrame::ParamValue(params[0], "photo", id)) {
    frame.AnswerBadRequest();
    return;
  }
  std::optional<std::string_view> photo = id.empty() ? std::nullopt : OpenPhoto(id);
  if (!photo) {
    frame.AnswerNotFound();
    return;
  }
  frame.Response.Status = 200;
  frame.Response.ContentType = "image/jpeg";
  frame.Response.Content.assign(photo->begin(), photo->end());
}
