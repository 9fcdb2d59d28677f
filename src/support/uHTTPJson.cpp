#include "support/uHTTPJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/CodePage1251.h"

namespace {

template <typename TTexts>
std::unique_ptr<TJsonObject> ObjectFromPairs(const TTexts& texts) {
  auto object = std::make_unique<TJsonObject>();
  for (auto text = texts.begin(); texts.end() - text >= 2; text += 2)
    object->Add(AnsiToUtf16(text[0]), std::string_view(text[1]));
  return object;
}

// value in fixed notation with decimals digits; a result that is zero in every digit
// loses its minus sign.
std::string FixedNumber(double value, int decimals) {
  int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  if (text[0] == '-' && std::all_of(text.begin() + 1, text.end(), [](char c) { return c == '0' || c == '.'; }))
    text.erase(0, 1);
  return text;
}

// value moved away from zero by a little less than half of the last digit written, so
// that a value just below a half rounds up.
double RoundingShift(int decimals, double value) {
  double shift = decimals <= 4 ? 0.000001 : std::pow(10.0, -(decimals + 1));
  return value >= -shift ? value + shift : value - shift;
}

}  // namespace

std::unique_ptr<TJsonObject> JSONObjectFromPairs(std::initializer_list<std::string_view> pairs) {
  return ObjectFromPairs(pairs);
}

std::unique_ptr<TJsonObject> JSONObjectFromPairs(std::span<const std::string> pairs) {
  return ObjectFromPairs(pairs);
}

std::string JSONNumberText(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 255);
  if (decimals < 15) return FixedNumber(RoundingShift(decimals, value), decimals);
  std::string text = FixedNumber(RoundingShift(5, value), 5);
  for (int i = 0; i < 5 && text.back() == '0'; ++i) text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string JSONFlagText(bool flag) { return flag ? "1" : "0"; }
