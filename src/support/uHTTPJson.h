#pragma once
// support/uHTTPJson.h: the helpers with which answers are built from flat records: the
// array class of the server, records of named text fields as objects, and the texts of
// numbers and flags that such objects carry.
//
// Stateless; safe from any thread.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/CodePage1251.h"
#include "support/uJsonValue.h"

// The array class of every array the server builds; behaves exactly like TJsonList.
class TJSONTable : public TJsonList {};

// A new object with one string member per pair (name, value) of texts in code page
// 1251, in order; duplicate names stay side by side and an odd last text is ignored.
std::unique_ptr<TJsonObject> JSONObjectFromPairs(std::initializer_list<std::string_view> pairs);
std::unique_ptr<TJsonObject> JSONObjectFromPairs(std::span<const std::string> pairs);

// A new object with one string member per field of fields (support/RecordFields.h), in
// order: the member name and the field's text of record (code page 1251).
template <class TRecord, class TFields>
std::unique_ptr<TJsonObject> JSONObjectFromRecord(const TRecord& record, const TFields& fields) {
  auto object = std::make_unique<TJsonObject>();
  for (const auto& field : fields) object->Add(AnsiToUtf16(field.member), std::string_view(record.*(field.field)));
  return object;
}

// JSON text written straight from texts in code page 1251, without a tree: byte for byte
// what the codec generates for objects of string members (as JSONObjectFromPairs and
// JSONObjectFromRecord build them) in objects and arrays. For texts made so often that a
// tree per text would cost more than the rest of their request (the saved orders).
// Appends to a string it is given; the caller opens and closes in matching pairs.
class TJsonTextWriter {
 public:
  explicit TJsonTextWriter(std::string& out) : out_(out) {}

  // A member's name, which the caller knows to be written as it is (ASCII letters and
  // digits, as every name of the server's objects); its value is written next.
  void Name(std::string_view name);
  void OpenObject();
  void CloseObject();
  void OpenList();
  void CloseList();
  // A string value.
  void Text(std::string_view text);
  // One string member per pair (name, value), in order, into the open object.
  void Members(std::initializer_list<std::string_view> pairs);
  // An object with one string member per field of fields, as JSONObjectFromRecord.
  template <class TRecord, class TFields>
  void Record(const TRecord& record, const TFields& fields) {
    OpenObject();
    for (const auto& field : fields) {
      Name(field.member);
      Text(record.*(field.field));
    }
    CloseObject();
  }

 private:
  // A comma before every value of a container but its first, and none after a name.
  void Separate();

  std::string& out_;
  bool separate_ = false;
};

// value in fixed notation with decimals (0..255) digits after "." whatever the locale,
// after a shift away from zero that makes halves round up: 2.3449995 with 2 gives 2.35.
// From 15 decimals on, at most five decimals without trailing zeros (FixedText and
// CompactLocalText of support/WString.h).
std::string JSONNumberText(double value, int decimals);

// "1" or "0".
std::string JSONFlagText(bool flag);
