/*
 * Loads an import file's bytes, tells JSON from CSV by the first non-blank character, and reads
 * either into CSV rows of fields or a tree of TImportValue in which every value remembers the line
 * it starts on. Every failure is thrown as TImportError, whose constructor puts the line and
 * member name in front of the reason. Callers then take typed members from the tree (Member,
 * OnlyMembers, StringMembers) and pass each text through ImportText, which checks its UTF-8, the
 * code page 1251 repertoire and a length limit. TCsvReader reads the header row in its
 * constructor, and Next then checks each later row's field count against that header.
 */
#include "support/ImportFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// ReadValue fails when it reaches this depth, so deeply nested input ends in an error instead of
// recursing without limit.
constexpr int MaxJsonDepth = 64;

// An empty member gives nothing, so Where produces only the line part of the prefix.
std::string QuotedMember(const std::string& member) {
  return member.empty() ? std::string() : ", поле \""_cp + Utf8ToAnsi(member) + "\"";
}

// "строка 3, поле "price": ", or nothing for the file as a whole.
std::string Where(int line, const std::string& member) {
  return line <= 0 ? std::string() : "строка "_cp + std::to_string(line) + QuotedMember(member) + ": ";
}

// A strict JSON reader that counts lines as it goes.
class TImportJsonParser {
 public:
  // Only a view is kept: the text must outlive the parser.
  explicit TImportJsonParser(std::string_view text) : text_(text) {}

  // Accepts exactly one value, optionally preceded by these three bytes, with only blanks after
  // it; anything more fails on the line reached.
  TImportValue ReadDocument() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    TImportValue value = ReadValue(0);
    SkipBlanks();
    if (at_ != text_.size()) Fail("после документа есть ещё текст"_cp);
    return value;
  }

 private:
  // Parser errors carry the current line and no member name.
  [[noreturn]] void Fail(const std::string& reason) { throw TImportError(line_, "", reason); }

  // Counts each newline it passes, so line_ is always the line of the next significant character.
  void SkipBlanks() {
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '\n') ++line_;
      else if (c != ' ' && c != '\t' && c != '\r') return;
    }
  }

  // Every caller still needs a character, so reaching the end here is always an error.
  char Peek() {
    SkipBlanks();
    if (at_ == text_.size()) Fail("файл кончился раньше документа"_cp);
    return text_[at_];
  }

  void Expect(char c) {
    if (Peek() != c) Fail("ожидался символ "_cp + c);
    ++at_;
  }

  TImportValue ReadValue(int depth) {
    const char c = Peek();
    TImportValue value;
    // The line is taken after Peek has skipped blanks, so it is the line of the value's first
    // character.
    value.line = line_;
    if (c == '{' || c == '[') {
      if (depth == MaxJsonDepth) Fail("слишком глубокая вложенность"_cp);
      ++at_;
      const bool object = c == '{';
      value.kind = object ? TImportValue::TKind::Object : TImportValue::TKind::List;
      const char close = object ? '}' : ']';
      // An empty object or list: nothing is read between the brackets.
      if (Peek() == close) {
        ++at_;
        return value;
      }
      while (true) {
        if (object) {
          if (Peek() != '"') Fail("ожидалось имя члена в кавычках"_cp);
          std::string name = ReadString();
          Expect(':');
          // Members are kept in file order, and a repeated name is kept twice; Member later finds
          // the first.
          value.members.emplace_back(std::move(name), ReadValue(depth + 1));
        } else {
          value.items.push_back(ReadValue(depth + 1));
        }
        // After each element there must be a closer or a comma. A trailing comma, as in [1,],
        // fails: the next ReadValue sees ']' and rejects it as a number.
        const char next = Peek();
        ++at_;
        if (next == close) return value;
        if (next != ',') Fail("ожидалась запятая или "_cp + close);
      }
    }
    if (c == '"') {
      value.kind = TImportValue::TKind::String;
      value.text = ReadString();
      return value;
    }
    // Words are matched as prefixes, so "truex" reads true and the x then fails the comma check or
    // the trailing-text check.
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        value.kind = word == "null" ? TImportValue::TKind::Null : TImportValue::TKind::Boolean;
        if (word != "null") value.text = word;
        return value;
      }
    }
    const std::size_t start = at_;
    std::size_t end = at_;
    if (end < text_.size() && text_[end] == '-') ++end;
    const auto digits = [&] {
      const std::size_t from = end;
      while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
      return end > from;
    };
    // Rejects a leading zero followed by more digits: for "-012" the character after the sign is
    // '0' and the length 4 exceeds 2, so it fails, while "0" and "-0" pass. Peek has ensured
    // text_[start] exists.
    bool good = digits() && !(text_[start + (text_[start] == '-')] == '0' && end - start > 1u + (text_[start] == '-'));
    if (good && end < text_.size() && text_[end] == '.') {
      ++end;
      // A fraction needs at least one digit, so "1." fails; the exponent below needs digits too,
      // so "1e+" fails.
      good = digits();
    }
    if (good && end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      ++end;
      if (end < text_.size() && (text_[end] == '+' || text_[end] == '-')) ++end;
      good = digits();
    }
    if (!good) Fail("неверное значение JSON"_cp);
    at_ = end;
    value.kind = TImportValue::TKind::Number;
    // A number is kept as its exact text, not converted.
    value.text = std::string(text_.substr(start, end - start));
    return value;
  }

  // A quoted text, unescaped, as UTF-8 (its UTF-8 is checked where it becomes a record).
  std::string ReadString() {
    // Steps over the opening quote that the caller has already seen.
    ++at_;
    std::string text;
    while (true) {
      if (at_ >= text_.size()) Fail("строка не закрыта кавычкой"_cp);
      const char c = text_[at_++];
      if (c == '"') return text;
      // Raw control characters, newline included, are rejected, so a string never spans lines and
      // line_ needs no counting in here.
      if (static_cast<unsigned char>(c) < 0x20) Fail("управляющий символ внутри строки"_cp);
      if (c != '\\') {
        text += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("строка не закрыта кавычкой"_cp);
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': text += e; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = at_ < text_.size() ? HexDigit(text_[at_++]) : -1;
            if (digit < 0) Fail("неверная последовательность \\u"_cp);
            code = code * 16 + static_cast<unsigned>(digit);
          }
          // A character beyond the basic plane (a surrogate) is not in code page 1251.
          if (code >= 0xD800 && code <= 0xDFFF) Fail("символ, которого нет в кодировке 1251"_cp);
          char utf8[3];
          // The value EncodeUtf8 returns is used as the count of bytes it wrote into the
          // three-byte buffer.
          text.append(utf8, EncodeUtf8(static_cast<char16_t>(code), utf8));
          break;
        }
        default: Fail("неверная последовательность \\"_cp + e);
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

}  // namespace

// Line and member are kept as fields for callers, alongside the message that already carries them.
TImportError::TImportError(int line, std::string member, const std::string& reason)
    : std::runtime_error(Where(line, member) + reason), Line(line), Member(std::move(member)) {}

std::string UnreadableReason(int error, bool folder) {
  return (folder ? "не могу прочитать папку ("_cp : "не могу прочитать файл ("_cp) + std::strerror(error) +
         (folder ? "): она должна быть доступна"_cp : "): он должен быть доступен"_cp) +
         " для чтения пользователю, от имени которого работает сервер"_cp;
}

std::string ReadImportFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  // Binary mode keeps the bytes as they are. An empty file gives empty text, not an error.
  if (file) text.assign(std::istreambuf_iterator<char>(file), {});
  if (!file.is_open() || file.bad()) throw TImportError(0, "", UnreadableReason(errno, false));
  return text;
}

// Only an object at top level counts as JSON; blank text or a text starting with '[' does not.
bool IsJsonText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

std::string ImportText(std::string_view utf8, std::size_t maxLength, int line,
                       const std::string& member) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  // An empty conversion of a non-empty input is taken to mean the input was not valid UTF-8.
  if (wide.empty() && !utf8.empty()) throw TImportError(line, member, "текст не в кодировке UTF-8"_cp);
  if (CharactersNotInAnsi(wide) > 0)
    throw TImportError(line, member, "символ, которого нет в кодировке 1251"_cp);
  std::string text = Utf16ToAnsi(wide);
  // The limit is measured after conversion, where each character is one byte: "цена" is 8 bytes of
  // UTF-8 but passes a limit of 4.
  if (text.size() > maxLength)
    throw TImportError(line, member, "текст длиннее "_cp + std::to_string(maxLength) + " символов"_cp);
  return text;
}

// ---- CSV ----

TCsvReader::TCsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
  if (!ReadRow(header_)) throw TImportError(1, "", "файл пуст: нет строки заголовка"_cp);
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (header_[i].empty()) throw TImportError(1, "", "пустое имя столбца "_cp + std::to_string(i + 1));
  }
}

bool TCsvReader::Next(std::vector<std::string>& fields) {
  while (ReadRow(fields)) {
    // A blank line reads as one empty field. A line holding only "" reads the same way and is
    // skipped too.
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    if (fields.size() != header_.size())
      throw TImportError(rowLine_, "", "полей "_cp + std::to_string(fields.size()) +
                                           ", а в заголовке "_cp + std::to_string(header_.size()));
    return true;
  }
  return false;
}

// Reads one record, which may span several lines through quoted fields. The strings already in
// fields are reused and the vector is cut to the count read; rowLine_ keeps the line where the
// record began.
bool TCsvReader::ReadRow(std::vector<std::string>& fields) {
  if (at_ >= text_.size()) return false;
  rowLine_ = line_;
  std::size_t used = 0;
  const auto field = [&]() -> std::string& {
    if (used == fields.size()) fields.emplace_back();
    std::string& next = fields[used++];
    next.clear();
    return next;
  };
  std::string* current = &field();
  while (at_ < text_.size()) {
    const char c = text_[at_];
    // A quote opens a quoted field only at the field's start.
    if (c == '"' && current->empty()) {
      // A quoted field: up to the quote that is not doubled.
      const int openedOn = line_;
      ++at_;
      while (true) {
        const std::size_t quote = text_.find('"', at_);
        if (quote == std::string_view::npos)
          throw TImportError(openedOn, "", "кавычка поля не закрыта"_cp);
        const std::string_view part = text_.substr(at_, quote - at_);
        // Newlines inside a quoted field are counted, so later errors report the right line.
        for (const char b : part) line_ += b == '\n';
        current->append(part);
        at_ = quote + 1;
        // A doubled quote stands for one quote and the search goes on: "a""b" gives a"b.
        if (at_ < text_.size() && text_[at_] == '"') {
          *current += '"';
          ++at_;
          continue;
        }
        break;
      }
      // After the closing quote, only a comma, a line end or the end of the text may follow.
      if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\r' && text_[at_] != '\n')
        throw TImportError(line_, "", "после закрывающей кавычки поля должна быть запятая"_cp);
      continue;
    }
    if (c == ',') {
      current = &field();
      ++at_;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // CRLF counts as a single line end, as do a lone CR or LF.
      at_ += (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ? 2 : 1;
      ++line_;
      break;
    }
    if (c == '"') throw TImportError(line_, "", "кавычка внутри поля без кавычек"_cp);
    const std::size_t stop = text_.find_first_of(",\r\n\"", at_);
    const std::size_t end = stop == std::string_view::npos ? text_.size() : stop;
    current->append(text_.substr(at_, end - at_));
    at_ = end;
  }
  // A trailing comma leaves an empty last field: "a,b," gives three fields. A last row without a
  // line end is still returned.
  fields.resize(used);
  return true;
}

// ---- JSON ----

std::string KindName(TImportValue::TKind kind) {
  switch (kind) {
    case TImportValue::TKind::Null: return "null";
    case TImportValue::TKind::Boolean: return "true/false";
    case TImportValue::TKind::Number: return "число"_cp;
    case TImportValue::TKind::String: return "строка"_cp;
    case TImportValue::TKind::List: return "список"_cp;
    case TImportValue::TKind::Object: return "объект"_cp;
  }
  return {};
}

// Returns the first member with this name. A wrong kind is reported at the member's line; a
// missing name is reported at the object's line.
const TImportValue& TImportValue::Member(std::string_view name, TKind wanted) const {
  for (const auto& [memberName, value] : members) {
    if (memberName != name) continue;
    if (value.kind != wanted)
      throw TImportError(value.line, std::string(name),
                         "ожидался тип \""_cp + KindName(wanted) + "\", а не \""_cp + KindName(value.kind) + "\"");
    return value;
  }
  throw TImportError(line, std::string(name), "нет такого поля"_cp);
}

void TImportValue::OnlyMembers(std::initializer_list<std::string_view> names) const {
  for (const auto& [name, value] : members) {
    bool known = false;
    for (const std::string_view allowed : names) known = known || name == allowed;
    if (!known) throw TImportError(value.line, name, "неизвестное поле"_cp);
  }
}

TImportValue ParseImportJson(std::string_view text) { return TImportJsonParser(text).ReadDocument(); }

// ---- Flat records ----

std::vector<std::size_t> MatchMembers(const std::vector<std::string_view>& fields,
                                      const std::vector<std::string>& names, int line) {
  // Marks a field that has not yet been matched.
  constexpr std::size_t None = static_cast<std::size_t>(-1);
  std::vector<std::size_t> positions(fields.size(), None);
  // For each wanted field this finds its index in names, and every field must occur exactly once.
  // With fields {a, b} and names {b, a} the result is {1, 0}; an unknown, repeated or absent name
  // throws.
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::size_t field = 0;
    while (field < fields.size() && fields[field] != names[n]) ++field;
    if (field == fields.size()) throw TImportError(line, names[n], "неизвестное поле"_cp);
    if (positions[field] != None) throw TImportError(line, names[n], "поле указано дважды"_cp);
    positions[field] = n;
  }
  for (std::size_t field = 0; field < fields.size(); ++field)
    if (positions[field] == None) throw TImportError(line, std::string(fields[field]), "нет такого поля"_cp);
  return positions;
}

// Members listed in others are skipped. Each remaining member must be a known string, and
// MatchMembers then puts the texts in names' order. With names {code, title} and the object
// {"title":"x","code":"7"}, the result is {"7", "x"}.
std::vector<std::string> StringMembers(const TImportValue& value, const std::vector<std::string_view>& names,
                                       std::initializer_list<std::string_view> others) {
  if (value.kind != TImportValue::TKind::Object)
    throw TImportError(value.line, "", "ожидался объект, а не "_cp + KindName(value.kind));
  std::vector<std::string> found, texts;
  for (const auto& [name, member] : value.members) {
    if (std::find(others.begin(), others.end(), name) != others.end()) continue;
    if (std::find(names.begin(), names.end(), name) == names.end())
      throw TImportError(member.line, name, "неизвестное поле"_cp);
    if (member.kind != TImportValue::TKind::String)
      throw TImportError(member.line, name, "ожидалась строка, а не "_cp + KindName(member.kind));
    found.push_back(name);
    texts.push_back(member.text);
  }
  const std::vector<std::size_t> positions = MatchMembers(names, found, value.line);
  std::vector<std::string> ordered;
  ordered.reserve(names.size());
  // Each position occurs once, so moving the texts out is done once per text.
  for (const std::size_t position : positions) ordered.push_back(std::move(texts[position]));
  return ordered;
}
