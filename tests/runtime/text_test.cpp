#include "runtime/text.h"

#include <gtest/gtest.h>

namespace scrivora {
namespace {

TEST(Utf16ToUtf8, EncodesEachUnitOnItsOwn) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
      {u"\U0001F4DD", "??"},  // a surrogate pair becomes two question marks
      {u"a\uFFFEb\uFFFFc", "a?b?c"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {{u'a', 0xDC00, u'b', 0xD800}, "a?b?"},  // lone low and high surrogates
      // A pair across the end of the first 1024-unit piece.
      {std::u16string(1023, u'x') + u"\U0001F4DD\u00e9", std::string(1023, 'x') + "??\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
  }
}

// Long text goes through in pieces: characters of every width on and around
// the piece boundaries, appended after what the string already holds.
TEST(Utf16ToUtf8, AppendsLongTextAfterWhatIsThere) {
  std::u16string in;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    static const char16_t units[] = {u'a', 0x00e9, 0x20ac, 0xD83D, u'z', u'7', u'<'};
    static const char* const bytes[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "?", "z", "7", "<"};
    const int k = (i * 7 + i / 3) % 7;
    in += units[k];
    expected += bytes[k];
  }
  std::string out = "head:";
  AppendUtf16ToUtf8(in, out);
  EXPECT_EQ(out, "head:" + expected);
}

TEST(Utf8ToUtf16, DecodesSequencesAndStopsAtFaults) {
  struct Case {
    std::string in;
    bool ok;
    std::u16string out;
  } cases[] = {
      {"", true, u""},
      {"plain ascii text, long enough for the fast path", true,
       u"plain ascii text, long enough for the fast path"},
      {"caf\xc3\xa9", true, u"caf\u00e9"},
      {"\xe2\x82\xac", true, u"\u20ac"},
      {"\xc0\x80x", true, u""},                   // an overlong NUL still ends the text
      {std::string("ab\0cd", 5), true, u"ab"},    // NUL ends the text
      {"\xf0\x9f\x93\x9d", true, u"\uF4DD"},      // U+1F4DD kept to its low 16 bits
      {"\xf8\x88\x80\x80\x81", true, u"\u0001"},  // five-byte form: 0x200001 -> 0x0001
      {"ab\xff", false, u"ab"},                   // invalid lead byte
      {"ab\xc3", false, u"ab"},                   // short input
      {"ab\xc3(", false, u"ab"},                  // bad continuation
      {"a\xed\xa0\x80z", false, u"a"},            // encoded surrogate
      {"a\xef\xbf\xbe", false, u"a"},             // U+FFFE
      {"a\xef\xbf\xbf", false, u"a"},             // U+FFFF
      {"abcdefgh", true, u"abcdefgh"},            // exactly one block of eight
      {"abcdefghi\xc3\xa9", true, u"abcdefghi\u00e9"},
      {std::string("abcdefg\0ijklmnop", 16), true, u"abcdefg"},  // NUL inside a block
      {std::string("abcdefgh\0", 9), true, u"abcdefgh"},
      {"abcdefg\xc3\xa9xyz", true, u"abcdefg\u00e9xyz"},  // lead byte inside a block
      {"\xe0\x80\x80z", true, u""},                       // an overlong three-byte NUL
      {"abcdefgh\xe2\x82", false, u"abcdefgh"},           // short three-byte form at the end
      {"abcdefgh\xed\xbf\xbf", false, u"abcdefgh"},       // encoded low surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::u16string out;
    EXPECT_EQ(Utf8ToUtf16(c.in, out), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Utf8ToUtf16, AppendsToWhatTheOutputHolds) {
  std::u16string out = u"kept ";
  EXPECT_TRUE(Utf8ToUtf16("caf\xc3\xa9 and more text", out));
  EXPECT_EQ(out, u"kept caf\u00e9 and more text");
  EXPECT_FALSE(Utf8ToUtf16("x\xff", out));
  EXPECT_EQ(out, u"kept caf\u00e9 and more textx");
}

TEST(Utf8CharCount, CountsSequencesAndGivesZeroForInvalidText) {
  EXPECT_EQ(Utf8CharCount(""), 0u);
  EXPECT_EQ(Utf8CharCount("abc"), 3u);
  EXPECT_EQ(Utf8CharCount("caf\xc3\xa9 \xe2\x82\xac"), 6u);
  EXPECT_EQ(Utf8CharCount("ab\xff"), 0u);
  EXPECT_EQ(Utf8CharCount(std::string("ab\0cd", 5)), 2u);
}

TEST(EscapeControlCharacters, EscapesAllButAFinalLineFeed) {
  EXPECT_EQ(EscapeControlCharacters(u"a\tb\r\nc\n"), u"a\\tb\\r\\nc\n");
  EXPECT_EQ(EscapeControlCharacters(u"\a\b\f\v\n\n"), u"\\a\\b\\f\\v\\n\n");
  EXPECT_EQ(EscapeControlCharacters(u"plain"), u"plain");
}

TEST(FormatText, GrowsToTheLengthItNeeds) {
  EXPECT_EQ(FormatText("uid=%u, error: %s", 42u, "refused"), "uid=42, error: refused");
  EXPECT_EQ(FormatText("%s", ""), "");
  const std::string long_text(1000, 'x');
  EXPECT_EQ(FormatText("<%s>", long_text.c_str()), "<" + long_text + ">");
}

}  // namespace
}  // namespace scrivora
