#pragma once
// platform/CodePage1251.h: code page 1251, the server's own 8-bit text, and its
// conversions to UTF-16 (JSON strings) and UTF-8 (source literals, the terminal, JSON
// text); also the two ASCII helpers every text reader shares.
//
// There is one UTF-8 encoder (EncodeUtf8) and three decoders, each for its own callers
// and each with its own rule for broken input: Utf8ToAnsi (per byte, "?" for what it
// cannot use), Utf8ToUtf16 (strict, all or nothing; its one-character step
// DecodeUtf8Strict also serves the log's view of client text) and DecodeUtf8Lenient (the
// rule of JSON strings, U+FFFD for what it cannot use).
//
// Stateless; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

// One byte of code page 1251 as a UTF-16 unit. Byte 0x98, which the code page leaves
// undefined, maps to U+0098.
char16_t AnsiCharToUtf16(unsigned char c);

// One UTF-16 unit as a byte of code page 1251, or '?' when the code page lacks it.
char Utf16CharToAnsi(char16_t c);

std::u16string AnsiToUtf16(std::string_view ansi);

// How many characters of text code page 1251 lacks, each of which Utf16ToAnsi writes as
// "?" (a surrogate pair counts as one character).
std::size_t CharactersNotInAnsi(std::u16string_view text);
std::string Utf16ToAnsi(std::u16string_view text);

// Writes one UTF-16 unit as UTF-8 at out (one to three bytes; a surrogate is written on
// its own like any other unit) and returns the end of what it wrote.
inline char* EncodeUtf8(char16_t unit, char* out) {
  if (unit < 0x80) {
    *out++ = static_cast<char>(unit);
  } else if (unit < 0x800) {
    *out++ = static_cast<char>(0xC0 | (unit >> 6));
    *out++ = static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | (unit >> 12));
    *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (unit & 0x3F));
  }
  return out;
}

// Code page 1251 -> UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 -> code page 1251, for console input, request parameters and source literals.
// Rule: per byte. The lead byte's top bits give the length (two, three or four bytes)
// and every further byte must lie in 0x80..0xBF; a character the code page lacks becomes
// one "?", and so does every byte of a broken sequence.
std::string Utf8ToAnsi(std::string_view utf8);

// UTF-8 -> UTF-16, for the buyers' name search, which lists everyone for a text that
// does not decode. Rule: strict. Empty text unless every byte belongs to a well-formed
// sequence (no overlong forms, no surrogates, nothing above U+10FFFF).
std::u16string Utf8ToUtf16(std::string_view utf8);

// What DecodeUtf8Strict returns for a sequence that is not well-formed.
constexpr char32_t NotUtf8 = static_cast<char32_t>(-1);

// The character of the UTF-8 sequence that utf8 (not empty) begins with, under the
// strict rule of Utf8ToUtf16, with its length in bytes; NotUtf8 when it is not
// well-formed.
char32_t DecodeUtf8Strict(std::string_view utf8, std::size_t& length);

// What DecodeUtf8Lenient returns when it stops at a backslash.
constexpr std::size_t StoppedAtBackslash = static_cast<std::size_t>(-1);

// UTF-8 -> UTF-16 for the strings of JSON text. Rule: lenient. A byte from 0xF0 to 0xF7
// opens a sequence of four bytes, any other byte from 0x80 up one of three when its bit
// 0x20 is set and of two otherwise; every further byte must lie in 0x80..0xBF, nothing
// else is checked. A sequence of four (a character beyond U+FFFF, which code page 1251
// lacks anyway) becomes U+FFFD, and so does each broken sequence (its lead byte with the
// further bytes that did fit); decoding goes on after it, so the rest of the text stays.
// Writes into out, which has room for size units (one byte never gives more than one
// unit), and returns the number of units written; with stopAtBackslash, StoppedAtBackslash
// as soon as it meets a backslash.
std::size_t DecodeUtf8Lenient(const char* data, std::size_t size, char16_t* out,
                              bool stopAtBackslash);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when a and b are equal once ASCII letters are folded to one case; bytes from 0x80
// up are compared as they are.
bool SameTextAscii(std::string_view a, std::string_view b);

// A UTF-8 source literal as code page 1251: "Журнал очищен"_cp. Every Russian literal
// of the server passes through this one conversion.
std::string operator""_cp(const char* utf8, std::size_t length);
