/*
 * Converts short SRML snippets with CSRMLtoHTMLConverter and compares the HTML it returns byte for
 * byte. Convert writes either a whole document (kHead, a body that carries the note's bgcolor,
 * then the closing html tag) or, with SRMLToHtmlFragment, only the converted content. Both forms
 * end in one NUL byte. RecordingCallback plays the user interface: the converter calls it for
 * crypt blocks, images, audio, PDF and to-do boxes, and it logs what it gets or rewrites image
 * source and width. The tests cover element mapping, callback numbering, dropped or escaped
 * markup, ink detection and failing input.
 */
#include "content/srml_to_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text.h"

namespace scrivora {
namespace {

// Prefix that every full-document conversion must start with; the tests append the expected body
// and closing tags to it.
constexpr char kHead[] =
    "<html>\n<HEAD>\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "<META name=\"GENERATOR\" content=\"Scrivora 3.5\">\n</HEAD>\n";

// Records what the converter asks and answers like a user interface would.
class RecordingCallback : public CSRMLtoHTMLCallback {
 public:
  // One logged OnCrypt call, with its view arguments turned into UTF-8 so they compare directly
  // against string literals.
  struct Crypt {
    std::string text, hint, cipher, length;
    int32_t number;
  };
  void OnCrypt(std::u16string_view text, int32_t number, std::u16string_view hint,
               std::u16string_view cipher, std::u16string_view length) override {
    // Stores owned strings rather than the views, so the log stays usable after the call returns.
    crypts.push_back(
        {Utf16ToUtf8(text), Utf16ToUtf8(hint), Utf16ToUtf8(cipher), Utf16ToUtf8(length), number});
  }
  void OnImage(std::u16string& source, int32_t& width) override {
    if (!image_prefix.empty()) source = image_prefix + source;
    if (new_width) width = new_width;
  }
  // Replaces the whole output for an audio element with a marker around the hash, so a test sees
  // exactly where the converter placed it.
  void OnAudio(std::u16string_view hash, std::u16string& html) override {
    html = u"<audio>" + std::u16string(hash) + u"</audio>";
  }
  // Same as OnAudio, for PDF media.
  void OnPdf(std::u16string_view hash, std::u16string& html) override {
    html = u"<pdf>" + std::u16string(hash) + u"</pdf>";
  }
  // Logs the checked flag and the running number and leaves html untouched, so the converter's own
  // check-box image still appears in the output.
  void OnTodo(bool checked, int32_t number, std::u16string&) override {
    todos.emplace_back(checked, number);
  }

  std::vector<Crypt> crypts;
  std::vector<std::pair<bool, int32_t>> todos;
  std::u16string image_prefix;
  // Zero keeps the width the converter chose.
  int32_t new_width = 0;
};

// Converts srml as a fragment with the given callback, or with a fresh one when none is passed. It
// checks for success and for the trailing NUL, then returns the HTML without that NUL. If the
// output is empty, it records the failure and returns an empty string.
std::string Fragment(const std::string& srml, RecordingCallback* callback = nullptr) {
  RecordingCallback local;
  CSRMLtoHTMLConverter converter;
  std::string html;
  EXPECT_TRUE(converter.Convert(callback ? *callback : local, srml, html, SRMLToHtmlFragment))
      << srml;
  EXPECT_FALSE(html.empty());
  if (html.empty()) return {};
  // The converter ends its output with one '\0'. The test checks it and strips it so expectations
  // can stay plain literals.
  EXPECT_EQ(html.back(), '\0');
  html.pop_back();
  return html;
}

TEST(SrmlToHtmlTest, DocumentAndFragmentForms) {
  const std::string note = "<sr-note bgcolor=\"#FFFFFF\"><div>a&amp;b</div></sr-note>";
  CSRMLtoHTMLCallback callback;
  CSRMLtoHTMLConverter converter;
  std::string html;
  ASSERT_TRUE(converter.Convert(callback, note, html));
  // The note's bgcolor moves onto body, the entity stays escaped, and the NUL terminator is part
  // of the expected string.
  EXPECT_EQ(html, std::string(kHead) +
                      "<body bgcolor=\"#FFFFFF\"><div>a&amp;b</div></body>\n</html>\n" +
                      std::string(1, '\0'));
  EXPECT_EQ(Fragment(note), "<div>a&amp;b</div>");
  // An empty note still closes its body tag.
  ASSERT_TRUE(converter.Convert(callback, "<sr-note></sr-note>", html));
  // c_str() stops at the NUL, so comparing through it leaves the terminator out of the
  // expectation.
  EXPECT_EQ(std::string(html.c_str()), std::string(kHead) + "<body></body>\n</html>\n");
}

TEST(SrmlToHtmlTest, ElementRules) {
  struct Case {
    const char* srml;
    const char* html;
  };
  // Each pair is an SRML input and its exact fragment HTML. br and hr lose their self-closing
  // slash, but p keeps it. A comment vanishes. &copy; stays a named reference, while a hex
  // reference within 16 bits becomes its character. To-do boxes are numbered from 1, and only
  // checked="true" counts as checked. A 100% width is dropped inside a table cell or when align is
  // present.
  const Case cases[] = {
      {"<br/>", "<br>"},
      {"<hr/>", "<hr>"},
      {"<p/>", "<p/>"},
      {"<div></div>", "<div></div>"},
      {"<p>\"it's\" <b>&lt;x&gt;</b></p>", "<p>&quot;it's&quot; <b>&lt;x&gt;</b></p>"},
      {"<!-- gone --><p>x</p>", "<p>x</p>"},
      {"<p>&copy; &#x41; &#x1F600;</p>", "<p>&copy; A &#x1F600;</p>"},
      // Characters beyond 16 bits survive as references (UTF-8 out is per unit).
      {"<p>\xF0\x9F\x98\x80</p>", "<p>&#x1F600;</p>"},
      {"<sr-todo/><sr-todo checked=\"true\"/><sr-todo checked=\"yes\"/>",
       "<img src=\"sr-resource://database/check0:1\" align=\"absmiddle\">"
       "<img src=\"sr-resource://database/check1:2\" align=\"absmiddle\">"
       "<img src=\"sr-resource://database/check0:3\" align=\"absmiddle\">"},
      {"<sr-media type=\"image/png\" hash=\"ab\" width=\"100%\"/>",
       "<img src=\"ab\" width=\"100%\" type=\"image/png\"/>"},
      {"<table><tr><td><sr-media type=\"image/png\" hash=\"ab\" width=\"100%\"/></td></tr></table>",
       "<table><tr><td><img src=\"ab\" type=\"image/png\"/></td></tr></table>"},
      {"<sr-media type=\"image/png\" hash=\"ab\" width=\"100%\" align=\"left\"/>",
       "<img src=\"ab\" type=\"image/png\" align=\"left\"/>"},
      {"<sr-media type=\"image/gif\" hash=\"ab\" width=\"120\" height=\"20\"/>",
       "<img src=\"ab\" width=\"120\" type=\"image/gif\" height=\"20\"/>"},
      {"<sr-media type=\"audio/wav\" hash=\"cd\"/>", "<audio>cd</audio>"},
      {"<sr-media type=\"application/pdf\" hash=\"ef\"/>", "<pdf>ef</pdf>"},
      // An empty table-element keeps the width rule right for what follows.
      {"<table/><sr-media type=\"image/png\" hash=\"ab\" width=\"100%\"/>",
       "<table/><img src=\"ab\" width=\"100%\" type=\"image/png\"/>"},
  };
  // SCOPED_TRACE names the input of a failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srml);
    EXPECT_EQ(Fragment(c.srml), c.html);
  }
}

TEST(SrmlToHtmlTest, CallbacksSeeNumbersAndMayRewrite) {
  RecordingCallback callback;
  callback.image_prefix = u"sr-resource://database/res:";
  callback.new_width = 50;
  // Two to-dos, one crypt block whose text spans a line break, and an image with no width, all
  // through one callback.
  const std::string html = Fragment(
      "<sr-todo/><sr-todo checked=\"true\"/><sr-crypt hint=\"h\" cipher=\"RC2\" "
      "length=\"64\">QUJD\nREVG</sr-crypt><sr-media type=\"image/png\" hash=\"ab\"/>",
      &callback);
  // The crypt becomes image number 1 and its end tag is passed through. The image gets the
  // callback's prefix and the width 50, although the element gave no width.
  EXPECT_EQ(html,
            "<img src=\"sr-resource://database/check0:1\" align=\"absmiddle\">"
            "<img src=\"sr-resource://database/check1:2\" align=\"absmiddle\">"
            "<img src=\"sr-resource://database/pprotect:1\"></sr-crypt>"
            "<img src=\"sr-resource://database/res:ab\" width=\"50\" type=\"image/png\"/>");
  ASSERT_EQ(callback.todos.size(), 2u);
  // The second to-do is checked and numbered 2, which matches check1:2 in the output.
  EXPECT_EQ(callback.todos[1], std::make_pair(true, 2));
  ASSERT_EQ(callback.crypts.size(), 1u);
  EXPECT_EQ(callback.crypts[0].number, 1);
  EXPECT_EQ(callback.crypts[0].text, "QUJD\nREVG");  // the whole block, across lines
  EXPECT_EQ(callback.crypts[0].hint, "h");
  EXPECT_EQ(callback.crypts[0].cipher, "RC2");
  EXPECT_EQ(callback.crypts[0].length, "64");
}

TEST(SrmlToHtmlTest, EmptyCryptEndsWithItsElement) {
  RecordingCallback callback;
  const std::string html = Fragment(
      "<div><sr-crypt/>after<sr-crypt></sr-crypt>more<sr-crypt>QUJD</sr-crypt></div>", &callback);
  // A self-closed crypt gives a self-closed image. A crypt written with start and end tags gives
  // an image followed by the passed-through end tag, whether or not it holds text. Crypts are
  // numbered 1, 2, 3 in document order.
  EXPECT_EQ(html,
            "<div><img src=\"sr-resource://database/pprotect:1\"/>after"
            "<img src=\"sr-resource://database/pprotect:2\"></sr-crypt>more"
            "<img src=\"sr-resource://database/pprotect:3\"></sr-crypt></div>");
  ASSERT_EQ(callback.crypts.size(), 3u);
  // Both empty forms still reach the callback, with empty text.
  EXPECT_EQ(callback.crypts[0].text, "");
  EXPECT_EQ(callback.crypts[1].text, "");
  EXPECT_EQ(callback.crypts[2].text, "QUJD");
  EXPECT_EQ(callback.crypts[2].number, 3);
}

// Notes come from other devices: nothing in them may become live markup.
TEST(SrmlToHtmlTest, StoredContentNeverBecomesLiveMarkup) {
  struct Case {
    const char* srml;
    const char* html;
  };
  // CDATA comes out as escaped text. script, style and iframe are dropped together with their
  // content. Handler and style attributes go, but align stays. A javascript: href is removed even
  // with a leading space or mixed case. A space in an http address is percent-encoded. Unknown svg
  // elements are unwrapped and keep their text. alt is escaped again. longdesc, usemap and cite
  // with script schemes are removed, while http and fragment values stay.
  const Case cases[] = {
      {"<p>a<![CDATA[<script>alert(1)</script>]]>b</p>",
       "<p>a&lt;script&gt;alert(1)&lt;/script&gt;b</p>"},
      {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"<p>a<style>p{}</style><iframe src=\"http://x\">f</iframe>b</p>", "<p>ab</p>"},
      {"<p onclick=\"x()\" style=\"x:expression(y)\" align=\"left\">t</p>",
       "<p align=\"left\">t</p>"},
      {"<a href=\"javascript:alert(1)\">t</a><a href=\" JavaScript:x\">u</a>", "<a>t</a><a>u</a>"},
      {"<a href=\"http://example.com/a b\">t</a>", "<a href=\"http://example.com/a%20b\">t</a>"},
      {"<svg><foo>text</foo></svg>", "text"},
      {"<sr-media type=\"image/png\" hash=\"ab\" alt=\"&quot; onerror=&quot;x &lt;b&gt;\"/>",
       "<img src=\"ab\" type=\"image/png\" alt=\"&quot; onerror=&quot;x &lt;b&gt;\"/>"},
      // A hash is hexadecimal or the resource is not shown.
      {"<p><sr-media type=\"image/png\" hash=\"javascript:alert(1)\"/>"
       "<sr-media type=\"audio/wav\" hash=\"&quot; onerror=&quot;x\"/>t</p>",
       "<p>t</p>"},
      {"<img src=\"http://x/a.png\" longdesc=\"javascript:x\" usemap=\"javascript:y\"/>"
       "<q cite=\"vbscript:z\">q</q><img src=\"http://x/b.png\" longdesc=\"http://x/d\" "
       "usemap=\"#m1\"/>",
       "<img src=\"http://x/a.png\"/><q>q</q>"
       "<img src=\"http://x/b.png\" longdesc=\"http://x/d\" usemap=\"#m1\"/>"},
      {"<sr-media type=\"image/png\" hash=\"a\" onload=\"x\"/>",
       "<img src=\"a\" type=\"image/png\"/>"},
      // An end tag that closes nothing still ends the start tag before it, so
      // the text after it stays text.
      {"<sr-note><p></x> onmouseover=alert(1) style=x:expression(alert(2)) </p></sr-note>",
       "<p> onmouseover=alert(1) style=x:expression(alert(2)) </p>"},
      {"<sr-note><a href=\"http://example.com/\"></script> onclick=alert(document.cookie) "
       "id=</a></sr-note>",
       "<a href=\"http://example.com/\"> onclick=alert(document.cookie) id=</a>"},
      {"<sr-note><p></sr-note> onmouseover=alert(1) </p>", "<p> onmouseover=alert(1) </p>"},
      {"<p><b></p> x=1 </b></p>", "<p><b> x=1 </b></p>"},
  };
  // Same table-driven check as ElementRules.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srml);
    EXPECT_EQ(Fragment(c.srml), c.html);
  }
  // The address a callback makes of a hash is checked like any other.
  RecordingCallback callback;
  // This prefix turns the hash into a script-scheme address, so the image is dropped and only the
  // text is left.
  callback.image_prefix = u"javascript:alert(1)//";
  EXPECT_EQ(Fragment("<p><sr-media type=\"image/png\" hash=\"ab\"/>t</p>", &callback), "<p>t</p>");
  // An sr-resource prefix passes the same check and the image is kept.
  callback.image_prefix = u"sr-resource://database/res:";
  EXPECT_EQ(Fragment("<sr-media type=\"image/png\" hash=\"ab\"/>", &callback),
            "<img src=\"sr-resource://database/res:ab\" type=\"image/png\"/>");
}

TEST(SrmlToHtmlTest, InkAndFailures) {
  CSRMLtoHTMLCallback callback;
  CSRMLtoHTMLConverter converter;
  std::string html;
  // An ink media type inside the note makes InkSeen true.
  ASSERT_TRUE(converter.Convert(
      callback, "<sr-note><sr-media type=\"application/vnd.scrivora.ink\" hash=\"a\"/></sr-note>",
      html));
  EXPECT_TRUE(converter.InkSeen());
  // InkSeen reflects only the latest Convert call, so a note without ink clears it.
  ASSERT_TRUE(converter.Convert(callback, "<sr-note>x</sr-note>", html));
  EXPECT_FALSE(converter.InkSeen());
  // A tokenizer error fails the conversion and hands out nothing.
  EXPECT_FALSE(converter.Convert(callback, "<sr-note><p =x></p></sr-note>", html));
  EXPECT_TRUE(html.empty());
  // A byte that is not valid UTF-8 also fails the conversion.
  EXPECT_FALSE(converter.Convert(callback, "<sr-note>\xFF</sr-note>", html));
  RecordingCallback recording;
  // The tokenizer fails inside an unfinished crypt block, so OnCrypt is never called with a
  // partial block.
  EXPECT_FALSE(converter.Convert(recording, "<sr-note><sr-crypt>QUJD<p =x>", html));
  EXPECT_TRUE(recording.crypts.empty());
}

}  // namespace
}  // namespace scrivora
