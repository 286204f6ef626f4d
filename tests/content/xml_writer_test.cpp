/*
 * Tests writing CXMLNode trees to UTF-16 text, plus the CXMLElement helpers. Sample builds one
 * paragraph that holds every node kind and an attribute value full of characters needing escapes.
 * Flags for apostrophes, skipping node kinds, indentation, new lines and line start then shape the
 * output. The round-trip test parses written text again with LoadSkipIndent and expects the flat
 * form back unchanged. The last tests cover attribute return values, child lookup, text
 * collection, reordering and cloning.
 */
#include <gtest/gtest.h>

#include <string>

#include "content/xml_document.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

// Writes node at the given depth with flags into a fresh buffer and returns it as UTF-8.
std::string Written(const CXMLNode& node, uint32_t flags, int depth = 0) {
  std::u16string out;
  node.Write(out, flags, depth);
  return Utf16ToUtf8(out);
}

std::unique_ptr<CXMLElement> Sample() {
  auto p = std::make_unique<CXMLElement>(u"p");
  // The expected output has no leading or trailing whitespace here, shows the non-breaking space
  // as &nbsp; and the control character as &#x1;.
  p->SetAttribute(u"z", u" \t<&>'\"\u00A0\x01 ");
  p->SetAttribute(u"a", u"1");
  p->AppendNew<CXMLElement>(u"b");
  p->AppendNew<CXMLContent>(u"x<y\u00A0");
  // Written as "a..b..-c": each "--" becomes "..".
  p->AppendNew<CXMLComment>(u"a--b---c");
  // Written as "d..e": the "?>" inside the data becomes "..".
  p->AppendNew<CXMLPInstr>(u"t", u"d?>e");
  // Written as "c]]&gt;d", so the section cannot end early.
  p->AppendNew<CXMLCData>(u"c]]>d");
  p->AppendNew<CXMLElement>(u"i")->AppendNew<CXMLContent>(u"j");
  return p;
}

// Attributes come out sorted (a before z). WriteApos switches the quotes, and the WriteNo flags
// drop the matching node kinds. Line breaks are CR LF.
TEST(XmlWriter, FlagsShapeTheOutput) {
  const struct {
    uint32_t flags;
    const char* out;
  } cases[] = {
      {0,
       "<p a=\"1\" z=\"&lt;&amp;&gt;&apos;&quot;&nbsp;&#x1;\"><b/>x&lt;y&nbsp;<!--a..b..-c-->"
       "<?t d..e?><![CDATA[c]]&gt;d]]><i>j</i></p>"},
      {WriteApos | WriteNoComments | WriteNoPI | WriteNoCData,
       "<p a='1' z='&lt;&amp;&gt;&apos;&quot;&nbsp;&#x1;'><b/>x&lt;y&nbsp;<i>j</i></p>"},
      // Text and CDATA pull themselves up to the line before; the rest is
      // indented one tab per level.
      {WriteIndent,
       "<p a=\"1\" "
       "z=\"&lt;&amp;&gt;&apos;&quot;&nbsp;&#x1;\">\r\n\t<b/>x&lt;y&nbsp;<!--a..b..-c-->\r\n"
       "\t<?t d..e?><![CDATA[c]]&gt;d]]><i>j</i>\r\n</p>\r\n"},
      {WriteNewLines,
       "<p a=\"1\" "
       "z=\"&lt;&amp;&gt;&apos;&quot;&nbsp;&#x1;\">\r\n<b/>x&lt;y&nbsp;<!--a..b..-c-->\r\n"
       "<?t d..e?><![CDATA[c]]&gt;d]]><i>j</i>\r\n</p>\r\n"},
  };
  const auto p = Sample();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(Written(*p, c.flags), c.out);
  }
}

TEST(XmlWriter, SmallCases) {
  CXMLElement empty(u"name");
  EXPECT_EQ(Written(empty, 0), "<name/>");
  // Depth 2 with WriteIndent gives two tabs before the tag and a CR LF after it.
  EXPECT_EQ(Written(empty, WriteIndent | WriteLineStart, 2), "\t\t<name/>\r\n");
  // A PI with no data still gets a space before "?>".
  EXPECT_EQ(Written(CXMLPInstr(u"t"), 0), "<?t ?>");
  // A lone surrogate is escaped, a pair is kept.
  std::u16string pair;
  CXMLContent(u"\xD83D\xDE00|\xD800").Write(pair, 0, 0);
  EXPECT_EQ(pair, u"\xD83D\xDE00|&#xd800;");

  std::u16string out = u"ab\r\n";
  // With WriteLineStart, text removes the CR LF that ends the buffer and joins the line before.
  CXMLContent(u"x").Write(out, WriteLineStart, 0);
  EXPECT_EQ(out, u"abx");
  out = u"\r\n";
  // The CDATA node is dropped by WriteNoCData, yet it still removes the trailing CR LF.
  CXMLCData(u"x").Write(out, WriteLineStart | WriteNoCData, 0);
  EXPECT_EQ(out, u"");
}

TEST(XmlWriter, IndentedParagraphKeepsTextAfterChild) {
  CXMLElement p(u"p");
  p.AppendNew<CXMLElement>(u"b");
  p.AppendNew<CXMLContent>(u"x");
  // The text stays right after <b/>, and </p> follows it on the same line.
  EXPECT_EQ(Written(p, WriteIndent), "<p>\r\n\t<b/>x</p>\r\n");
}

// Documents written and read again come back the same (indentation
// dropped by LoadSkipIndent).
TEST(XmlWriter, RoundTrips) {
  const char16_t* docs[] = {
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--top--><r a=\"&lt;&amp;&gt;\" b=\"x y\">"
      u"<n id=\"1\"><t>T &amp; U</t><c><![CDATA[<div>]]&gt;</div>]]></c></n><n id=\"2\"/>"
      u"<?proc d?><m>\u00E9\u4E2D&nbsp;&apos;&quot;</m></r>",
      u"<sr-note><div><b>bold</b> and <i>it</i></div><sr-todo checked=\"true\"/></sr-note>",
  };
  for (const char16_t* text : docs) {
    SCOPED_TRACE(Utf16ToUtf8(text));
    CXMLDocument doc;
    ASSERT_TRUE(doc.Parse(text));
    std::u16string plain;
    doc.Write(plain, 0);
    // Writing with flags 0 reproduces the parsed text exactly, entities included.
    EXPECT_EQ(plain, text);
    for (uint32_t flags : {0u, uint32_t{WriteIndent}, uint32_t{WriteNewLines}}) {
      std::u16string out;
      doc.Write(out, flags);
      CXMLDocument again;
      // LoadSkipIndent drops the whitespace added by indentation, so every form must read back as
      // the flat one.
      ASSERT_TRUE(again.Parse(out, LoadSkipIndent)) << Utf16ToUtf8(out);
      std::u16string back;
      again.Write(back, 0);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(XmlElement, AttributeOperationsReportChanges) {
  CXMLElement e(u"e");
  EXPECT_NE(e.AddAttributeIfAbsent(u"a", u"1"), nullptr);
  // Returns null when the name already exists and keeps the old value.
  EXPECT_EQ(e.AddAttributeIfAbsent(u"a", u"2"), nullptr);
  EXPECT_EQ(*e.GetAttribute(u"a"), u"1");
  // SetAttribute reports whether anything changed, so setting the same value returns false.
  EXPECT_FALSE(e.SetAttribute(u"a", u"1"));
  EXPECT_TRUE(e.SetAttribute(u"a", u"2"));
  EXPECT_TRUE(e.SetAttribute(u"b", u"3"));
  // An empty value removes the attribute, and doing so counts as a change.
  EXPECT_TRUE(e.SetAttribute(u"b", u""));
  EXPECT_FALSE(e.SetAttribute(u"b", u""));
  EXPECT_EQ(e.GetAttribute(u"b"), nullptr);
  EXPECT_TRUE(e.EraseAttribute(u"a"));
  EXPECT_FALSE(e.EraseAttribute(u"a"));
  // Names are case-sensitive.
  EXPECT_EQ(e.GetAttribute(u"A"), nullptr);
}

TEST(XmlElement, FindCollectAndMove) {
  CXMLDocument doc;
  ASSERT_TRUE(doc.Parse(
      u"<r>a<x n='1'>b<![CDATA[c1]]></x><y/>d<x n='2'><z>e</z></x><![CDATA[c0]]><y n='3'/></r>"));
  CXMLElement& r = *doc.root;
  // The index is zero-based and counts only elements with that name.
  EXPECT_EQ(*r.ChildElement(u"x", 1)->GetAttribute(u"n"), u"2");
  EXPECT_EQ(r.ChildElement(u"x", 2), nullptr);
  EXPECT_EQ(r.ChildElement(u"X"), nullptr);
  // TextChild counts content nodes only: "a" is 0 and "d" is 1.
  EXPECT_EQ(r.TextChild(1)->text, u"d");
  EXPECT_EQ(r.TextChild(2), nullptr);
  EXPECT_EQ(r.CollectText(false), u"ad");
  // false collects direct children only; true also descends, in document order.
  EXPECT_EQ(r.CollectText(true), u"abde");
  EXPECT_EQ(r.CollectCData(false), u"c0");
  EXPECT_EQ(r.CollectCData(true), u"c1c0");

  const std::u16string_view names[] = {u"y", u"x"};
  // Named children move to the end in the order of names (every y, then every x) and keep their
  // relative order; the others stay in place.
  r.MoveChildrenLast(names);
  std::u16string out;
  r.Write(out, 0, 0);
  EXPECT_EQ(out,
            u"<r>ad<![CDATA[c0]]><y/><y n=\"3\"/><x n=\"1\">b<![CDATA[c1]]></x>"
            u"<x n=\"2\"><z>e</z></x></r>");

  // The clone writes out identically, nested content included.
  auto clone = r.Clone();
  std::u16string cloned;
  clone->Write(cloned, 0, 0);
  EXPECT_EQ(cloned, out);
}

}  // namespace
}  // namespace scrivora
