/*
 * Tests the helpers that turn note markup, recognition XML and PDF bytes into plain text for
 * titles and indexing. Table-driven cases run StripMarkup in Line and Index modes, then
 * TitleCandidate, CollapseWhiteSpace and IndexText, and compare the exact UTF-16 output. The PDF
 * tests build documents with the sample helper and check page, character and byte limits. The last
 * test chains StripMarkup, IndexText and TitleCandidate on large hostile inputs and checks that
 * the title stays bounded.
 */
#include "content/note_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/html_entities.h"
#include "content/pdf_sample.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// Views the string's bytes as unsigned without copying, so the span is valid only while the string
// lives.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// StripMarkup appends to its output, so this wrapper starts each case from an empty string.
std::u16string Strip(std::u16string_view markup, TextMode mode) {
  std::u16string out;
  StripMarkup(markup, mode, out);
  return out;
}

TEST(HtmlEntitiesTest, LookupCoversXhtmlAndTheThreeExtras) {
  struct Case {
    const char* name;
    // Rows marked -1 check that lookup is case sensitive and rejects the empty name and a valid
    // name with trailing characters.
    int code;  // -1: not a name
  } cases[] = {
      {"amp", 0x26},     {"lt", 0x3C},        {"nbsp", 0xA0},   {"Ntilde", 0xD1},
      {"ntilde", 0xF1},  {"thetasym", 0x3D1}, {"euro", 0x20AC}, {"diams", 0x2666},
      {"apos", 0x27},    {"epsi", 0x3B5},     {"phiv", 0x3D5},  {"hyphen", 0xAD},
      {"Amp", -1},       {"AMP", -1},         {"bogus", -1},    {"", -1},
      {"thetasymx", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = LookupHtmlEntity(std::string_view(c.name));
    EXPECT_EQ(found ? static_cast<int>(*found) : -1, c.code);
    // The UTF-16 overload must give the same answer as the narrow one for every row.
    const auto wide = LookupHtmlEntity(Utf8ToUtf16(c.name));
    EXPECT_EQ(wide ? static_cast<int>(*wide) : -1, c.code);
  }
  // A non-ASCII code unit in the first position must make the lookup fail rather than match amp.
  EXPECT_FALSE(LookupHtmlEntity(std::u16string_view(u"\u0101mp")));
}

// Block and unknown tags become CRLF in Line mode and " \x01 " in Index mode, while inline tags
// vanish. Each CR or LF in the source becomes a space, and unknown or malformed entities pass
// through unchanged. A numeric reference keeps its low 16 bits, so &#65601; (0x10041) gives 'A'.
// An unclosed tag or comment ends the output with a block break.
TEST(StripMarkupTest, CasesInBothModes) {
  struct Case {
    std::u16string_view markup;
    std::u16string_view line;
    std::u16string_view index;
  } cases[] = {
      {u"<b>Hel</b>lo", u"Hello", u"Hello"},
      {u"<div>Hel</div>lo", u"\r\nHel\r\nlo", u" \x01 Hel \x01 lo"},
      {u"<B>x</SPAN><Font color='red'>y</font>", u"xy", u"xy"},
      {u"<spanner>x", u"\r\nx", u" \x01 x"},
      {u"a<br/>b<BR>c", u"a\r\nb\r\nc", u"a b c"},
      {u"a\nb\r\nc", u"a b  c", u"a b  c"},
      {u"&amp;lt;", u"&lt;", u"&lt;"},
      {u"&#x263A;&#9786;", u"\u263A\u263A", u"\u263A\u263A"},
      {u"&bogus; &amp &#X41; &#; &#x;", u"&bogus; &amp &#X41; &#; &#x;",
       u"&bogus; &amp &#X41; &#; &#x;"},
      {u"a&nbsp;b&hyphen;&Ntilde;", u"a b\u00AD\u00D1", u"a b\u00AD\u00D1"},
      {u"x&#0;&#65601;&#x10000;y", u"xAy", u"xAy"},  // low 16 bits; 0 appends nothing
      {u"x<sr-crypt cipher=\"RC2\">c2VjcmV0</sr-crypt>y", u"xy", u"xy"},
      {u"head<title>T</title><body class=\"n\">text", u"text", u"text"},
      {u"a<!-- <b> x --> -->b", u"a\r\n -->b", u"a \x01  -->b"},
      {u"a<div", u"a\r\n", u"a \x01 "},
      {u"a<!-- never closed", u"a\r\n", u"a \x01 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.markup));
    EXPECT_EQ(Strip(c.markup, TextMode::Line), c.line);
    EXPECT_EQ(Strip(c.markup, TextMode::Index), c.index);
  }
}

// Text before <body> is discarded, but only the part this call appended, so the earlier "kept"
// survives.
TEST(StripMarkupTest, BodyDropsOnlyWhatThisCallWrote) {
  std::u16string out = u"kept";
  StripMarkup(u"before<body>after", TextMode::Line, out);
  EXPECT_EQ(out, u"keptafter");
}

// Leading blank lines and whitespace are skipped, and spaces, including several Unicode spaces,
// are trimmed from both ends. Inside the title a no-break space and runs of spaces become one
// space, while a thin space between letters is kept.
TEST(TitleTextTest, CandidateIsTheFirstNonEmptyLine) {
  struct Case {
    std::u16string_view text;
    std::u16string_view title;
  } cases[] = {
      {u" \r\n\r\n  Shopping list\r\nmilk", u"Shopping list"},
      {u"\x05\tone\u00A0two  three \r\nnext", u"one two three"},
      {u"a\x05b c", u"a\x05b c"},  // control characters inside a word stay
      {u" \r\n \u00A0 ", u""},
      {u"\u3000Memo\u3000\r\nnext", u"Memo"},
      {u"\u2002\u200A a\u2009b \u205F\u202F", u"a\u2009b"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    EXPECT_EQ(TitleCandidate(c.text), c.title);
  }
  // Collection stops once the text is longer than 255 characters.
  EXPECT_EQ(TitleCandidate(std::u16string(300, u'x')), std::u16string(256, u'x'));
  // A 5M-character line still yields exactly 256 characters, so the work is bounded by the output
  // length, not the input length.
  EXPECT_EQ(TitleCandidate(u" " + std::u16string(5 << 20, u'y')).size(), 256u);
}

TEST(TitleTextTest, CollapseWhiteSpace) {
  // Tabs, CR and LF fold into single spaces, and both ends are trimmed.
  EXPECT_EQ(CollapseWhiteSpace(u" \t a \r\n\t b  c \n"), u"a b c");
  EXPECT_EQ(CollapseWhiteSpace(u" \r\n "), u"");
  EXPECT_EQ(CollapseWhiteSpace(u"\u3000a b\u2009"), u"a b");
}

// A \x01 at the start of a word becomes a space and its neighbouring spaces are kept, so the gap
// is wider. Other whitespace runs collapse to one space, a \x01 inside a word stays, and input
// that is only whitespace gives an empty string.
TEST(IndexTextTest, WordsJoinedWithSeparatorsKept) {
  struct Case {
    std::u16string_view text;
    std::u16string_view index;
  } cases[] = {
      {u" a \x01 b ", u" a   b "}, {u"a\t\tb", u"a b"}, {u"a\x01x b", u"a\x01x b"},
      {u" \x01word", u"  word"},   {u" \r\n\t ", u""},  {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    EXPECT_EQ(IndexText(c.text), c.index);
  }
}

// Only t elements inside item contribute, each prefixed by a space, with character references
// decoded. Truncated XML keeps the words read before the break.
TEST(RecognitionWordsTest, TextOfTElementsInsideItems) {
  struct Case {
    const char* xml;
    std::u16string_view words;
  } cases[] = {
      {"<recoIndex><item x=\"1\"><t w=\"80\">zebra</t><t w=\"20\">Zebu</t></item>"
       "<t>outside</t><item><other>no</other><t>caf&#233;</t><t></t></item></recoIndex>",
       u" zebra Zebu caf\u00E9"},
      {"<recoIndex><item><t>first</t></item><item><t>cut", u" first"},
      {"not xml at all", u""},
      {"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    std::u16string out;
    AppendRecognitionWords(c.xml, out);
    EXPECT_EQ(out, c.words);
  }
}

TEST(PdfTextTest, PagesOfAPdfAndNothingFromJunk) {
  // Starting from "x" checks that the page text is appended rather than replacing what was there.
  std::u16string out = u"x";
  ASSERT_TRUE(AppendPdfText(Bytes(test::MakePdf("Quarterly hippopotamus report")), out));
  EXPECT_NE(out.find(u"hippopotamus"), std::u16string::npos) << Utf16ToUtf8(out);
  EXPECT_EQ(out.find(u'\f'), std::u16string::npos);

  for (const std::string& junk : {std::string("%PDF-1.4\nnot really"), std::string("GIF89a"),
                                  std::string(4096, '\0'), std::string()}) {
    std::u16string nothing;
    EXPECT_FALSE(AppendPdfText(Bytes(junk), nothing));
    EXPECT_TRUE(nothing.empty());
  }
}

TEST(PdfTextTest, ReadingStopsAtTheLimits) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("page" + std::to_string(i) + " words");
  const std::string pdf = test::MakePdfPages(texts);
  const auto read = [&](const PdfTextLimits& limits) {
    std::u16string out;
    EXPECT_TRUE(AppendPdfText(Bytes(pdf), out, limits));
    return out;
  };
  const std::u16string all = read({});
  EXPECT_NE(all.find(u"page39 "), std::u16string::npos) << Utf16ToUtf8(all);

  // The trailing space in "page3 " keeps page30 to page39 from matching.
  const std::u16string three_pages = read({.pages = 3});
  EXPECT_NE(three_pages.find(u"page2 "), std::u16string::npos) << Utf16ToUtf8(three_pages);
  EXPECT_EQ(three_pages.find(u"page3 "), std::u16string::npos) << Utf16ToUtf8(three_pages);

  const std::u16string short_text = read({.characters = 30});
  // The character limit cuts at exactly 30 code units of the unlimited read.
  EXPECT_EQ(short_text, all.substr(0, 30));

  std::u16string nothing;
  // A byte limit one below the file size makes the whole read fail with nothing appended.
  EXPECT_FALSE(AppendPdfText(Bytes(pdf), nothing, {.bytes = pdf.size() - 1}));
  EXPECT_TRUE(nothing.empty());
}

// A megabyte of '<', repeated bad entities, an unclosed block tag before 5M characters and an
// unclosed comment must each finish.
TEST(StripMarkupTest, HostileInputEndsAndStillGivesATitle) {
  const std::u16string cases[] = {
      std::u16string(1 << 20, u'<'),
      [] {
        std::u16string soup;
        for (int i = 0; i < 100000; ++i) soup += u"&#99999999999&amp;&&#x;&thetasymx;&";
        return soup;
      }(),
      u"<div>" + std::u16string(5 << 20, u'w'),
      u"<!--" + std::u16string(1 << 20, u'-'),
  };
  for (const std::u16string& markup : cases) {
    // Starting with a space makes StripMarkup append after existing text.
    std::u16string text = u" ";
    StripMarkup(markup, TextMode::Line, text);
    IndexText(text);
    EXPECT_LE(TitleCandidate(text).size(), 256u);
  }
}

}  // namespace
}  // namespace scrivora
