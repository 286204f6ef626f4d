/*
 * Table-driven tests of the query matching helpers: how each UTF-16 unit is classed, matching
 * against attribute values, titles and recognition text, scanning SRML for to-dos, and the display
 * and serialized forms of a SearchPattern. Each loop tags failures with SCOPED_TRACE so a failing
 * row can be told apart from the others.
 */
#include "search/search_pattern.h"

#include <gtest/gtest.h>

#include "search/expressions.h"

namespace scrivora {
namespace {

// Each unit against its class: white space (S), word character (W) or
// punctuation (P), and whether it breaks a word as an ideograph; at the
// edges of the ranges and at the units that look like members but are not.
TEST(SearchPatternTest, CharacterClassesAtTheirEdges) {
  // kind is 'S', 'W' or 'P', and the three checks below require exactly one of the three
  // predicates to hold for each unit; ideographic is checked on its own, and every unit it is true
  // for here is also a word character.
  struct Case {
    char16_t unit;
    char kind;
    bool ideographic;
  } const cases[] = {
      {0x0009, 'S', false}, {0x000A, 'S', false}, {0x000B, 'P', false}, {0x000C, 'P', false},
      {0x000D, 'S', false}, {0x0020, 'S', false}, {0x005F, 'W', false}, {0x007F, 'P', false},
      {0x0080, 'W', false}, {0x303F, 'W', false}, {0x3040, 'W', true},  {0x318F, 'W', true},
      {0x3190, 'W', false}, {0x31EF, 'W', false}, {0x31F0, 'W', true},  {0x31FF, 'W', true},
      {0x3200, 'W', false}, {0x32FF, 'W', false}, {0x3300, 'W', true},  {0x337F, 'W', true},
      {0x3380, 'W', false}, {0x33FF, 'W', false}, {0x3400, 'W', true},  {0x4DBF, 'W', true},
      {0x4DC0, 'W', false}, {0x4DFF, 'W', false}, {0x4E00, 'W', true},  {0x9FFF, 'W', true},
      {0xA000, 'W', false}, {0xD7FF, 'W', false}, {0xD800, 'P', false}, {0xDFFF, 'P', false},
      {0xE000, 'W', false}, {0xF8FF, 'W', false}, {0xF900, 'W', true},  {0xFAFF, 'W', true},
      {0xFB00, 'W', false}, {0xFEFF, 'W', false}, {0xFF00, 'W', true},  {0xFFEF, 'W', true},
      {0xFFF0, 'W', false}, {0xFFFD, 'W', false}, {0xFFFE, 'P', false}, {0xFFFF, 'P', false},
  };
  for (const Case& c : cases) {
    // Printed in hex so a failure names the unit as it appears in the table, for example 31f0
    // rather than 12784.
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(c.unit));
    EXPECT_EQ(IsQuerySpace(c.unit), c.kind == 'S');
    EXPECT_EQ(IsQueryWordChar(c.unit), c.kind == 'W');
    EXPECT_EQ(IsQueryPunctuation(c.unit), c.kind == 'P');
    EXPECT_EQ(IsIdeographicBreak(c.unit), c.ideographic);
  }
}

// Shared by the value and title tests; prefix lets the pattern match only the start of the value,
// so "work" with prefix matches "workshop" but without it does not.
struct MatchCase {
  std::u16string_view pattern;
  bool prefix;
  std::u16string_view value;
  bool matches;
};

// Leading and trailing white space on either side is ignored, and a run of white space matches a
// run of any length. A run still needs at least one space in the value, so "my draft" fails on
// "mydraft". An empty or space-only pattern matches everything, including an empty value.
TEST(SearchPatternTest, ValueMatchIgnoresSurroundingSpaceAndRunLengths) {
  const MatchCase cases[] = {
      {u"", false, u"", true},
      {u"", false, u"anything", true},
      {u"work", false, u"work", true},
      {u"work", false, u"workshop", false},
      {u"work", true, u"workshop", true},
      {u"work", false, u"  work \t", true},
      {u"my draft", false, u"my \t  draft", true},
      {u"my draft", false, u"mydraft", false},
      {u"my  draft", false, u"my draft", true},
      {u"a ", false, u"a", true},
      {u" ", false, u"", true},
      {u"x", false, u"  ", false},
      {u"image/", true, u"image/png", true},
      {u"image/", true, u"audio/png", false},
      {u"ab", false, u"a", false},
  };
  for (const MatchCase& c : cases) {
    // Utf16ToUtf8 turns the char16_t views into text gtest can print.
    SCOPED_TRACE(testing::Message() << "pattern '" << Utf16ToUtf8(c.pattern) << "' value '"
                                    << Utf16ToUtf8(c.value) << "' prefix " << c.prefix);
    EXPECT_EQ(ValueMatches(c.pattern, c.prefix, c.value), c.matches);
  }
}

// A title match must begin at a word start: "rip" fails on "road trip" even as a prefix. Runs of
// spaces and punctuation, as in "road  ... trip" or "road-trip", both stand for the space in a
// pattern. Without prefix the match must also end at a word end, so "trip" fails on "tripod".
TEST(SearchPatternTest, TitleMatchStartsAtWordsAndTreatsPunctuationAsSeparators) {
  const MatchCase cases[] = {
      {u"trip", false, u"road trip 2008", true},
      {u"trip", false, u"tripod", false},
      {u"tri", true, u"tripod", true},
      {u"tri", true, u"road trip 2008", true},
      {u"rip", true, u"road trip", false},  // only at word starts
      {u"road trip", false, u"road-trip notes", true},
      {u"road trip", false, u"road  ... trip", true},
      {u"road trip", false, u"roadtrip", false},
      {u"road ", false, u"road", true},
      {u"road ", false, u"road trip", false},
      {u"2008", false, u"trip/2008", true},
      {u"caf\u00e9", false, u"un caf\u00e9!", true},
      {u"a b", false, u"a\U0001F600b", true},  // a surrogate pair separates
      {u"", false, u"", true},
      {u"x", true, u"", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern '" << Utf16ToUtf8(c.pattern) << "' title '"
                                    << Utf16ToUtf8(c.value) << "' prefix " << c.prefix);
    // Each row goes through TitleMatches with its own prefix flag.
    EXPECT_EQ(TitleMatches(c.pattern, c.prefix, c.value), c.matches);
  }
}

// An unquoted pattern must end where the word ends unless prefix is set, so "hand" fails on
// "handwritten". A quoted one matches anywhere, even inside a word. After a miss the search keeps
// going, so "-b" fails at "a-bc" but then matches at "x-b". Every non-empty text here ends with a
// space.
TEST(SearchPatternTest, RecognitionMatchByQuotingAndFirstCharacter) {
  struct Case {
    std::u16string_view pattern;
    bool quoted, prefix;
    std::u16string_view text;
    bool matches;
  } const cases[] = {
      {u"hand", false, false, u"handwritten printed ", false},
      {u"hand", false, true, u"handwritten printed ", true},
      {u"printed", false, false, u"handwritten printed ", true},
      {u"written", false, false, u"handwritten ", false},
      {u"written", true, false, u"handwritten ", true},  // quoted: anywhere
      {u"-b", false, false, u"a-bc ", false},            // the word goes on after it
      {u"-b", false, false, u"a-bc x-b ", true},         // searched again after a miss
      {u"-b", false, true, u"a-bc ", true},
      {u"\u00e9t\u00e9", false, false, u"\u00e9t\u00e9 ", true},
      {u"", false, false, u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern '" << Utf16ToUtf8(c.pattern) << "' text '"
                                    << Utf16ToUtf8(c.text) << "'");
    // Only text, quoted and prefix are set; the other fields keep their defaults.
    SearchPattern pattern;
    pattern.text = c.pattern;
    pattern.quoted = c.quoted;
    pattern.prefix = c.prefix;
    EXPECT_EQ(RecognitionMatches(pattern, c.text), c.matches);
  }
}

// TriState::False asks for an unchecked to-do, True for a checked one and Any for any to-do at
// all. Only the first attribute is read, and only in double quotes. So checked with no value, or
// with single quotes, counts as neither state, and id="1" ahead of checked="true" leaves the to-do
// unchecked. Spaces and a line break around '=' are allowed.
TEST(SearchPatternTest, ToDoScanReadsOnlyTheFirstAttributeInDoubleQuotes) {
  struct Case {
    std::string_view markup;
    bool unfinished, finished, any;
  } const cases[] = {
      {"<sr-todo/>", true, false, true},
      {"<sr-todo checked=\"true\"/>", false, true, true},
      {"<sr-todo\n checked = \"false\"/>", true, false, true},
      {"<sr-todo checked=\"true\"/><sr-todo/>", true, true, true},
      {"<sr-todo checked/><sr-todo checked='true'/>", false, false, true},
      {"<sr-todo id=\"1\" checked=\"true\"/>", true, false, true},
      {"<b>no to-do</b>", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(MarkupHasTodo(c.markup, TriState::False), c.unfinished);
    EXPECT_EQ(MarkupHasTodo(c.markup, TriState::True), c.finished);
    EXPECT_EQ(MarkupHasTodo(c.markup, TriState::Any), c.any);
  }
}

// The display form marks a prefix with a trailing '*' and a quoted pattern with double quotes. The
// serialized form names TextFull for the prefix pattern and TextFTS for the quoted one, puts a
// leading '-' when negated, wraps the text in brackets and ends with a space.
TEST(SearchPatternTest, DisplayAndSerializedForms) {
  SearchPattern p;
  p.text = u"draft";
  p.prefix = true;
  EXPECT_EQ(DisplayForm(p), u"draft*");
  EXPECT_EQ(SerializedForm(p), u"TextFull:[draft]* ");
  p.quoted = true;
  p.prefix = false;
  p.literal = false;
  p.negated = true;
  EXPECT_EQ(DisplayForm(p), u"\"draft\"");
  EXPECT_EQ(SerializedForm(p), u"-TextFTS:[\"draft\"] ");
}

}  // namespace
}  // namespace scrivora
