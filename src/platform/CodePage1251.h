#pragma once
// platform/CodePage1251.h: code page 1251, the server's own 8-bit text, and its
// conversions to UTF-16 (JSON strings) and UTF-8 (source literals, the terminal).
//
// Stateless; safe from any thread.

#include <string>
#include <string_view>

// One byte of code page 1251 as a UTF-16 unit. Byte 0x98, which the code page leaves
// undefined, maps to U+0098.
char16_t AnsiCharToUtf16(unsigned char c);

// One UTF-16 unit as a byte of code page 1251, or '?' when the code page lacks it.
char Utf16CharToAnsi(char16_t c);

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view text);

// UTF-8 -> code page 1251; a character the code page lacks, and every byte of a
// broken sequence, becomes '?'.
std::string Utf8ToAnsi(std::string_view utf8);
// Strict UTF-8 -> UTF-16: empty text unless every byte belongs to a well-formed sequence
// (no overlong forms, no surrogates, nothing above U+10FFFF).
std::u16string Utf8ToUtf16(std::string_view utf8);
// Code page 1251 -> UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

// A UTF-8 source literal as code page 1251: "Журнал очищен"_cp. Every Russian literal
// of the server passes through this one conversion.
std::string operator""_cp(const char* utf8, std::size_t length);
