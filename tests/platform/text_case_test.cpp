#include "platform/text_case.h"

#include <gtest/gtest.h>

namespace scrivora::platform {
namespace {

TEST(CharLower, MapsEachUnitOnItsOwn) {
  struct Case {
    char16_t in, out;
  } cases[] = {
      {u'A', u'a'},
      {u'Z', u'z'},
      {u'a', u'a'},
      {u'[', u'['},
      {u'@', u'@'},
      {u'\u00C9', u'\u00E9'},                // É
      {u'\u03A3', u'\u03C3'},                // capital sigma: always the medial form
      {u'\u042F', u'\u044F'},                // Cyrillic Ya
      {u'\uFF21', u'\uFF41'},                // fullwidth A
      {u'\u0130', u'i'},                     // dotted capital I: the simple mapping is plain i
      {u'\u00DF', u'\u00DF'},                // sharp s has no single-unit lower form to change to
      {char16_t{0xD801}, char16_t{0xD801}},  // surrogate units are left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.in));
    EXPECT_EQ(CharLower(c.in), c.out);
  }
}

TEST(CharLower, StringKeepsItsLengthAndSupplementaryCharacters) {
  // U+10400 has a lower-case form, but as two surrogate units it is not mapped.
  EXPECT_EQ(ToLower(u"\U00010400 MIXED Case \u00C0"), u"\U00010400 mixed case \u00E0");
  std::u16string s = u"ABC";
  CharLowerInPlace(s);
  EXPECT_EQ(s, u"abc");
}

TEST(CompareNoCase, OrdersAlphabeticallyIgnoringCase) {
  struct Case {
    std::u16string a, b;
    int sign;
  } cases[] = {
      {u"abc", u"ABC", 0},       {u"Notebook", u"nOTEBOOK", 0},
      {u"apple", u"Banana", -1},  // a plain unit comparison would put "B" first
      {u"Zebra", u"apple", 1},   {u"resume", u"R\u00C9SUM\u00C9", -1},  // accents still count
      {u"", u"a", -1},           {u"", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    const int r = CompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    const int back = CompareNoCase(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

}  // namespace
}  // namespace scrivora::platform
