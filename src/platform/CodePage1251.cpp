/*
 * Converts text between code page 1251 and Unicode. A byte becomes a UTF-16 unit through the
 * 128-entry UpperHalf table. A unit becomes a byte through a 65536-entry reverse table, which is
 * filled from UpperHalf on first use. Each UTF-8 routine decodes in its own way, and every one of
 * them that yields 1251 bytes ends in Utf16CharToAnsi. DecodeUtf8Lenient copies runs of plain
 * ASCII eight bytes at a time, using one word-wide test.
 */
#include "platform/CodePage1251.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// UTF-16 units of the bytes 0x80..0xFF; the bytes below 0x80 are ASCII.
constexpr char16_t UpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// The reverse table for the units that code page 1251 can hold, built once.
struct TReverseTable {
  // Indexed by the UTF-16 unit itself, so any char16_t is a valid index. Zero can mark absence
  // because every byte stored here is 0x80 or above.
  std::array<unsigned char, 0x10000> byteOf{};  // 0 = the code page lacks the unit
  TReverseTable() {
    for (int b = 0x80; b < 0x100; ++b) byteOf[UpperHalf[b - 0x80]] = static_cast<unsigned char>(b);
  }
};

const TReverseTable& Reverse() {
  // A function-local static is built once, on the first call, and its initialisation is
  // thread-safe, so no caller sees a half-filled table.
  static const TReverseTable table;
  return table;
}

// True when one of the eight bytes of word is a backslash or has its top bit set.
bool NotPlainAscii(std::uint64_t word) {
  constexpr std::uint64_t Ones = 0x0101010101010101ULL, Tops = 0x8080808080808080ULL;
  std::uint64_t backslashes = word ^ (Ones * '\\');
  // XOR with the repeated backslash turns each backslash byte into zero. When no byte has its top
  // bit set, (x - Ones) & ~x sets some top bit exactly when x has a zero byte, and ORing in word
  // adds the bytes whose own top bit is set. Example: 0x5C gives 0x00, 0x00 - 0x01 borrows to
  // 0xFF, and & ~0x00 keeps bit 0x80; 'a' (0x61) gives 0x3D, which stays below 0x80 after
  // subtracting one.
  return ((word | ((backslashes - Ones) & ~backslashes)) & Tops) != 0;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

char16_t AnsiCharToUtf16(unsigned char c) { return c < 0x80 ? c : UpperHalf[c - 0x80]; }

char Utf16CharToAnsi(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  unsigned char b = Reverse().byteOf[c];
  return b ? static_cast<char>(b) : '?';
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string text(ansi.size(), u'\0');
  for (std::size_t i = 0; i < ansi.size(); ++i) text[i] = AnsiCharToUtf16(static_cast<unsigned char>(ansi[i]));
  return text;
}

std::size_t CharactersNotInAnsi(std::u16string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A literal '?' also converts to '?', so it is tested first and not counted.
    if (text[i] == u'?' || Utf16CharToAnsi(text[i]) != '?') continue;
    ++count;
    // A high surrogate followed by a low one is counted once, and i skips the low unit. Example:
    // D83D DE00 adds 1 and moves past both units; a lone surrogate counts as one.
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) ++i;
  }
  return count;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string ansi(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) ansi[i] = Utf16CharToAnsi(text[i]);
  return ansi;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string ansi;
  ansi.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    // The lead byte's top bits give the length; a 10xxxxxx byte or one from 0xF8 up gives 0.
    // Example: 0xD0 & 0xE0 is 0xC0, so the length is 2.
    std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!whole) {
      // Only the lead byte is replaced and decoding resumes at the next byte. Example: D0 41 gives
      // "?A".
      ansi += '?';
      ++i;
      continue;
    }
    char32_t code = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    ansi += code < 0x10000 ? Utf16CharToAnsi(static_cast<char16_t>(code)) : '?';
    i += length;
  }
  return ansi;
}

char32_t DecodeUtf8Strict(std::string_view utf8, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(utf8[0]);
  char32_t code = 0;
  // Narrowing the second byte rejects bad forms from the first two bytes alone. Example: E0 9F BF
  // would decode to 0x7FF, which fits in two bytes, so after E0 the second byte must be A0..BF.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  length = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return NotUtf8;
  }
  if (utf8.size() < length) return NotUtf8;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(utf8[k]);
    const bool valid = k == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
    if (!valid) return NotUtf8;
    code = (code << 6) | (next & 0x3F);
  }
  return code;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string text;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t length = 0;
    char32_t code = DecodeUtf8Strict(utf8.substr(i), length);
    // One broken sequence anywhere discards the whole text.
    if (code == NotUtf8) return {};
    if (code < 0x10000) {
      text += static_cast<char16_t>(code);
    } else {
      // Example: U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600 &
      // 0x3FF is 0x200, giving DE00.
      code -= 0x10000;
      text += static_cast<char16_t>(0xD800 + (code >> 10));
      text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
    i += length;
  }
  return text;
}

std::string AnsiToUtf8(std::string_view ansi) {
  // Every 1251 byte is a unit that EncodeUtf8 writes in at most three bytes, so this is the worst
  // case; the string is then cut to what was written.
  std::string utf8(ansi.size() * 3, '\0');
  char* out = utf8.data();
  for (char c : ansi) out = EncodeUtf8(AnsiCharToUtf16(static_cast<unsigned char>(c)), out);
  utf8.resize(static_cast<std::size_t>(out - utf8.data()));
  return utf8;
}

std::size_t DecodeUtf8Lenient(const char* data, std::size_t size, char16_t* out,
                              bool stopAtBackslash) {
  char16_t* const first = out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  while (p < end) {
    std::uint64_t eight;
    // memcpy reads the word without an unaligned load. The fast path needs eight bytes left, none
    // of them a backslash or above 0x7F.
    if (end - p >= 8 && (std::memcpy(&eight, p, 8), !NotPlainAscii(eight))) {
      for (int i = 0; i < 8; ++i) out[i] = p[i];  // eight plain ASCII bytes at once
      out += 8;
      p += 8;
      continue;
    }
    while (p < end && *p < 0x80 && *p != '\\') *out++ = *p++;  // then one by one
    if (p == end) break;
    const unsigned char lead = *p;
    if (lead == '\\') {
      if (stopAtBackslash) return StoppedAtBackslash;
      *out++ = lead;
      ++p;
      continue;
    }
    // Example: 0xC3 has bit 0x20 clear, so 2; 0xE2 has it set, so 3. 0xF8..0xFF fail the 0xF0 test
    // and, with bit 0x20 set, get 3.
    const std::size_t length = (lead & 0xF8) == 0xF0 ? 4 : (lead & 0x20) ? 3 : 2;
    std::size_t fitting = 1;  // the lead and the further bytes that lie in 0x80..0xBF
    while (fitting < length && p + fitting < end && IsContinuation(p[fitting])) ++fitting;
    // Example: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = 0x20AC.
    if (fitting == 3 && length == 3) {
      *out++ = static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    } else if (fitting == 2 && length == 2) {
      *out++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
    } else {
      *out++ = u'\uFFFD';  // broken, or a whole sequence of four
    }
    // Only the lead and its fitting bytes are consumed, so a byte that broke a sequence is decoded
    // next on its own. Each step consumes at least one byte and writes one unit, which keeps the
    // count within size.
    p += fitting;
  }
  return static_cast<std::size_t>(out - first);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string operator""_cp(const char* utf8, std::size_t length) { return Utf8ToAnsi({utf8, length}); }
