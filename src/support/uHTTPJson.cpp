/*
 * Builds JSON answers from code page 1251 texts, either as TJsonObject trees or as text that
 * TJsonTextWriter appends directly, and formats numbers and flags for them. The writer's separate_
 * flag records whether a completed value comes before, so Separate puts exactly one comma before
 * the next name, value or opening.
 */
#include "support/uHTTPJson.h"

#include <algorithm>

#include "platform/CodePage1251.h"
#include "support/WString.h"

namespace {

template <typename TTexts>
std::unique_ptr<TJsonObject> ObjectFromPairs(const TTexts& texts) {
  auto object = std::make_unique<TJsonObject>();
  // Only the name is converted with AnsiToUtf16 here; the value goes to Add as a code page 1251
  // view.
  for (auto text = texts.begin(); texts.end() - text >= 2; text += 2)
    object->Add(AnsiToUtf16(text[0]), std::string_view(text[1]));
  return object;
}

}  // namespace

std::unique_ptr<TJsonObject> JSONObjectFromPairs(std::initializer_list<std::string_view> pairs) {
  return ObjectFromPairs(pairs);
}

std::unique_ptr<TJsonObject> JSONObjectFromPairs(std::span<const std::string> pairs) {
  return ObjectFromPairs(pairs);
}

void TJsonTextWriter::Separate() {
  // Name leaves separate_ false, so the value after it gets no comma; CloseObject, CloseList and
  // Text set it again.
  if (separate_) out_ += ',';
  separate_ = false;
}

void TJsonTextWriter::Name(std::string_view name) {
  Separate();
  out_ += '"';
  out_ += name;
  out_ += "\":";
}

void TJsonTextWriter::OpenObject() {
  Separate();
  out_ += '{';
}

void TJsonTextWriter::CloseObject() {
  out_ += '}';
  separate_ = true;
}

void TJsonTextWriter::OpenList() {
  Separate();
  out_ += '[';
}

void TJsonTextWriter::CloseList() {
  out_ += ']';
  separate_ = true;
}

void TJsonTextWriter::Text(std::string_view text) {
  Separate();
  TJsonCodec::AppendAnsiString(out_, text);
  separate_ = true;
}

void TJsonTextWriter::Members(std::initializer_list<std::string_view> pairs) {
  for (auto text = pairs.begin(); pairs.end() - text >= 2; text += 2) {
    Name(text[0]);
    Text(text[1]);
  }
}

std::string JSONNumberText(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 255);
  // Below 15 decimals, FixedText right-aligns in a width of 15, which the trims below strip; from
  // 15 on, the compact form is used.
  std::string text = decimals < 15 ? FixedText(15, decimals, false, value) : CompactLocalText(value);
  // Through the local separator and back, so that the point stands whatever the locale.
  return LocalSeparatorToPoint(TrimBlanks(PointToLocalSeparator(text)));
}

std::string JSONFlagText(bool flag) { return flag ? "1" : "0"; }
