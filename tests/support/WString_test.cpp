/*
 * Checks the text, number, time and date helpers of support/WString.h against fixed expectations,
 * mostly through tables run under SCOPED_TRACE so that a failure names its case. The code page
 * tests pass single bytes through OemToAnsiText and AnsiToOemText in both directions, and the case
 * functions are checked on code page 1251 text written with the _cp literal. Later tests cover
 * rounding, separators, padding, the 255-character cap on results, year codes and display dates,
 * DOS packed dates, and integer parsing with error positions.
 */
#include "support/WString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "platform/CodePage1251.h"

namespace {

// Each int is truncated to one char, so values from 0x80 to 0xFF give high code page bytes without
// escapes in a literal.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

}  // namespace

// Every row is checked in both directions, so the listed bytes must map one to one.
TEST(CodePageTable, MapsEachRowAndLeavesTheRestAlone) {
  struct TCase { const char* name; int oem, ansi; };
  const TCase cases[] = {
      {"first capital A", 0x80, 0xC0},  {"small p, end of first block", 0xAF, 0xEF},
      {"small r", 0xE0, 0xF0},          {"small ya", 0xEF, 0xFF},
      {"capital Yo", 0xF0, 0xA8},       {"capital Ukrainian Ye", 0xF2, 0xAA},
      {"small Ukrainian ye", 0xF3, 0xBA}, {"capital Yi", 0xF4, 0xAF},
      {"small yi", 0xF5, 0xBF},         {"numero sign", 0xFC, 0xB9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OemToAnsiText(Bytes({c.oem})), Bytes({c.ansi}));
    EXPECT_EQ(AnsiToOemText(Bytes({c.ansi})), Bytes({c.oem}));
  }
  // Outside the table: ASCII, the small yo of both pages, the pseudo-graphics of 866.
  const int unchanged[] = {0x00, 0x41, 0x7F, 0xB0, 0xDF, 0xF1, 0xF6, 0xFF};
  // These bytes are checked only from OEM to ANSI; the reverse check for the 1251 small yo follows
  // on its own.
  for (int b : unchanged) {
    SCOPED_TRACE(b);
    EXPECT_EQ(OemToAnsiText(Bytes({b})), Bytes({b}));
  }
  EXPECT_EQ(AnsiToOemText(Bytes({0xB8})), Bytes({0xB8}));  // small yo of 1251
  EXPECT_EQ(AnsiToOemText("Привет, 1!"_cp), Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, ',', ' ', '1', '!'}));
  // The round trip includes ё, so no letter of the sentence may be lost on the way through code
  // page 866.
  EXPECT_EQ(OemToAnsiText(AnsiToOemText("Съешь же ещё этих мягких булок"_cp)), "Съешь же ещё этих мягких булок"_cp);
}

// Ё, Є and Ї stay capitals, just as OemLowerCase below leaves Ё unchanged.
TEST(AnsiLowerCase, FoldsThroughCodePage866) {
  struct TCase { const char* name; std::string text, want; };
  const TCase cases[] = {
      {"Cyrillic and Latin", "ТКАНЬ Abc"_cp, "ткань abc"_cp},
      {"whole alphabet", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"_cp, "абвгдежзийклмнопрстуфхцчшщъыьэюя"_cp},
      {"capital Yo and Ukrainian capitals stay", "ЁЄЇ"_cp, "ЁЄЇ"_cp},
      {"digits and signs stay", "123-_@[`"_cp, "123-_@[`"_cp},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnsiLowerCase(c.text), c.want);
  }
  EXPECT_EQ(AnsiLowerCase("ТКАНЬ"_cp), Bytes({0xF2, 0xEA, 0xE0, 0xED, 0xFC}));  // the exact 1251 bytes
  // Input of 300 characters comes back as 255, the cap shared by the other helpers that build
  // short texts.
  EXPECT_EQ(AnsiLowerCase(std::string(300, 'A')), std::string(255, 'a'));       // a short text
}

TEST(OemUpperCase, RaisesLatinAndCyrillicButNotYo) {
  struct TCase { const char* name; std::string text, want; };
  const TCase cases[] = {
      {"Cyrillic and Latin", "абв xyz"_cp, "АБВ XYZ"_cp},
      {"second block of small letters", "рстуфхцчшщъыьэюя"_cp, "РСТУФХЦЧШЩЪЫЬЭЮЯ"_cp},
      {"Ukrainian small letters", "єї"_cp, "ЄЇ"_cp},
      {"small yo stays small", "ё"_cp, "ё"_cp},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Texts go to code page 866 first and come back after, because OemUpperCase works on OEM
    // bytes.
    EXPECT_EQ(OemToAnsiText(OemUpperCase(AnsiToOemText(c.text))), c.want);
  }
  EXPECT_EQ(OemUpperCase(std::string(300, 'a')), std::string(255, 'A'));
  EXPECT_EQ(OemLowerCase(Bytes({0x8F, 0x90, 0x9F, 0xF0})), Bytes({0xAF, 0xE0, 0xEF, 0xF0}));  // П Р Я Ё
}

// Only the blank character is removed. A tab at either end leaves the whole text unchanged.
TEST(TrimBlanks, RemovesOnlyBlanks) {
  struct TCase { const char* name; std::string text, want; };
  const TCase cases[] = {
      {"both ends", "  1.50 ", "1.50"},
      {"only blanks", "   ", ""},
      {"empty", "", ""},
      {"inner blanks stay", " a b ", "a b"},
      {"a tab is not a blank", "\t1 \t", "\t1 \t"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimBlanks(c.text), c.want);
  }
}

// Blanks are trimmed first. Then only the first character that is the given separator or a comma
// becomes a point, so "1;5,0" with ';' gives "1.5,0".
TEST(LocalSeparatorToPoint, TurnsTheFirstSeparatorIntoAPoint) {
  struct TCase { const char* name; char separator; std::string text, want; };
  const TCase cases[] = {
      {"comma", ',', "1,5", "1.5"},
      {"point left alone", ',', "1.5", "1.5"},
      {"blanks trimmed first", ',', "  1,5 ", "1.5"},
      {"only the first comma", ',', "1,2,3", "1.2,3"},
      {"point separator, point stays", '.', "1.5", "1.5"},
      {"point separator, a comma still becomes a point", '.', "1,5", "1.5"},
      {"other separator found first", ';', "1;5,0", "1.5,0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocalSeparatorToPoint(c.text, c.separator), c.want);
  }
  EXPECT_EQ(LocalSeparatorToPoint(" 2,75"), "2.75");
  // PointToLocalSeparator also trims, and it turns only the first point into a comma.
  EXPECT_EQ(PointToLocalSeparator(" 1.5.0 "), "1,5.0");
}

// Results are right-aligned in the width: 0.125 at width 15 gives 11 blanks and "0.13". With the
// local separator the blanks are trimmed. When the width is not above the decimals, trailing zeros
// are dropped. -1.005 is expected to give -1.01, and -0.0000001 gives 0.00 with no minus sign.
TEST(FixedText, RoundsHalvesAwayFromZeroAndAligns) {
  struct TCase { const char* name; int width, decimals; bool local; double x; std::string want; };
  const TCase cases[] = {
      {"half rounds up", 15, 2, false, 0.125, std::string(11, ' ') + "0.13"},
      {"local separator, trimmed", 15, 2, true, 0.125, "0,13"},
      {"no decimals", 5, 0, false, 2.5, "    3"},
      {"negative half rounds away from zero", 6, 2, false, -1.005, " -1.01"},
      {"a hair below zero becomes zero", 5, 2, false, -0.0000001, " 0.00"},
      {"wider than the field", 2, 1, false, 1234.5, "1234.5"},
      {"width not above decimals: compact", 2, 2, false, 1.5, "1.5"},
      {"width not above decimals: compact local", 3, 3, true, 1.25, "1,25"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FixedText(c.width, c.decimals, c.local, c.x), c.want);
  }
  EXPECT_EQ(FixedText(300, 2, false, 1).size(), 255u);  // a short text
}

// At most five decimals are kept, so 1.234567 becomes 1.23457. Only zeros after the point are
// dropped, so 10 and 100000 keep theirs.
TEST(CompactFixedText, DropsTrailingZerosOfTheFiveDecimals) {
  struct TCase { const char* name; double x; std::string want; };
  const TCase cases[] = {
      {"one decimal", 1.5, "1.5"},
      {"whole", 2, "2"},
      {"zero in the units stays", 10, "10"},
      {"zeros of the integer part stay", 100000, "100000"},
      {"zero", 0, "0"},
      {"negative", -0.5, "-0.5"},
      {"rounded to five decimals", 1.234567, "1.23457"},
      {"five decimals kept", 0.00001, "0.00001"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompactFixedText(c.x), c.want);
  }
  EXPECT_EQ(CompactLocalText(2.25), "2,25");
}

// PadLeft cuts an overlong text to its first characters. The smallest int is written as
// -2147483647 - 1 so that the expression stays an int.
TEST(PadLeft, FillsOrCuts) {
  EXPECT_EQ(PadLeft("7", '0', 2), "07");
  EXPECT_EQ(PadLeft("123", '0', 2), "12");  // cut to the first characters, not the last
  EXPECT_EQ(PadLeft("", ' ', 3), "   ");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcd");
  EXPECT_EQ(PadRight("", 0), "");
  EXPECT_EQ(IntText(-2147483647 - 1), "-2147483648");
}

// 3725 seconds are 1 hour, 2 minutes and 5 seconds. For 360061 seconds, which is 100 hours, only
// the hour digits "10" remain.
TEST(SecondsToTimeText, PadsTheHourWithABlankOrAZero) {
  struct TCase { const char* name; int seconds; bool zeroPad; std::string want; };
  const TCase cases[] = {
      {"blank before one-digit hour", 3725, false, " 1:02:05"},
      {"zero before one-digit hour", 3725, true, "01:02:05"},
      {"midnight", 0, false, " 0:00:00"},
      {"last second of the day", 86399, true, "23:59:59"},
      {"three-digit hours keep their first two digits", 360000 + 61, false, "10:01:01"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecondsToTimeText(c.seconds, c.zeroPad), c.want);
  }
  TClockTime t = SplitSeconds(3725);
  EXPECT_EQ(t.hours, 1);
  EXPECT_EQ(t.minutes, 2);
  EXPECT_EQ(t.seconds, 5);
}

// The first code character is '0' plus the decades since 1900, so 2000 gives ':' and 2026 gives
// '<'. Both follow '9' in ASCII, which keeps the codes sorting by year. The second character is
// the last digit of the year.
TEST(CompactDate, EncodesTheYearSoCodesSortAcrossCenturies) {
  struct TCase { const char* name; int year; std::string code; };
  const TCase years[] = {
      {"1990", 1990, "90"}, {"1999", 1999, "99"}, {"2000", 2000, ":0"},
      {"2019", 2019, ";9"}, {"2026", 2026, "<6"},
  };
  for (const TCase& c : years) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(YearCode(c.year), c.code);
    EXPECT_EQ(YearOfCode(c.code[0], c.code[1]), c.year);
  }
  // A year that is not all digits gives an empty code. A blank year code, or one that is too short
  // or ends in a blank, gives four blanks.
  EXPECT_EQ(CompactDate("20261209"), "<61209");
  EXPECT_EQ(CompactDate("2O261209"), "");   // the letter O in the year
  EXPECT_EQ(CompactDate(""), "");           // no year at all
  EXPECT_EQ(CompactToYmd("<61209"), "20261209");
  EXPECT_EQ(CompactToYmd("  1209"), "    1209");
  EXPECT_EQ(YearTextOfCode("9"), "    ");
  EXPECT_EQ(YearTextOfCode("9 "), "    ");
}

// An empty or blank code gives an empty text. A short code is padded with blanks, so "<612" has a
// blank day.
TEST(CompactToDisplayDate, WritesDayMonthYear) {
  struct TCase { const char* name; std::string code; char separator; bool fullYear; std::string want; };
  const TCase cases[] = {
      {"full year", "<61209", '.', true, "09.12.2026"},
      {"two-digit year", "<61209", '.', false, "09.12.26"},
      {"other separator", "991231", '/', true, "31/12/1999"},
      {"empty code", "", '.', true, ""},
      {"blank code", "      ", '.', true, ""},
      {"short code padded with blanks", "<612", '.', true, "  .12.2026"},
      {"unknown year", "  1209", '.', true, "09.12.    "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompactToDisplayDate(c.code, c.separator, c.fullYear), c.want);
  }
  EXPECT_EQ(CompactToLocalDate("<61209", false), "09.12.26");
}

TEST(CompactDate, TodayIsTheLocalDate) {
  TDateTime now = LocalNow();
  char ymd[16];
  std::snprintf(ymd, sizeof ymd, "%04d%02d%02d", now.year, now.month, now.day);
  EXPECT_EQ(CompactToYmd(TodayCompact()), ymd);  // (a run across midnight would fail once)
  int seconds = SecondsSinceMidnight();
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 86400);
}

// The high word holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
// above them, so 2026 is 46. The low word holds the halved seconds, so 31 seconds pack as 15 and
// unpack as 30.
TEST(DosDateTime, PacksAndUnpacksLocalTime) {
  TDateTime moment{2026, 12, 9, 14, 5, 31};
  std::uint32_t packed = DosDateTime(moment);
  EXPECT_EQ(packed >> 16, 9u + 12 * 32 + 46 * 512);
  EXPECT_EQ(packed & 0xFFFF, 15u + 5 * 32 + 14 * 2048);
  EXPECT_EQ(DosDateToDateTime(packed), (TDateTime{2026, 12, 9, 14, 5, 30}));  // two-second steps

  // Years before 1980 or after 2107 do not fit the seven year bits and give 0.
  EXPECT_EQ(DosDateTime({1979, 12, 31, 23, 59, 59}), 0u);
  EXPECT_EQ(DosDateTime({2108, 1, 1, 0, 0, 0}), 0u);
  EXPECT_NE(DosDateTime({2107, 12, 31, 23, 59, 58}), 0u);
  EXPECT_EQ(DosDateToDateTime(DosDateTime({2024, 2, 29, 0, 0, 0})), (TDateTime{2024, 2, 29, 0, 0, 0}));
  EXPECT_NE(NowDosDate(), 0u);
}

// Each bad value uses the same bit layout. Year 45 is 2025, a common year, and a stored 30 means
// 60 seconds.
TEST(DosDateToDateTime, RejectsImpossibleDates) {
  struct TCase { const char* name; std::uint32_t dosDate; };
  const TCase bad[] = {
      {"zero: day and month 0", 0},
      {"month 13", (1u | 13u << 5 | 46u << 9) << 16},
      {"30 February", (30u | 2u << 5 | 46u << 9) << 16},
      {"29 February of a common year", (29u | 2u << 5 | 45u << 9) << 16},
      {"hour 24", (1u | 1u << 5 | 46u << 9) << 16 | 24u << 11},
      {"minute 60", (1u | 1u << 5 | 46u << 9) << 16 | 60u << 5},
      {"second 60", (1u | 1u << 5 | 46u << 9) << 16 | 30u},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(DosDateToDateTime(c.dosDate), std::runtime_error);
  }
}

// An errorPosition of 0 means success. Only the low 16 bits of the 32-bit value are kept: 70000 -
// 65536 gives 4464, and -1 gives 65535.
TEST(ParseWord, ReadsSigned32BitsAndKeepsTheLow16) {
  struct TCase { const char* name; std::string text; int value; };
  const TCase cases[] = {
      {"port", "8080", 8080},
      {"plus sign", "+8081", 8081},
      {"beyond 16 bits wraps", "70000", 4464},
      {"minus one", "-1", 65535},
      {"largest 32-bit value", "2147483647", 0xFFFF},
      {"smallest 32-bit value", "-2147483648", 0},
      {"leading zeros", "007", 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TParsedWord parsed = ParseWord(c.text);
    EXPECT_EQ(parsed.errorPosition, 0);
    EXPECT_EQ(parsed.value, c.value);
  }
  const TCase bad[] = {
      {"empty", "", 0},
      {"a sign alone", "+", 0},
      {"a trailing blank is not trimmed", "8081 ", 0},
      {"a leading blank", " 8081", 0},
      {"beyond 32 bits", "2147483648", 0},
      {"below 32 bits", "-2147483649", 0},
      {"sign in the middle", "1-2", 0},
  };
  for (const TCase& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(ParseWord(c.text).errorPosition, 0);
  }
}

// Positions count from 1, and 0 means the text is accepted, the empty text included. A sign is
// allowed only as the first character.
TEST(CheckIntText, GivesThePositionOfTheFirstBadCharacter) {
  struct TCase { const char* name; std::string text; int want; };
  const TCase cases[] = {
      {"letter", "12a4", 3}, {"negative", "-12", 0}, {"sign not first", "1-2", 2},
      {"empty", "", 0},      {"blank first", " 1", 1}, {"two signs", "+-1", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckIntText(c.text), c.want);
  }
}
