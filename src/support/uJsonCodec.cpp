#include "support/uJsonValue.h"

// The codec: the generator and the parser of JSON text, and the number format they share
// with the tree's conversions.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>
#include <stdexcept>

#include "platform/CodePage1251.h"

namespace {

// Lists and objects nested deeper than this make the parse fail, so that no input can
// exhaust the stack of the parser, the generator or the destructors.
constexpr int MaxDepth = 1000;

// Writes a finite number in the JSON number format with separator as decimal point into
// out (at least 32 bytes) and returns the length: 15 significant digits without trailing
// zeros, fixed notation for decimal exponents from -3 to 15, scientific ("1E-5", "1E15")
// otherwise; zero, negative zero included, is "0".
std::size_t FormatNumber(long double number, char separator, char* out) {
  if (number == 0) {
    out[0] = '0';
    return 1;
  }
  char scientific[48];  // "d.ddddddddddddddde+XXXX"
  std::snprintf(scientific, sizeof scientific, "%.14Le", std::fabs(number));
  char digits[15];
  digits[0] = scientific[0];
  std::memcpy(digits + 1, scientific + 2, 14);
  int count = 15;
  while (count > 1 && digits[count - 1] == '0') --count;
  int point = std::atoi(scientific + 17) + 1;  // the value is 0.d1d2... * 10^point

  char* p = out;
  if (number < 0) *p++ = '-';
  if (point >= -3 && point <= 15) {
    if (point <= 0) {
      *p++ = '0';
      *p++ = separator;
      for (int i = point; i < 0; ++i) *p++ = '0';
      std::memcpy(p, digits, count);
      p += count;
    } else {
      for (int i = 0; i < point; ++i) *p++ = i < count ? digits[i] : '0';
      if (count > point) {
        *p++ = separator;
        std::memcpy(p, digits + point, count - point);
        p += count - point;
      }
    }
  } else {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = separator;
      std::memcpy(p, digits + 1, count - 1);
      p += count - 1;
    }
    *p++ = 'E';
    p += std::snprintf(p, 8, "%d", point - 1);
  }
  return static_cast<std::size_t>(p - out);
}

// The C locale, for reading numbers with "." whatever the process locale is.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// The end of the number text that begins at p: [+-]digits[.digits][(e|E)[+-]digits],
// leading zeros allowed; nullptr when no number begins there.
const char* MatchNumber(const char* p, const char* end) {
  auto digits = [&] {
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p > start;
  };
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (!digits()) return nullptr;
  if (p < end && *p == '.') {
    ++p;
    if (!digits()) return nullptr;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digits()) return nullptr;
  }
  return p;
}

// Reads a number text that MatchNumber has accepted ([+-]digits[.digits][(e|E)[+-]digits]).
// Fails (false) only when the value lies beyond the range of long double.
bool ConvertNumber(const char* begin, const char* end, long double& number) {
  const char* p = begin;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (end - p <= 19 && std::all_of(p, end, [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long long whole = 0;  // at most 19 digits: exact
    for (; p < end; ++p) whole = whole * 10 + static_cast<unsigned>(*p - '0');
    number = negative ? -static_cast<long double>(whole) : static_cast<long double>(whole);
    return true;
  }
  std::string text(begin, end);  // strtold needs a terminated text
  errno = 0;
  number = strtold_l(text.c_str(), nullptr, CLocale());
  return !(errno == ERANGE && std::isinf(number));  // underflow keeps the tiny value
}

// UTF-16 units below 0x80 and how the generator writes them: 0 the byte itself, 'u' as
// \u00XX, any other letter as a backslash and that letter.
constexpr auto EscapeTable = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['/'] = '/';
  table['\\'] = '\\';
  return table;
}();

// Writes one UTF-16 unit of a JSON string at out (room for 6 bytes: the longest form is
// \u00XX) and returns the end of what it wrote.
char* WriteStringUnit(char16_t c, char* out) {
  if (c >= 0x80) return EncodeUtf8(c, out);
  const char escape = EscapeTable[c];
  if (!escape) {
    *out++ = static_cast<char>(c);
  } else if (escape != 'u') {
    *out++ = '\\';
    *out++ = escape;
  } else {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::memcpy(out, "\\u00", 4);
    out[4] = Hex[c >> 4];
    out[5] = Hex[c & 0xF];
    out += 6;
  }
  return out;
}

}  // namespace

void TJsonCodec::AppendAnsiString(std::string& out, std::string_view ansi) {
  out += '"';
  std::size_t plain = 0;  // the start of the bytes that are written as they are
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto c = static_cast<unsigned char>(ansi[i]);
    if (c < 0x80 && !EscapeTable[c]) continue;
    out.append(ansi, plain, i - plain);
    char unit[6];
    out.append(unit, WriteStringUnit(AnsiCharToUtf16(c), unit));
    plain = i + 1;
  }
  out.append(ansi, plain);
  out += '"';
}

std::string TJsonCodec::NumberText(long double number, char separator) {
  if (!std::isfinite(number)) throw std::runtime_error("JSON number is not finite");
  char text[48];
  return std::string(text, FormatNumber(number, separator, text));
}

std::optional<long double> TJsonCodec::ReadNumber(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* stop = MatchNumber(begin, end);
  long double number;
  if (stop == nullptr || stop != end || !ConvertNumber(begin, end, number)) return std::nullopt;
  return number;
}

// --- Generation ---

// Writes a tree depth-first into one growing buffer.
class TJsonGenerator {
 public:
  std::string Finish() {
    text_.resize(size_);
    return std::move(text_);
  }

  void Write(const TJsonBase& node) {
    switch (node.Kind()) {
      case jsNumber: WriteNumber(static_cast<const TJsonNumber&>(node).Number()); break;
      case jsString: WriteString(static_cast<const TJsonString&>(node).Text()); break;
      case jsBoolean: WriteRaw(static_cast<const TJsonBoolean&>(node).Flag() ? "true" : "false"); break;
      case jsList: WriteList(static_cast<const TJsonList&>(node)); break;
      case jsObject: WriteObject(static_cast<const TJsonObject&>(node)); break;
      case jsNull: WriteRaw("null"); break;
      case jsBase:
        if (const auto* member = dynamic_cast<const TJsonMember*>(&node)) {
          WriteMember(*member);
        } else {
          WriteRaw("null");
        }
        break;
    }
  }

 private:
  // Room for n more bytes at the end of the text.
  char* Room(std::size_t n) {
    if (size_ + n > text_.size()) text_.resize(std::max(text_.size() * 2, size_ + n + 1024));
    return text_.data() + size_;
  }

  void WriteRaw(std::string_view raw) {
    std::memcpy(Room(raw.size()), raw.data(), raw.size());
    size_ += raw.size();
  }

  void WriteChar(char c) {
    *Room(1) = c;
    ++size_;
  }

  // A number that cannot be written in JSON (infinite or not a number) becomes null.
  void WriteNumber(long double number) {
    if (!std::isfinite(number)) return WriteRaw("null");
    size_ += FormatNumber(number, '.', Room(48));
  }

  void WriteString(const std::u16string& text) {
    char* out = Room(text.size() * 6 + 2);
    char* start = out;
    *out++ = '"';
    for (char16_t c : text) out = WriteStringUnit(c, out);
    *out++ = '"';
    size_ += static_cast<std::size_t>(out - start);
  }

  void WriteMember(const TJsonMember& member) {
    WriteString(member.Name());
    WriteChar(':');
    if (member.Node()) {
      Write(*member.Node());
    } else {
      WriteRaw("null");  // a member that was never given a value
    }
  }

  void WriteList(const TJsonList& list) {
    WriteChar('[');
    for (std::size_t i = 0; i < list.items_.size(); ++i) {
      if (i) WriteChar(',');
      Write(*list.items_[i]);
    }
    WriteChar(']');
  }

  void WriteObject(const TJsonObject& object) {
    WriteChar('{');
    for (std::size_t i = 0; i < object.members_.size(); ++i) {
      if (i) WriteChar(',');
      WriteMember(object.members_[i]);
    }
    WriteChar('}');
  }

  std::string text_;
  std::size_t size_ = 0;
};

std::string TJsonCodec::Generate(const TJsonBase* root) {
  if (!root) return {};
  TJsonGenerator generator;
  generator.Write(*root);
  return generator.Finish();
}

// --- Parsing ---

// Reads one value from the text in place. Every method returns nullptr (or false) on
// failure; what was built so far is owned by unique_ptrs and goes with them.
class TJsonParser {
 public:
  explicit TJsonParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  TJsonParser(const TJsonParser&) = delete;
  TJsonParser& operator=(const TJsonParser&) = delete;
  // Keeps the stacks of this thread for its next parse, unless they grew large.
  ~TJsonParser() {
    if (items_.capacity() > KeptStack) std::vector<std::unique_ptr<TJsonBase>>().swap(items_);
    if (members_.capacity() > KeptStack) std::vector<TJsonMember>().swap(members_);
  }

  std::unique_ptr<TJsonBase> ReadDocument() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    return ReadValue(0);
  }

 private:
  // Whitespace is every byte from 0x00 to 0x20.
  void SkipBlanks() {
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= 0x20) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();  // the byte after the word is not examined
    return true;
  }

  // Each value starts with its own byte, so trying true/false, null, number, string, list
  // and object in turn comes down to one look at that byte.
  std::unique_ptr<TJsonBase> ReadValue(int depth) {
    SkipBlanks();
    if (p_ == end_ || ++values_ > TJsonCodec::MaxValues) return nullptr;
    switch (*p_) {
      case 't': return Literal("true") ? std::make_unique<TJsonBoolean>(true) : nullptr;
      case 'f': return Literal("false") ? std::make_unique<TJsonBoolean>(false) : nullptr;
      case 'n': return Literal("null") ? std::make_unique<TJsonNull>() : nullptr;
      case '"': {
        auto text = std::make_unique<TJsonString>();
        if (!ReadString(text->text_)) return nullptr;
        return text;
      }
      case '[': return depth < MaxDepth ? ReadList(depth + 1) : nullptr;
      case '{': return depth < MaxDepth ? ReadObject(depth + 1) : nullptr;
      default: return ReadNumber();
    }
  }

  std::unique_ptr<TJsonBase> ReadNumber() {
    const char* start = p_;
    const char* stop = MatchNumber(p_, end_);
    long double number;
    if (!stop || !ConvertNumber(start, stop, number)) return nullptr;
    p_ = stop;
    return std::make_unique<TJsonNumber>(number);
  }

  // A quoted text: the bytes up to the first unescaped quotation mark, unescaped, then
  // decoded from UTF-8 by the lenient rule (DecodeUtf8Lenient: a broken sequence becomes
  // U+FFFD). Most texts have no backslash: they are decoded straight from the input up to
  // the first quotation mark.
  bool ReadString(std::u16string& text) {
    const char* start = ++p_;
    const char* stop = static_cast<const char*>(std::memchr(p_, '"', end_ - p_));
    if (!stop) return false;
    std::size_t units = Decode(start, stop, true);
    if (units != StoppedAtBackslash) {
      p_ = stop + 1;
      text.assign(units_.data(), units);
      return true;
    }
    while (true) {
      const char* backslash = static_cast<const char*>(std::memchr(p_, '\\', stop - p_));
      if (!backslash) break;
      p_ = backslash + 2;  // a backslash escapes the byte after it, whatever it is
      if (p_ > end_) return false;
      if (p_ > stop) stop = static_cast<const char*>(std::memchr(p_, '"', end_ - p_));
      if (!stop) return false;
    }
    p_ = stop + 1;
    if (!Unescape(start, stop)) return false;
    units = Decode(scratch_.data(), scratch_.data() + scratch_.size(), false);  // may grow units_
    text.assign(units_.data(), units);
    return true;
  }

  // Decodes [begin, end) into units_, which grows to the longest text of the parse, so
  // that each text is then allocated once at its exact length.
  std::size_t Decode(const char* begin, const char* end, bool stopAtBackslash) {
    std::size_t size = static_cast<std::size_t>(end - begin);
    if (units_.size() < size) units_.resize(size);
    return DecodeUtf8Lenient(begin, size, units_.data(), stopAtBackslash);
  }

  // Unescapes [p, end) into scratch_; false on a \u escape without four hex digits.
  bool Unescape(const char* p, const char* end) {
    scratch_.clear();
    while (p < end) {
      const char* backslash = static_cast<const char*>(std::memchr(p, '\\', end - p));
      if (!backslash) backslash = end;
      scratch_.append(p, backslash);
      if (backslash == end) break;
      char c = backslash[1];  // present: the scan never ends on a lone backslash
      p = backslash + 2;
      switch (c) {
        case '"': case '\'': case '/': case '\\': scratch_ += c; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          if (end - p < 4) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            int digit = HexDigit(p[i]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
          }
          p += 4;
          char utf8[3];
          scratch_.append(utf8, EncodeUtf8(static_cast<char16_t>(code), utf8));
          break;
        }
        default: break;  // an unknown escape is dropped together with its byte
      }
    }
    return true;
  }

  // "[", values each optionally followed by one ",", then "]". The elements wait on a
  // stack shared by all levels until the list is complete and its size known.
  std::unique_ptr<TJsonBase> ReadList(int depth) {
    TPending<std::unique_ptr<TJsonBase>> pending(items_);
    ++p_;
    while (true) {
      SkipBlanks();
      if (p_ == end_) return nullptr;
      if (*p_ == ']') {
        ++p_;
        auto list = std::make_unique<TJsonList>();
        pending.MoveTo(list->items_);
        return list;
      }
      std::unique_ptr<TJsonBase> value = ReadValue(depth);
      if (!value) return nullptr;
      items_.push_back(std::move(value));
      SkipBlanks();
      if (p_ < end_ && *p_ == ',') ++p_;
    }
  }

  // "{", members (name ":" value) each optionally followed by one ",", then "}".
  std::unique_ptr<TJsonBase> ReadObject(int depth) {
    TPending<TJsonMember> pending(members_);
    ++p_;
    while (true) {
      SkipBlanks();
      if (p_ == end_) return nullptr;
      if (*p_ == '}') {
        ++p_;
        auto object = std::make_unique<TJsonObject>();
        pending.MoveTo(object->members_);
        return object;
      }
      // The member waits on the stack without its value while the value is read.
      std::size_t slot = members_.size();
      members_.emplace_back(std::u16string(), nullptr);
      if (*p_ != '"' || !ReadString(members_[slot].name_)) return nullptr;
      SkipBlanks();
      if (p_ == end_ || *p_ != ':') return nullptr;
      ++p_;
      std::unique_ptr<TJsonBase> value = ReadValue(depth);
      if (!value) return nullptr;
      members_[slot].node_ = std::move(value);
      SkipBlanks();
      if (p_ < end_ && *p_ == ',') ++p_;
    }
  }

  // The children read so far by the containers being read, innermost last. Whatever a
  // failed parse leaves here is destroyed with the parser.
  template <typename TItem>
  class TPending {
   public:
    explicit TPending(std::vector<TItem>& stack) : stack_(stack), start_(stack.size()) {}
    TPending(const TPending&) = delete;
    TPending& operator=(const TPending&) = delete;
    ~TPending() {
      while (stack_.size() > start_) stack_.pop_back();
    }
    // Moves this container's children into items, reserved to their exact number.
    void MoveTo(std::vector<TItem>& items) {
      items.reserve(stack_.size() - start_);
      std::move(stack_.begin() + static_cast<std::ptrdiff_t>(start_), stack_.end(), std::back_inserter(items));
    }

   private:
    std::vector<TItem>& stack_;
    std::size_t start_;
  };

  const char* p_;
  const char* end_;
  int values_ = 0;        // the values begun so far
  std::string scratch_;   // unescaped bytes of the current string, reused
  std::u16string units_;  // decoded units of the current string, reused

  // The stacks of pending children, kept per thread so that a parse does not grow them
  // anew; a parse runs start to end on one thread and empties them again.
  static constexpr std::size_t KeptStack = 4096;
  static thread_local std::vector<std::unique_ptr<TJsonBase>> items_;
  static thread_local std::vector<TJsonMember> members_;
};

thread_local std::vector<std::unique_ptr<TJsonBase>> TJsonParser::items_;
thread_local std::vector<TJsonMember> TJsonParser::members_;

std::unique_ptr<TJsonBase> TJsonCodec::Parse(std::string_view text) {
  return TJsonParser(text).ReadDocument();
}
