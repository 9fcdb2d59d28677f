#pragma once
// support/uJsonValue.h: the JSON value tree that every answer is built in and every
// request body is read into, and the codec that turns it into text and back.
//
// Node classes: TJsonNumber, TJsonString, TJsonBoolean, TJsonNull (scalars); TJsonMember
// (one object member: a name and the value it owns); TJsonList and TJsonObject
// (containers, derived from TJsonCustomList). A container owns its children through
// std::unique_ptr and destroys them last one first; adding nothing is refused with -1.
// Object members are kept in insertion order and their names need not be unique;
// TJsonObject::Find returns the first member of a name (binary comparison of UTF-16).
//
// Text: names and string values are UTF-16 (std::u16string). 8-bit text handed to Add is
// code page 1251 and is converted on the way in; AnsiText converts back ("?" for what the
// code page lacks). The codec speaks UTF-8.
//
// A tree is not synchronised: one thread uses it at a time. The codec keeps no state and
// may run on any number of threads at once.
//
// The tree is implemented in uJsonValue.cpp, the codec (generator, parser, number format)
// in uJsonCodec.cpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum TJsonKind { jsBase, jsNumber, jsString, jsBoolean, jsNull, jsList, jsObject };

// A scalar value: null (std::monostate), a number, a boolean or UTF-16 text. Also the key
// of TJsonBase::Field: text names a member, a number a position.
using TJsonVariant = std::variant<std::monostate, double, bool, std::u16string>;

class TJsonBase {
 public:
  TJsonBase() = default;
  TJsonBase(const TJsonBase&) = delete;
  TJsonBase& operator=(const TJsonBase&) = delete;
  virtual ~TJsonBase() = default;

  // The scalar value: a number gives its value rounded to double, a string its text, a
  // boolean its flag; null, containers and members give null.
  virtual TJsonVariant Value() const;
  // A scalar takes the value converted to its own type (see the .cpp for the
  // conversions); other nodes ignore it. Throws std::runtime_error when the value cannot
  // be converted (null, or text that is not a number for a number node).
  virtual void SetValue(const TJsonVariant& value);
  // The child at a position (for an object, the TJsonMember), or nullptr outside
  // 0..Count()-1 and on scalars.
  virtual TJsonBase* Child(int index) const;
  // Destroys the child at a position and puts node in its place; a position out of range
  // or a null node changes nothing. Scalars ignore it; objects accept only members.
  virtual void SetChild(int index, std::unique_ptr<TJsonBase> node);
  virtual int Count() const;
  // On an object a text key gives Find of that name; on a list or an object a numeric
  // key gives Child of that position; every other case gives the node itself.
  virtual TJsonBase* Field(const TJsonVariant& key);
  virtual TJsonKind Kind() const;
  virtual std::string_view KindText() const;  // "jsBase", "jsNumber", ... "jsObject"

  // The scalar as 8-bit text: a string converted to code page 1251 ("?" for characters
  // the code page lacks), a number in the JSON number format but with the local decimal
  // separator, a boolean as "True" or "False". Throws std::runtime_error on null and on
  // anything that is not a scalar.
  std::string AnsiText() const;
};

class TJsonNumber : public TJsonBase {
 public:
  explicit TJsonNumber(long double number = 0) : number_(number) {}
  long double Number() const { return number_; }
  void SetNumber(long double number) { number_ = number; }

  TJsonVariant Value() const override;
  void SetValue(const TJsonVariant& value) override;
  TJsonKind Kind() const override { return jsNumber; }
  std::string_view KindText() const override { return "jsNumber"; }

 private:
  long double number_;
};

class TJsonString : public TJsonBase {
 public:
  TJsonString() = default;
  explicit TJsonString(std::u16string text) : text_(std::move(text)) {}
  const std::u16string& Text() const { return text_; }
  void SetText(std::u16string text) { text_ = std::move(text); }

  TJsonVariant Value() const override;
  void SetValue(const TJsonVariant& value) override;
  TJsonKind Kind() const override { return jsString; }
  std::string_view KindText() const override { return "jsString"; }

 private:
  friend class TJsonParser;
  std::u16string text_;
};

class TJsonBoolean : public TJsonBase {
 public:
  explicit TJsonBoolean(bool flag = false) : flag_(flag) {}
  bool Flag() const { return flag_; }
  void SetFlag(bool flag) { flag_ = flag; }

  TJsonVariant Value() const override;
  void SetValue(const TJsonVariant& value) override;
  TJsonKind Kind() const override { return jsBoolean; }
  std::string_view KindText() const override { return "jsBoolean"; }

 private:
  bool flag_;
};

class TJsonNull : public TJsonBase {
 public:
  TJsonKind Kind() const override { return jsNull; }
  std::string_view KindText() const override { return "jsNull"; }
};

// One member of an object. Its kind is jsBase. Inside an object its value node is never
// null (SetChild refuses a member without one). Objects keep their members by value, so a
// member pointer is valid until the object changes.
class TJsonMember : public TJsonBase {
 public:
  TJsonMember(std::u16string name, std::unique_ptr<TJsonBase> node)
      : name_(std::move(name)), node_(std::move(node)) {}
  TJsonMember(TJsonMember&& other) noexcept
      : TJsonBase(), name_(std::move(other.name_)), node_(std::move(other.node_)) {}
  TJsonMember& operator=(TJsonMember&& other) noexcept;
  const std::u16string& Name() const { return name_; }
  TJsonBase* Node() const { return node_.get(); }

 private:
  friend class TJsonObject;
  friend class TJsonParser;
  std::u16string name_;
  std::unique_ptr<TJsonBase> node_;
};

// The common part of lists and objects: an ordered sequence of owned children, destroyed
// last one first.
class TJsonCustomList : public TJsonBase {
 public:
  TJsonBase* Field(const TJsonVariant& key) override;
};

class TJsonList : public TJsonCustomList {
 public:
  ~TJsonList() override;

  // Each Add returns the new element's position, or -1 (nothing added) when node is null.
  int Add(std::unique_ptr<TJsonBase> node);
  int Add(double number);

  // Destroys the element at index; the last element moves into the gap, so the order of
  // the others changes. A position out of range changes nothing.
  void Delete(int index);

  TJsonBase* Child(int index) const override;
  void SetChild(int index, std::unique_ptr<TJsonBase> node) override;
  int Count() const override { return static_cast<int>(items_.size()); }
  TJsonKind Kind() const override { return jsList; }
  std::string_view KindText() const override { return "jsList"; }

 private:
  friend class TJsonGenerator;
  friend class TJsonParser;
  std::vector<std::unique_ptr<TJsonBase>> items_;
};

class TJsonObject : public TJsonCustomList {
 public:
  ~TJsonObject() override;

  // Each Add appends one member, also when a member of that name exists, and returns its
  // position; -1 (nothing added) when node is null. 8-bit text is code page 1251.
  int Add(std::u16string_view name, std::unique_ptr<TJsonBase> node);
  int Add(std::u16string_view name, std::string_view text);
  int Add(std::u16string_view name, double number);
  int Add(std::u16string_view name, int number);

  // The value of the first member named name, or nullptr.
  TJsonBase* Find(std::u16string_view name) const;
  // The member at a position, or nullptr.
  TJsonMember* Member(int index) const;
  // AnsiText of the value of member name; throws std::runtime_error when the member is
  // missing or its value is not a scalar other than null.
  std::string MemberText(std::u16string_view name) const;
  // Removes the first member named name and hands its value over, or gives nullptr when
  // there is none. The members after it move up one place.
  std::unique_ptr<TJsonBase> Extract(std::u16string_view name);

  // The child is the TJsonMember; SetChild accepts only a TJsonMember.
  TJsonBase* Child(int index) const override { return Member(index); }
  void SetChild(int index, std::unique_ptr<TJsonBase> node) override;
  int Count() const override { return static_cast<int>(members_.size()); }
  TJsonBase* Field(const TJsonVariant& key) override;
  TJsonKind Kind() const override { return jsObject; }
  std::string_view KindText() const override { return "jsObject"; }

 private:
  friend class TJsonGenerator;
  friend class TJsonParser;
  int AddMember(TJsonMember member);

  std::vector<TJsonMember> members_;
  // The name index: member positions ordered by (name, position), built on the first
  // Find of an object with more than a handful of members and kept up to date by every
  // later add. Small objects are searched in order instead.
  mutable std::vector<int> index_;
  mutable bool indexed_ = false;
};

class TJsonCodec {
 public:
  // The JSON text of the tree as UTF-8, without whitespace; empty for a null root.
  static std::string Generate(const TJsonBase* root);
  // Appends to out the JSON string of a text in code page 1251: the bytes Generate writes
  // for a string node that holds it. For text written without a tree.
  static void AppendAnsiString(std::string& out, std::string_view ansi);
  // The tree of a JSON text, owned by the caller, or nullptr when the text does not
  // parse. The root may be of any kind; text after the first complete value is ignored.
  // Strings are decoded by the lenient rule (platform/CodePage1251.h): each broken UTF-8
  // sequence becomes U+FFFD and the rest of the string stays. A document of more than
  // MaxValues values, or nested deeper than 1000 lists and objects, does not parse.
  static std::unique_ptr<TJsonBase> Parse(std::string_view text);

  // Well above what a request body of 1 MiB holds in real use: orders spend 15 to 20 bytes
  // per value (a member name, quotation marks, the value), so 1 MiB of them is at most
  // some 70,000 values, while a body of only the shortest values ("[][][]...", two bytes
  // each: half a million, a tree of some 30 MB) is refused.
  static constexpr int MaxValues = 1 << 17;

  // A finite number in the JSON number format (see Generate) with separator as decimal
  // point; throws std::runtime_error for an infinite number or one that is not a number.
  static std::string NumberText(long double number, char separator);
  // The number of a text that is wholly a JSON number ([+-]digits[.digits][(e|E)[+-]
  // digits], leading zeros allowed); nothing for any other text and for a value beyond
  // the range of long double.
  static std::optional<long double> ReadNumber(std::string_view text);
};
