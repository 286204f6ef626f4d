/*
 * Tests CXMLDocument, which parses UTF-8 or UTF-16 text into a tree of elements, text, comments,
 * processing instructions and CDATA, and writes that tree back with Write. kCases pairs each input
 * and its loader flags with the expected error code, error text and rewritten tree. Every case
 * runs through both ParseUtf8 and Parse, so the two entry points must agree. The other tests cover
 * text merging, line counting, the prolog list, resetting between parses, a caller-supplied loader
 * and very deep nesting.
 */
#include "content/xml_document.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"

namespace scrivora {
namespace {

// Writes the document with flags 0, which adds no line breaks, and returns it as UTF-8.
std::string Dump(const CXMLDocument& doc) {
  std::u16string out;
  doc.Write(out, 0);
  return Utf16ToUtf8(out);
}

struct Case {
  const char* input;
  uint32_t flags;
  int error;
  const char* error_text;  // on failure
  // nullptr skips the tree comparison for that row.
  const char* tree;        // the document written back without line breaks
};

// Attribute values are trimmed and their inner whitespace runs collapsed. Attributes are written
// sorted, with uppercase before lowercase and non-ASCII last. Unresolved or invalid references
// stay as literal text. A structure error keeps the tree built so far, and LoadLenientEnd parses
// on past a stray end tag. Unclosed elements are listed outermost first. After the root, text,
// comments and PIs are ignored, but a second element or a bad reference fails.
const Case kCases[] = {
    {"<a>a &amp; b</a>", 0, XmlErrNone, "", "<a>a &amp; b</a>"},
    {"<a>&#x41;&#0;&#x;&#x10000;</a>", 0, XmlErrNone, "", "<a>A&amp;#0;&amp;#x;&amp;#x10000;</a>"},
    // Unresolved references stay as written.
    {"<a>&copy;</a>", 0, XmlErrNone, "", "<a>&amp;copy;</a>"},
    {"<a b=\" a  b \" c='&amp;lt;' d='&#65;&#0;&bogus;'/>", 0, XmlErrNone, "",
     "<a b=\"a b\" c=\"&amp;lt;\" d=\"A&amp;#0;&amp;bogus;\"/>"},
    {"<a z='1' B='2' b='3' \xC3\xA9='4'/>", 0, XmlErrNone, "",
     "<a B=\"2\" b=\"3\" z=\"1\" \xC3\xA9=\"4\"/>"},
    {"<a b=\"x\" b=\"y\"/>", 0, XmlErrDupAttr, "b", nullptr},
    {"<a b=x/>", 0, XmlErrSyntax, "b=", nullptr},
    {"<a b=\"<\"/>", 0, XmlErrSyntax, "", nullptr},
    {"<a></b>", 0, XmlErrStructure, "b", "<a/>"},
    {"<a></b><c/></a>", LoadLenientEnd, XmlErrStructure, "b", "<a><c/></a>"},
    {"<a><b></a>", 0, XmlErrStructure, "a", "<a><b/></a>"},
    {"<a><b>", 0, XmlErrUnclosed, "/a /b", "<a><b/></a>"},
    {"", 0, XmlErrStructure, "no root element", ""},
    {"<?xml version=\"1.0\"?>", 0, XmlErrStructure, "no root element", nullptr},
    {"<a/><b/>", 0, XmlErrStructure, "b", "<a/>"},
    {"<a><b/></a>", LoadRootOnly, XmlErrNesting, "b", "<a/>"},
    {"<a>x</a> tail <!-- c --> <?p?>", 0, XmlErrNone, "", "<a>x</a>"},
    {"<a/>&;", 0, XmlErrSyntax, "a", "<a/>"},
    {"<a><!-- a -- b --></a>", 0, XmlErrSyntax, " a ", nullptr},
    {"<a>x<![CDATA[x]]]>y<!---->z</a>", 0, XmlErrNone, "", "<a>x<![CDATA[x]]]>y<!---->z</a>"},
    {"<?xml version=\"1.0\"?><!--c--><a>1</a>", 0, XmlErrNone, "",
     "<?xml version=\"1.0\"?><!--c--><a>1</a>"},
    {"<!DOCTYPE a [<!ENTITY e \"x>y\"> <!ATTLIST a b CDATA '>'>]><a/>", 0, XmlErrNone, "", "<a/>"},
    // Loader flags drop what they name.
    {"<a>\n\t\t<b/>\n\t<!--c--><?p d?><![CDATA[e]]>\n</a>", LoadSkipIndent, XmlErrNone, "",
     "<a><b/><!--c--><?p d?><![CDATA[e]]></a>"},
    {"<a><!--c--><?p d?><![CDATA[e]]></a>", LoadNoComments | LoadNoPI | LoadNoCData, XmlErrNone, "",
     "<a/>"},
};

TEST(XmlDocument, ParsesTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    CXMLDocument doc;
    // Parse returns true exactly when no error is expected.
    EXPECT_EQ(doc.ParseUtf8(c.input, c.flags), c.error == XmlErrNone);
    EXPECT_EQ(doc.error, c.error);
    EXPECT_EQ(Utf16ToUtf8(doc.error_text), c.error_text);
    if (c.tree) {
      EXPECT_EQ(Dump(doc), c.tree);
    }
    // The UTF-16 parse builds the same.
    CXMLDocument wide;
    EXPECT_EQ(wide.Parse(Utf8ToUtf16(c.input), c.flags), c.error == XmlErrNone);
    EXPECT_EQ(wide.error, c.error);
    // The trees are compared even after a failure, so partial trees must match as well.
    EXPECT_EQ(Dump(wide), Dump(doc));
  }
}

TEST(XmlDocument, AdjacentTextFormsOneNode) {
  CXMLDocument doc;
  ASSERT_TRUE(doc.Parse(u"<a>x &amp; &#65;&copy;<b/>y</a>"));
  ASSERT_EQ(doc.root->children.size(), 3u);
  ASSERT_TRUE(doc.root->children[0]->IsContent());
  // The plain text, the decoded &amp; and &#65; and the unresolved &copy; all join one content
  // node ahead of <b/>.
  EXPECT_EQ(static_cast<CXMLContent&>(*doc.root->children[0]).text, u"x & A&copy;");
}

TEST(XmlDocument, LineBreaksCountOnceAndBecomeLf) {
  CXMLDocument doc;
  ASSERT_TRUE(doc.Parse(u"<a>1\r\n2\r3\n4</a>\r\n"));
  EXPECT_EQ(doc.line, 5);
  EXPECT_EQ(doc.root->CollectText(false), u"1\n2\n3\n4");
  EXPECT_FALSE(doc.Parse(u"<a>\n\n<</a>"));
  EXPECT_EQ(doc.line, 3);
}

TEST(XmlDocument, PrologKeepsNodesBeforeRoot) {
  CXMLDocument doc;
  ASSERT_TRUE(doc.Parse(u"<?xml version=\"1.0\"?>\n<!--c--><a/>"));
  // The PI, the newline text between it and the comment, and the comment are kept in order.
  ASSERT_EQ(doc.prolog.size(), 3u);
  ASSERT_TRUE(doc.prolog[0]->IsPInstr());
  EXPECT_EQ(static_cast<CXMLPInstr&>(*doc.prolog[0]).target, u"xml");
  EXPECT_EQ(static_cast<CXMLPInstr&>(*doc.prolog[0]).data, u"version=\"1.0\"");
  EXPECT_TRUE(doc.prolog[1]->IsContent());
  EXPECT_TRUE(doc.prolog[2]->IsComment());
}

TEST(XmlDocument, ParseEmptiesTheDocumentFirst) {
  CXMLDocument doc;
  EXPECT_FALSE(doc.Parse(u"<a>\n<"));
  EXPECT_TRUE(doc.Parse(u"<b/>"));
  EXPECT_EQ(doc.error, XmlErrNone);
  // The failed parse above left error and line set; a new Parse resets both and replaces the root.
  EXPECT_EQ(doc.line, 1);
  EXPECT_EQ(doc.root->name, u"b");
}

// A derived loader sees every event and can veto; the first error wins.
class RootChecker : public CXMLDocumentLoader {
 public:
  // At depth zero, any root other than "export" is rejected with code 4 and the tag name as error
  // text; otherwise the base loader builds the tree as usual.
  bool OnStartTag(CXMLTokenizer& t) override {
    if (OpenElements().empty() && t.Token() != u"export") return Error(4, t.Token());
    return CXMLDocumentLoader::OnStartTag(t);
  }
};

TEST(XmlDocument, CallerSuppliedLoader) {
  CXMLDocument doc;
  RootChecker loader;
  // The root is rejected before the incomplete '<' is reached, so the loader's error is the one
  // reported.
  EXPECT_FALSE(doc.Parse(u"<note><", 0, &loader));
  EXPECT_EQ(doc.error, 4);
  EXPECT_EQ(doc.error_text, u"note");
  EXPECT_TRUE(doc.Parse(u"<export><note/></export>", 0, &loader));
}

TEST(XmlDocument, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 100000;
  std::u16string text;
  for (int i = 0; i < kDepth; ++i) text += u"<d a='1'>";
  text += u"x";
  for (int i = 0; i < kDepth; ++i) text += u"</d>";
  CXMLDocument doc;
  ASSERT_TRUE(doc.Parse(text));
  std::u16string out;
  doc.Write(out, 0);
  // Writing with no flags reproduces the input length exactly.
  EXPECT_EQ(out.size(), text.size());
  auto copy = doc.root->Clone();
  EXPECT_EQ(static_cast<CXMLElement&>(*copy).CollectText(true), u"x");
  std::u16string lines;
  doc.Write(lines, WriteNewLines);
  // Each CR LF adds 2 units. Of the 2*kDepth tags, all but one get a break, because the text joins
  // the line before it.
  EXPECT_EQ(lines.size(), out.size() + 2 * (2 * kDepth - 1));  // the text pulls one up
  // Half the input stops mid-nesting, so the parse reports unclosed elements.
  EXPECT_FALSE(doc.Parse(text.substr(0, text.size() / 2)));
  EXPECT_EQ(doc.error, XmlErrUnclosed);
}

}  // namespace
}  // namespace scrivora
