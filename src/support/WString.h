#pragma once
// support/WString.h: text, code-page, number and date helpers.
//
// Code page 1251 is the server's own text, code page 866 that of the older record layouts
// (account names and passwords, some goods texts). A "short text" holds at most 255
// characters: the helpers marked so cut a longer input (and their result) to 255.
// Separators come from platform/Locale.h. Stateless; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Locale.h"

// Code pages and case. The small letter yo is outside the 866 <-> 1251 table: 0xF1 (866)
// and 0xB8 (1251) pass unchanged, as do all bytes below 0x80.
std::string OemToAnsiText(std::string_view oem);
std::string AnsiToOemText(std::string_view ansi);
// Short text. Latin A-Z and Cyrillic capitals lower-cased; Yo and the Ukrainian capitals stay.
std::string OemLowerCase(std::string_view oem);
char OemUpperChar(char oem);
// Short text; OemUpperChar on every byte.
std::string OemUpperCase(std::string_view oem);
// Lower-cases code page 1251 text through code page 866 (AnsiToOemText, OemLowerCase,
// OemToAnsiText), the way logins are folded. Short text.
std::string AnsiLowerCase(std::string_view ansi);

// Removes blanks (0x20 only) from both ends.
std::string TrimBlanks(std::string_view text);
// Trims, then the first "." becomes DecimalSeparator.
std::string PointToLocalSeparator(std::string_view text);
// Trims, then the first DecimalSeparator becomes "."; when there is none and the
// separator is not ",", the first "," does instead.
std::string LocalSeparatorToPoint(std::string_view text);
// The same with a given decimal separator.
std::string LocalSeparatorToPoint(std::string_view text, char separator);

// x moved away from zero by a hair (1e-6 for up to 4 decimals, else 10^-(decimals+1)),
// so that fixed notation rounds halves up.
double RoundingShift(int decimals, double x);
// Short text. width > decimals: x with that many decimals right-aligned in at least width
// characters (with local, through PointToLocalSeparator); otherwise CompactLocalText(x)
// with local and CompactFixedText(x) without.
std::string FixedText(int width, int decimals, bool local, double x);
// At most five decimals, trailing zeros and point removed: 1.5 -> "1.5", 10 -> "10".
std::string CompactFixedText(double x);
// CompactFixedText with DecimalSeparator.
std::string CompactLocalText(double x);
std::string IntText(std::int32_t value);
// Short text: the first width characters of text, or text after enough fill to make width.
std::string PadLeft(std::string_view text, char fill, int width);
// Short text: the first width characters of text, followed by blanks up to width.
std::string PadRight(std::string_view text, int width);

// Clock texts.
struct TClockTime {
  int hours = 0, minutes = 0, seconds = 0;
};
TClockTime SplitSeconds(int seconds);
// "H:MM:SS" with the hour padded to two by a blank, or by "0" with zeroPad: " 1:02:05".
std::string SecondsToTimeText(int seconds, bool zeroPad);
int SecondsSinceMidnight();

// Compact date codes "YYMMDD", where YY is the year code: "90" 1990, ":0" 2000, "<6" 2026.
std::string YearCode(int year);
int YearOfCode(char c1, char c2);
// Four characters: the year of the first two characters, or four blanks when the text is
// shorter or one of them is a blank.
std::string YearTextOfCode(std::string_view code);
// "yyyymmdd" -> code; empty when the year is not a number.
std::string CompactDate(std::string_view ymd);
std::string TodayCompact();
// Code -> "yyyymmdd" ("<61209" -> "20261209").
std::string CompactToYmd(std::string_view code);
// Code -> "dd.mm.yyyy" (or "dd.mm.yy" without fullYear) with the given separator; empty
// for an empty or all-blank code.
std::string CompactToDisplayDate(std::string_view code, char separator, bool fullYear);
// CompactToDisplayDate with DateSeparator.
std::string CompactToLocalDate(std::string_view code, bool fullYear);

// DOS date-time: high word day | month << 5 | (year - 1980) << 9, low word
// seconds / 2 | minutes << 5 | hours << 11; years outside 1980-2107 pack to 0.
std::uint32_t DosDateTime(const TDateTime& moment);
std::uint32_t NowDosDate();
// Unpacks; throws std::runtime_error for an impossible date or time.
TDateTime DosDateToDateTime(std::uint32_t dosDate);

// Integers. 0 when text is all decimal digits (the first may be "+" or "-"), otherwise the
// 1-based position of the first character breaking that; 0 for an empty text.
int CheckIntText(std::string_view text);
struct TParsedWord {
  std::uint16_t value = 0;  // the low 16 bits of the number; meaningless on an error
  std::int32_t number = 0;  // the whole number; meaningless on an error
  int errorPosition = 0;    // 0 on success
};
// A signed 32-bit decimal integer cut to 16 bits ("70000" -> 4464, "-1" -> 65535); an
// error for a bad character, an empty text, a lone sign or a number beyond 32 bits.
TParsedWord ParseWord(std::string_view text);
