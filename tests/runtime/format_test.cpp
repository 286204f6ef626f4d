/*
 * Tests the text formatters: DurationText for spans in days, SizeText in 1024-based units,
 * PercentageText, ShortenedText with its ellipsis, and SystemErrorText.
 */
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace scrivora {
namespace {

TEST(DurationText, DropsLeadingZeroUnits) {
  // Spans are fractions of a day, so s is one second. Negative spans and spans under a second
  // print 0s.
  constexpr double s = 1.0 / 86400;
  // The date-difference case can differ from 90 s by floating-point rounding and still prints 1m
  // 30s. Zero leading units are dropped, but zero inner units stay, as in 1h 0m 0s.
  struct Case {
    double span;
    const char16_t* text;
  } cases[] = {
      {0, u"0s"},
      {0.99 * s, u"0s"},
      {-5 * s, u"0s"},
      {1 * s, u"1s"},
      {59 * s, u"59s"},
      {60 * s, u"1m 0s"},
      {90 * s, u"1m 30s"},
      {1.9 * s, u"1s"},                             // parts of a second are dropped
      {(733451.5 + 90 * s) - 733451.5, u"1m 30s"},  // a difference of two dates
      {3599 * s, u"59m 59s"},
      {3600 * s, u"1h 0m 0s"},
      {3661 * s, u"1h 1m 1s"},
      {86399 * s, u"23h 59m 59s"},
      {1.0, u"1d 0h 0m 0s"},
      {1.0 + 3661 * s, u"1d 1h 1m 1s"},
      {12.5, u"12d 12h 0m 0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
    EXPECT_EQ(DurationText(c.span), c.text);
  }
}

TEST(SizeText, LargestUnitWithOneDecimalBelowHundred) {
  // 1025 bytes is about 1.001 KB and prints 1.0KB. 99*1024+972 = 102348 bytes is 99.95 KB and
  // prints 99.9KB. From 100 of a unit upward the decimal is dropped. The unit stops at TB, so
  // larger values only grow the number.
  struct Case {
    uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0B"},
      {1024, u"1024B"},  // only more than 1024 moves up a unit
      {1025, u"1.0KB"},
      {1536, u"1.5KB"},
      {99 * 1024 + 972, u"99.9KB"},
      {100 * 1024, u"100KB"},
      {150ull * 1024 * 1024, u"150MB"},
      {5ull * 1024 * 1024 * 1024 + 512ull * 1024 * 1024, u"5.5GB"},
      {1024ull * 1024 * 1024 * 1024, u"1024GB"},
      {2048ull * 1024 * 1024 * 1024 * 1024, u"2048TB"},  // four divisions at most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(SizeText(c.bytes), c.text);
  }
}

TEST(PercentageText, RoundedAndCappedAtHundred) {
  // A zero whole gives 100% unless the part is also zero, and a part above the whole is capped.
  // 2/3 rounds to 67, and UINT64_MAX - 1 out of UINT64_MAX still shows 100.
  struct Case {
    uint64_t part, whole;
    const char16_t* text;
  } cases[] = {
      {0, 0, u"0%"},   {5, 5, u"100%"}, {7, 5, u"100%"},
      {5, 0, u"100%"}, {1, 3, u"33%"},  {2, 3, u"67%"},
      {1, 200, u"1%"}, {0, 9, u"0%"},   {UINT64_MAX - 1, UINT64_MAX, u"100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part << "/" << c.whole);
    EXPECT_EQ(PercentageText(c.part, c.whole), c.text);
  }
}

TEST(ShortenedText, CutsWithEllipsis) {
  const std::u16string forty(40, u'x');
  // A limit of 0 means 40: a 39-unit text is kept, while a 40-unit text becomes 37 units plus
  // three dots. A text equal to the limit is cut. A limit of 3 gives only dots, and limits below 3
  // cut without dots.
  struct Case {
    std::u16string text;
    size_t limit;
    std::u16string out;
  } cases[] = {
      {u"short", 0, u"short"},
      {forty.substr(0, 39), 0, forty.substr(0, 39)},
      {forty, 0, forty.substr(0, 37) + u"..."},  // a text of exactly the limit is cut too
      {u"abcdef", 7, u"abcdef"},
      {u"abcdef", 6, u"abc..."},
      {u"abcdef", 3, u"..."},
      {u"abcdef", 2, u"ab"},
      {u"abcdef", 1, u"a"},
      {u"", 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " " + std::to_string(c.limit));
    EXPECT_EQ(ShortenedText(c.text, c.limit), c.out);
  }
}

TEST(SystemErrorText, SystemMessageOrNumber) {
  EXPECT_EQ(SystemErrorText(ENOENT), u"No such file or directory");
  EXPECT_EQ(SystemErrorText(123456), u"123456");
}

}  // namespace
}  // namespace scrivora
