/*
 * Drives SAXParser over small inputs and checks the event stream through Echo, a callback that
 * turns each event into text so a whole stream compares as one string. Elements become tags, and
 * other events become bracketed text with a kind prefix; newlines become '|'. ResetStartsOver
 * shows that after a failed feed, calling Reset and clearing the output lets the same parser and
 * callback take a fresh document.
 */
#include "content/sax_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"

namespace scrivora {
namespace {

// Copies what it hears back out as XML text, keeping unknown entities by
// writing the `&` itself (as the SRML converters do).
class Echo : public SAXParserCallback {
 public:
  std::string out;
  bool OnStartElement(std::u16string_view name, std::span<const std::u16string> attrs) override {
    out += "<" + Utf16ToUtf8(name);
    // The attribute list ends with an empty entry, and pairs are read while i + 1 < size. For {x,
    // 1, y, 2, ""} the loop runs at i = 0 and 2 and stops before the terminator.
    EXPECT_TRUE(attrs.back().empty());
    for (size_t i = 0; i + 1 < attrs.size(); i += 2) {
      out += " " + Utf16ToUtf8(attrs[i]) + "=\"" + Utf16ToUtf8(attrs[i + 1]) + "\"";
    }
    out += ">";
    return true;
  }
  bool OnEndElement(std::u16string_view name, bool empty) override {
    // A self-closing tag is reported with empty set, which is written as "</b/>", so <b/> echoes
    // as "<b></b/>".
    out += "</" + Utf16ToUtf8(name) + (empty ? "/>" : ">");
    return true;
  }
  // Only the '&' is written here, and the parser then delivers the rest of the reference as text,
  // so "&copy; " echoes as "&[copy; ]".
  bool OnUnknownEntity(std::u16string_view) override {
    out += "&";
    return true;
  }
  bool OnBadCharRef(std::u16string_view) override {
    out += "&#";
    return true;
  }
  bool OnText(std::u16string_view text) override { return Add("", text); }
  bool OnCData(std::u16string_view text) override { return Add("cdata:", text); }
  bool OnComment(std::u16string_view text) override { return Add("comment:", text); }
  bool OnPITarget(std::u16string_view text) override { return Add("pi:", text); }
  bool OnPIData(std::u16string_view text) override { return Add("data:", text); }
  bool OnDoctype(std::u16string_view text) override { return Add("doctype:", text); }
  // In the prologue case a newline is reported both here and as a text event, which gives "|[\n]".
  bool OnNewLine() override {
    out += "|";
    return true;
  }

 private:
  bool Add(const char* kind, std::u16string_view text) {
    out += std::string("[") + kind + Utf16ToUtf8(text) + "]";
    return true;
  }
};

TEST(SaxParser, ElementEvents) {
  const struct {
    const char* input;
    const char* out;
  } cases[] = {
      {"<a x='1' y=\"2\"><b/><c></c>t</a>", "<a x=\"1\" y=\"2\"><b></b/><c></c>[t]</a>"},
      {"<a><b><c/></b></a>", "<a><b><c></c/></b></a>"},
      {"<p>&copy; &amp; &#0;</p>", "<p>&[copy; ][&][ ]&#[0;]</p>"},
      {"<!DOCTYPE x><?p d?>\n<!--c--><r><![CDATA[z]]></r>",
       "[doctype: x][][pi:p][data:d]|[\n][comment:c]<r>[cdata:z]</r>"},
      // Duplicates are not the adapter's business.
      {"<a b='1' b='2'/>", "<a b=\"1\" b=\"2\"></a/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Echo echo;
    SAXParser parser(&echo);
    EXPECT_TRUE(parser.FeedUtf8(c.input, std::char_traits<char>::length(c.input)));
    EXPECT_EQ(echo.out, c.out);
  }
}

TEST(SaxParser, ResetStartsOver) {
  Echo echo;
  SAXParser parser(&echo);
  // A '<' inside an attribute value makes Feed return false.
  EXPECT_FALSE(parser.Feed(u"<a b='<'"));
  parser.Reset();
  echo.out.clear();
  EXPECT_TRUE(parser.Feed(u"<c/>"));
  EXPECT_EQ(echo.out, "<c></c/>");
}

}  // namespace
}  // namespace scrivora
