/*
 * Tests CXMLTokenizer, which calls one IXMLParserCallback method per start tag, end tag, attribute
 * name and value, text run, reference, comment, PI target and data, CDATA section, doctype and
 * line break. Recorder logs each event with its token, so a whole input can be compared with one
 * expected string. The cases cover good and broken input, the three ways of feeding input,
 * stopping when the sink returns false, and surrogate and UTF-8 errors.
 */
#include "content/xml_tokenizer.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"

namespace scrivora {
namespace {

// Records every tokenizer event as "Name(token)" in one UTF-8 line.
class Recorder : public IXMLParserCallback {
 public:
  std::string log;
  bool stop_on_unknown = false;

  bool OnStartTag(CXMLTokenizer& t) override { return Add("start", t); }
  bool OnEndTag(CXMLTokenizer& t) override {
    // The tokenizer state at the end-tag event separates a self-closing tag from a separate end
    // tag.
    return Add(t.GetState() == CXMLTokenizer::State::EmptyEnd ? "end/" : "end", t);
  }
  bool OnAttrName(CXMLTokenizer& t) override { return Add("attr", t); }
  bool OnAttrValue(CXMLTokenizer& t) override { return Add("value", t); }
  bool OnText(CXMLTokenizer& t) override { return Add("text", t); }
  // A false return tells the tokenizer to stop. stop_on_unknown makes the first unknown entity do
  // that.
  bool OnUnknownEntity(CXMLTokenizer& t) override { return Add("unknown", t) && !stop_on_unknown; }
  bool OnBadCharRef(CXMLTokenizer& t) override { return Add("badref", t); }
  bool OnComment(CXMLTokenizer& t) override { return Add("comment", t); }
  bool OnPITarget(CXMLTokenizer& t) override { return Add("pi", t); }
  bool OnPIData(CXMLTokenizer& t) override { return Add("data", t); }
  bool OnCData(CXMLTokenizer& t) override { return Add("cdata", t); }
  bool OnDoctype(CXMLTokenizer& t) override { return Add("doctype", t); }
  // Line breaks are logged without a token.
  bool OnNewLine(CXMLTokenizer&) override {
    log += "NL ";
    return true;
  }

 private:
  // Appends "name(token) " to the log and always tells the tokenizer to go on.
  bool Add(const char* name, CXMLTokenizer& t) {
    log += name;
    log += "(" + Utf16ToUtf8(t.Token()) + ") ";
    return true;
  }
};

struct Case {
  const char* input;
  bool ok;
  const char* events;
};

// The events of whole inputs; "!" marks where a syntax error stopped.
const Case kCases[] = {
    {"<a>x</a>", true, "start(a) text(x) end(a) "},
    {"<a/>", true, "start(a) end/(a) "},
    {"<a  b = 'p\"q' c=\"1\" />", true, "start(a) attr(b) value(p\"q) attr(c) value(1) end/(a) "},
    {"<a></a >", true, "start(a) end(a) "},
    {"a &amp; b<", true, "text(a ) text(&) text( b) "},
    {"&#x41;&#65;&#xffff;<", true, "text(A) text(A) text(?) "},
    // Undecodable references and unknown entities come back as text.
    {"&#0;<", true, "badref(0) text(0;) "},
    {"&#x;<", true, "badref(x) text(x;) "},
    {"&#x10000;<", true, "badref(x10000) text(x10000;) "},
    {"a&copy;b<", true, "text(a) unknown(copy) text(copy;b) "},
    {"&AMP;<", true, "unknown(AMP) text(AMP;) "},
    {"x\r\ny\rz\n<", true, "NL NL NL text(x\ny\nz\n) "},
    {"<![CDATA[x]]]>", true, "cdata(x]) "},
    {"<![CDATA[]]>", true, "cdata() "},
    {"<![CDATA[a]]&gt;b<c>]]>", true, "cdata(a]]>b<c>) "},
    {"<!---->", true, "comment() "},
    {"<!--a-b-->", true, "comment(a-b) "},
    {"<!-- a -- b -->", false, "!"},
    {"<?xml version=\"1.0\"?>", true, "pi(xml) data(version=\"1.0\") "},
    {"<?pi?>", true, "pi(pi) data() "},
    {"<?pi  ?>", true, "pi(pi) data() "},
    {"<?"
     "?>",
     true, "pi() data() "},
    {"<?pi a?b?>", false, "pi(pi) !"},
    {"<!DOCTYPE a [<!ENTITY e \"x>y\"> <!ATTLIST a b CDATA '>'>]>t<", true,
     "doctype( a [<!ENTITY e \"x>y\"> <!ATTLIST a b CDATA '>'>]) text() "},
    {"<!DOCTYPE>", false, "!"},
    {"<!doctype a>", false, "!"},
    // Lenient in text, strict in markup.
    {"a > b ]]> c<", true, "text(a > b ]]> c) "},
    {"a & b", false, "text(a ) !"},
    {"<a b=x/>", false, "start(a) attr(b) !"},
    {"<a b=\"<\"/>", false, "start(a) attr(b) !"},
    {"<a b/>", false, "start(a) !"},
    {"< a/>", false, "!"},
    {"</ a>", false, "!"},
    {"<a>\x01</a>", false, "start(a) !"},
    {"<1/>", false, "!"},
    // Letters above ASCII are names; a combining mark cannot start one.
    {"<\xC3\xA9l\xCC\x81/>", true, "start(\xC3\xA9l\xCC\x81) end/(\xC3\xA9l\xCC\x81) "},
    {"<\xCC\x81/>", false, "!"},
    // A character above the BMP travels as a surrogate pair in text.
    {"\xF0\x9F\x98\x80<", true,
     "text(?"
     "?) "},
    {"<a\xF0\x9F\x98\x80/>", false, "!"},
};

// Text is reported when markup or a reference begins, so most inputs end in '<' to flush the last
// run; "a &amp; b" gives three text events. A zero or out-of-range character reference, or an
// unknown entity, is reported and its name then comes back as text ending in ';'. CR LF and lone
// CR become LF, with one NL event per break before the text.
TEST(XmlTokenizer, EventsOfInputs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    Recorder sink;
    CXMLTokenizer tokenizer(&sink);
    // FeedUtf8 takes the byte length explicitly.
    const bool ok = tokenizer.FeedUtf8(c.input, std::char_traits<char>::length(c.input));
    EXPECT_EQ(ok, c.ok);
    // The sink never stops in these cases, so SyntaxFailed must match every failure.
    EXPECT_EQ(tokenizer.SyntaxFailed(), !c.ok);
    // "!" is appended when feeding failed, matching the table's marker.
    EXPECT_EQ(sink.log + (ok ? "" : "!"), c.events);
  }
}

// Feeding unit by unit, by string and by UTF-8 must give the same events.
TEST(XmlTokenizer, FeedingPathsAgree) {
  // Mixes a PI, CR LF, references inside an attribute, a two-byte character, an entity and CDATA.
  const std::string input =
      "<?xml version='1.0'?>\r\n<r a='&lt;x&#x20;y&gt;'>\xD0\x96 &amp; <![CDATA[c]]></r>";
  const std::u16string units = Utf8ToUtf16(input);
  Recorder by_utf8, by_view, by_unit;
  CXMLTokenizer t1(&by_utf8), t2(&by_view), t3(&by_unit);
  ASSERT_TRUE(t1.FeedUtf8(input.data(), input.size()));
  ASSERT_TRUE(t2.Feed(std::u16string_view(units)));
  // One unit per call, so the tokenizer must keep its state between calls.
  for (char16_t u : units) ASSERT_TRUE(t3.Feed(u));
  EXPECT_EQ(by_view.log, by_utf8.log);
  EXPECT_EQ(by_unit.log, by_utf8.log);
  // References inside an attribute value are decoded into a single value event: "&lt;x&#x20;y&gt;"
  // becomes "<x y>".
  EXPECT_NE(by_utf8.log.find("value(<x y>)"), std::string::npos) << by_utf8.log;
}

TEST(XmlTokenizer, ZeroTerminatedFeedStopsAtNul) {
  Recorder sink;
  CXMLTokenizer tokenizer(&sink);
  // The char16_t pointer overload reads up to the terminating zero.
  ASSERT_TRUE(tokenizer.Feed(u"<a>x</a>"));
  EXPECT_EQ(sink.log, "start(a) text(x) end(a) ");
}

TEST(XmlTokenizer, SurrogatesOnlyAsPairs) {
  // A high surrogate followed by a letter, a lone low surrogate, and two high surrogates in a row.
  for (const std::u16string& text :
       {std::u16string(u"\xD800x"), std::u16string(u"\xDC00"), std::u16string(u"\xD800\xD800")}) {
    CXMLTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.Feed(std::u16string_view(text)));
    EXPECT_TRUE(tokenizer.SyntaxFailed());
  }
}

TEST(XmlTokenizer, StopsWhenSinkSaysSoAndStaysFailed) {
  Recorder sink;
  sink.stop_on_unknown = true;
  CXMLTokenizer tokenizer(&sink);
  // The stop counts as a failure but not as a syntax failure, and "<a/>" is never tokenized.
  EXPECT_FALSE(tokenizer.Feed(u"&copy;<a/>"));
  EXPECT_TRUE(tokenizer.Failed());
  EXPECT_FALSE(tokenizer.SyntaxFailed());
  // Once failed, the tokenizer refuses more input until Reset.
  EXPECT_FALSE(tokenizer.Feed(u'x'));
  EXPECT_EQ(sink.log, "unknown(copy) ");
  tokenizer.Reset();
  EXPECT_TRUE(tokenizer.Feed(u"<a/>"));
}

TEST(XmlTokenizer, UndecodableUtf8) {
  // Three malformed UTF-8 byte sequences, each inside an otherwise valid element.
  for (const char* input : {"<a>\xC3</a>", "<a>\x80</a>", "<a>\xFE</a>"}) {
    SCOPED_TRACE(input);
    CXMLTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.FeedUtf8(input, std::char_traits<char>::length(input)));
    EXPECT_TRUE(tokenizer.EncodingFailed());
  }
}

}  // namespace
}  // namespace scrivora
