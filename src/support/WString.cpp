/*
 * Converts single-byte Cyrillic text between code pages 866 and 1251, folds case in 866, trims,
 * pads and cuts text to the 255-character limit, formats numbers in fixed notation, and packs
 * dates into compact codes and DOS date-time words. The functions keep no state and build on one
 * another. AnsiLowerCase goes through both code-page converters. The number texts pass through
 * Fixed, RoundingShift and the separator swaps, and the date texts through ParseWord, YearCode and
 * YearTextOfCode. The only outside inputs are LocalNow and the separators of the platform locale.
 */
#include "support/WString.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

// The limit of a short text; Short cuts any longer view to it without copying.
constexpr std::size_t ShortTextLength = 255;

std::string_view Short(std::string_view text) { return text.substr(0, ShortTextLength); }

// Widens through unsigned char so that bytes above 0x7F compare as 0x80..0xFF instead of as
// negative values; Char narrows such a value back to a char.
unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
char Char(int b) { return static_cast<char>(static_cast<unsigned char>(b)); }

// The upper half of code page 866 and the bytes it turns into in code page 1251; a byte
// that maps to itself is outside the table (0xB0-0xDF, yo 0xF1, and the rest above 0xF5).
int OemToAnsiByte(int b) {
  // For example, byte 0x80 becomes 0xC0, 0xAF becomes 0xEF, and 0xE0 becomes 0xF0.
  if (b >= 0x80 && b <= 0xAF) return b + 0x40;
  if (b >= 0xE0 && b <= 0xEF) return b + 0x10;
  switch (b) {
    case 0xF0: return 0xA8;
    case 0xF2: return 0xAA;
    case 0xF3: return 0xBA;
    case 0xF4: return 0xAF;
    case 0xF5: return 0xBF;
    case 0xFC: return 0xB9;
    default: return b;
  }
}

int AnsiToOemByte(int b) {
  // The inverse of OemToAnsiByte: 0xC0 goes back to 0x80, 0xF0 to 0xE0, and the six single cases
  // swap back.
  if (b >= 0xC0 && b <= 0xEF) return b - 0x40;
  if (b >= 0xF0) return b - 0x10;
  switch (b) {
    case 0xA8: return 0xF0;
    case 0xAA: return 0xF2;
    case 0xBA: return 0xF3;
    case 0xAF: return 0xF4;
    case 0xBF: return 0xF5;
    case 0xB9: return 0xFC;
    default: return b;
  }
}

std::string Fixed(int width, int decimals, double x) {
  // The first call only measures. The second writes into a string of exactly that length, and
  // size()+1 gives snprintf room for its terminating null in the string's own terminator slot.
  int length = std::snprintf(nullptr, 0, "%*.*f", width, decimals, x);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, "%*.*f", width, decimals, x);
  return text;
}

std::string_view Slice(std::string_view text, std::size_t from, std::size_t count) {
  // A start at or past the end gives an empty view instead of the out_of_range that substr throws.
  return from < text.size() ? text.substr(from, count) : std::string_view();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string OemToAnsiText(std::string_view oem) {
  std::string ansi(oem);
  for (char& c : ansi) c = Char(OemToAnsiByte(Byte(c)));
  return ansi;
}

std::string AnsiToOemText(std::string_view ansi) {
  std::string oem(ansi);
  for (char& c : oem) c = Char(AnsiToOemByte(Byte(c)));
  return oem;
}

std::string OemLowerCase(std::string_view oem) {
  std::string text(Short(oem));
  for (char& c : text) {
    int b = Byte(c);
    // The small letters of 866 lie in two blocks, so capitals 0x80-0x8F go to 0xA0-0xAF and
    // 0x90-0x9F go to 0xE0-0xEF. For example, 0x91 becomes 0xE1.
    if ((b >= 0x41 && b <= 0x5A) || (b >= 0x80 && b <= 0x8F)) c = Char(b + 0x20);
    else if (b >= 0x90 && b <= 0x9F) c = Char(b + 0x50);
  }
  return text;
}

char OemUpperChar(char oem) {
  int b = Byte(oem);
  if ((b >= 0x61 && b <= 0x7A) || (b >= 0xA0 && b <= 0xAF)) return Char(b - 0x20);
  // Undoes both blocks of OemLowerCase, and also pairs 0xF3 with 0xF2 and 0xF5 with 0xF4, which
  // OemLowerCase leaves alone.
  if (b >= 0xE0 && b <= 0xEF) return Char(b - 0x50);
  if (b == 0xF3) return Char(0xF2);
  if (b == 0xF5) return Char(0xF4);
  return oem;
}

std::string OemUpperCase(std::string_view oem) {
  std::string text(Short(oem));
  for (char& c : text) c = OemUpperChar(c);
  return text;
}

std::string AnsiLowerCase(std::string_view ansi) { return OemToAnsiText(OemLowerCase(AnsiToOemText(ansi))); }

std::string TrimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  // An empty or all-blank text gives an empty result.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string PointToLocalSeparator(std::string_view text) {
  std::string result = TrimBlanks(text);
  std::size_t point = result.find('.');
  if (point != std::string::npos) result[point] = DecimalSeparator;
  return result;
}

std::string LocalSeparatorToPoint(std::string_view text) { return LocalSeparatorToPoint(text, DecimalSeparator); }

std::string LocalSeparatorToPoint(std::string_view text, char separator) {
  std::string result = TrimBlanks(text);
  std::size_t at = result.find(separator);
  // A text that uses the other common separator still converts: with separator '.', "3,5" becomes
  // "3.5".
  if (at == std::string::npos && separator != ',') at = result.find(',');
  if (at != std::string::npos) result[at] = '.';
  return result;
}

double RoundingShift(int decimals, double x) {
  // With 2 decimals, 2.345 is shifted to 2.345001 and prints as "2.35"; with 6 decimals the shift
  // is 1e-7. Values from -b upward move up, lower ones move down.
  double b = decimals <= 4 ? 0.000001 : std::pow(10.0, -(decimals + 1));
  return x >= -b ? x + b : x - b;
}

std::string FixedText(int width, int decimals, bool local, double x) {
  if (width <= decimals) return local ? CompactLocalText(x) : CompactFixedText(x);
  std::string text = Fixed(width, decimals, RoundingShift(decimals, x));
  if (local) text = PointToLocalSeparator(text);
  // The cut to 255 only matters for widths larger than that.
  return std::string(Short(text));
}

std::string CompactFixedText(double x) {
  std::string text = Fixed(20, 5, RoundingShift(5, x));
  // With five decimals, at most five zeros can trail. For example, 10 prints as "10.00000" padded
  // to 20, loses all five zeros, then the point, then the leading blanks, leaving "10".
  for (int i = 0; i < 5 && !text.empty() && text.back() == '0'; ++i) text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return TrimBlanks(text);
}

std::string CompactLocalText(double x) { return PointToLocalSeparator(CompactFixedText(x)); }

std::string IntText(std::int32_t value) { return std::to_string(value); }

std::string PadLeft(std::string_view text, char fill, int width) {
  // The width is clamped to 0..255, so a negative width gives an empty text.
  std::size_t n = static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(ShortTextLength)));
  text = Short(text);
  // A longer text keeps its start: "12345" with width 3 gives "123".
  if (text.size() >= n) return std::string(text.substr(0, n));
  return std::string(n - text.size(), fill) + std::string(text);
}

std::string PadRight(std::string_view text, int width) {
  std::size_t n = static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(ShortTextLength)));
  std::string result(Short(text).substr(0, n));
  result.resize(n, ' ');
  return result;
}

// For example, 3725 gives 1 h, 2 min, 5 s; hours do not wrap at 24, so 90000 gives 25.
TClockTime SplitSeconds(int seconds) { return {seconds / 3600, seconds / 60 % 60, seconds % 60}; }

std::string SecondsToTimeText(int seconds, bool zeroPad) {
  TClockTime clock = SplitSeconds(seconds);
  // Minutes and seconds are always padded with "0"; only the hour's fill depends on zeroPad.
  return PadLeft(IntText(clock.hours), zeroPad ? '0' : ' ', 2) + TimeSeparator + PadLeft(IntText(clock.minutes), '0', 2) +
         TimeSeparator + PadLeft(IntText(clock.seconds), '0', 2);
}

int SecondsSinceMidnight() {
  TDateTime now = LocalNow();
  return now.hour * 3600 + now.minute * 60 + now.second;
}

// For 2026: 202 - 190 = 12 and 48 + 12 = 60, which is "<", followed by "6". Years of the 1900s get
// a digit as their first character.
std::string YearCode(int year) { return {Char(48 + (year / 10 - 190)), Char('0' + year % 10)}; }

// Undoes YearCode: for "<" (60) and "6" (54), 600 + 54 + 1372 = 2026.
int YearOfCode(char c1, char c2) { return 10 * Byte(c1) + Byte(c2) + 1372; }

std::string YearTextOfCode(std::string_view code) {
  // Four blanks keep the year column as wide as a real year.
  if (code.size() < 2 || code[0] == ' ' || code[1] == ' ') return "    ";
  return PadLeft(IntText(YearOfCode(code[0], code[1])), ' ', 4);
}

std::string CompactDate(std::string_view ymd) {
  TParsedWord year = ParseWord(Slice(ymd, 0, 4));
  // A ymd shorter than one character slices to an empty text, which ParseWord rejects, as it
  // rejects any non-digit in the year.
  if (year.errorPosition != 0) return {};
  // Only the low 16 bits of the year are used; month and day are copied unchecked, up to four
  // characters.
  return YearCode(year.value) + std::string(Slice(ymd, 4, 4));
}

std::string TodayCompact() {
  TDateTime now = LocalNow();
  char ymd[16];
  std::snprintf(ymd, sizeof ymd, "%04d%02d%02d", now.year, now.month, now.day);
  return CompactDate(ymd);
}

std::string CompactToYmd(std::string_view code) { return YearTextOfCode(Slice(code, 0, 2)) + std::string(Slice(code, 2, 4)); }

std::string CompactToDisplayDate(std::string_view code, char separator, bool fullYear) {
  if (TrimBlanks(code).empty()) return {};
  // Padding to six characters keeps the substr calls below in range for short codes. For example,
  // "<61209" gives "09.12.2026", or "09.12.26" without fullYear.
  std::string k = PadRight(code, 6);
  std::string year = YearTextOfCode(k);
  if (!fullYear) year = year.substr(2);
  return k.substr(4, 2) + separator + k.substr(2, 2) + separator + year;
}

std::string CompactToLocalDate(std::string_view code, bool fullYear) {
  return CompactToDisplayDate(code, DateSeparator, fullYear);
}

std::uint32_t DosDateTime(const TDateTime& moment) {
  // The year field has 7 bits, offsets 0..127.
  if (moment.year < 1980 || moment.year > 2107) return 0;
  std::uint32_t date = static_cast<std::uint32_t>(moment.day | moment.month << 5 | (moment.year - 1980) << 9);
  // Seconds are stored halved in 5 bits, so 59 s packs as 29 and unpacks as 58.
  std::uint32_t time = static_cast<std::uint32_t>(moment.second / 2 | moment.minute << 5 | moment.hour << 11);
  return date << 16 | time;
}

std::uint32_t NowDosDate() { return DosDateTime(LocalNow()); }

TDateTime DosDateToDateTime(std::uint32_t dosDate) {
  std::uint32_t date = dosDate >> 16, time = dosDate & 0xFFFF;
  TDateTime moment{static_cast<int>(date >> 9) + 1980, static_cast<int>(date >> 5 & 0x0F), static_cast<int>(date & 0x1F),
                   static_cast<int>(time >> 11), static_cast<int>(time >> 5 & 0x3F), static_cast<int>(time & 0x1F) * 2};
  static constexpr int DaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = moment.year % 4 == 0 && (moment.year % 100 != 0 || moment.year % 400 == 0);
  // February gets 29 days in leap years: 2000 is leap, 2100 is not.
  bool dateValid = moment.month >= 1 && moment.month <= 12 && moment.day >= 1 &&
                   moment.day <= DaysInMonth[moment.month - 1] + (leap && moment.month == 2 ? 1 : 0);
  bool timeValid = moment.hour < 24 && moment.minute < 60 && moment.second < 60;
  if (!dateValid || !timeValid) throw std::runtime_error("Invalid DOS date-time " + std::to_string(dosDate));
  return moment;
}

int CheckIntText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A sign is accepted only at the first position, so "12-3" gives 3; an empty text skips the
    // loop and gives 0.
    bool sign = i == 0 && (text[i] == '+' || text[i] == '-');
    if (!sign && !IsDigit(text[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

TParsedWord ParseWord(std::string_view text) {
  TParsedWord result;
  result.errorPosition = CheckIntText(text);
  if (result.errorPosition != 0) return result;
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) {  // empty, or a sign alone
    result.errorPosition = static_cast<int>(i) + 1;
    return result;
  }
  std::int64_t value = 0;
  // The negative limit is 2147483648, so "-2147483648" parses, while "2147483648" fails at
  // position 10.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  for (; i < text.size(); ++i) {
    value = value * 10 + (text[i] - '0');
    // Checking after each digit keeps the value far inside the int64 range.
    if (value > limit) {
      result.errorPosition = static_cast<int>(i) + 1;
      return result;
    }
  }
  if (negative) value = -value;
  result.number = static_cast<std::int32_t>(value);
  // Going through unsigned keeps the two's-complement bits: -1 gives 65535.
  result.value = static_cast<std::uint16_t>(static_cast<std::uint32_t>(result.number) & 0xFFFF);
  return result;
}
