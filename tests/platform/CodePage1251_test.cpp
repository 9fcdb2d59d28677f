/*
 * Checks the code page 1251 conversions. One table of broken UTF-8 runs through all three
 * decoders, so each decoder's rule for bad bytes shows side by side. Every byte value goes round
 * through UTF-8 and UTF-16 and must come back unchanged. The ASCII-only comparison and hex digit
 * helpers are probed at their edges.
 */
#include "platform/CodePage1251.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the output one UTF-16 unit per input byte, the most that UTF-8 can decode to, then trims
// it to the count returned. The StoppedAtBackslash sentinel becomes a marker text, so a stop
// compares like any other result.
std::u16string Lenient(std::string_view utf8, bool stopAtBackslash = false) {
  std::u16string units(utf8.size(), u'\0');
  std::size_t count = DecodeUtf8Lenient(utf8.data(), utf8.size(), units.data(), stopAtBackslash);
  if (count == StoppedAtBackslash) return u"(stopped)";
  units.resize(count);
  return units;
}

}  // namespace

// The three decoders differ on purpose; one input each shows where.
TEST(CodePage1251, EachDecoderKeepsItsOwnRuleForBrokenInput) {
  struct TCase {
    const char* name;
    std::string utf8;
    std::string ansi;        // Utf8ToAnsi: per byte, "?"
    std::u16string strict;   // Utf8ToUtf16: all or nothing
    std::u16string lenient;  // DecodeUtf8Lenient: U+FFFD, the rest kept
  };
  const TCase cases[] = {
      {"well formed", "a\xD0\x94", "aД"_cp, u"aД", u"aД"},
      {"cut by the end", "a\xD0", "a?", u"", u"a\uFFFD"},
      {"overlong zero", "\xC0\x80", std::string(1, '\0'), u"", std::u16string(1, u'\0')},
      {"surrogate", "\xED\xA0\xBD", "?", u"", u"\xD83D"},
      {"beyond U+FFFF", "\xF0\x9F\x98\x80", "?", u"\xD83D\xDE00", u"\uFFFD"},
      {"code page 1251 bytes", "Да"_cp, "??", u"", u"\uFFFD\uFFFD"},
      {"lone continuation byte", "\x80x", "?x", u"", u"\uFFFDx"},
      {"lead with one of two further bytes", "\xE2\x82x", "??x", u"", u"\uFFFDx"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.strict);
    EXPECT_EQ(Lenient(c.utf8), c.lenient);
  }
  // A backslash decodes as itself unless stopping is asked for; then even a late one ends the
  // whole call.
  EXPECT_EQ(Lenient("a\\b"), u"a\\b");
  EXPECT_EQ(Lenient("a long plain text, then \\n", true), u"(stopped)");
}

TEST(CodePage1251, EveryByteComesBackThroughUtf8AndUtf16) {
  std::string all;
  // All 256 values are used, so any byte that a conversion drops or merges with another breaks the
  // equality.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf16ToAnsi(Utf8ToUtf16(AnsiToUtf8(all))), all);
  EXPECT_EQ(Utf16ToAnsi(Lenient(AnsiToUtf8(all))), all);
  EXPECT_EQ(AnsiToUtf8("Ж€"_cp), "Ж€");
}

TEST(CodePage1251, AsciiHelpers) {
  EXPECT_TRUE(SameTextAscii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(SameTextAscii("abc", "abcd"));
  EXPECT_FALSE(SameTextAscii("[", "{"));  // 0x5B and 0x7B differ by the case bit, not by case
  EXPECT_FALSE(SameTextAscii("Д"_cp, "д"_cp));  // only ASCII letters fold
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(HexDigit(c), value) << c;
}
