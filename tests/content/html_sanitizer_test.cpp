#include "content/html_sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "content/html_entities.h"
#include "content/sax_parser.h"
#include "content/srml_to_html.h"
#include "runtime/text.h"

namespace scrivora::sanitization {
namespace {

constexpr char16_t kResourcePrefix[] = u"sr-resource://database/res/";

// Plays the user interface on both sides: resources shown by address and
// found again by it, encrypted blocks remembered by number.
class FakeUi : public CSRMLtoHTMLCallback, public IResourceLoader {
 public:
  struct Block {
    std::u16string text, hint, cipher, length;
  };

  // ISRMLtoHTMLCallback
  void OnCrypt(std::u16string_view text, int32_t number, std::u16string_view hint,
               std::u16string_view cipher, std::u16string_view length) override {
    blocks[static_cast<uint32_t>(number)] = {std::u16string(text), std::u16string(hint),
                                             std::u16string(cipher), std::u16string(length)};
  }
  void OnMedia(std::span<const std::u16string> attributes, std::u16string&) override {
    std::u16string hash, type;
    for (size_t i = 0; i + 1 < attributes.size() && !attributes[i].empty(); i += 2) {
      if (attributes[i] == u"hash") hash = attributes[i + 1];
      if (attributes[i] == u"type") type = attributes[i + 1];
    }
    types[hash] = type;
  }
  void OnImage(std::u16string& source, int32_t&) override { source = kResourcePrefix + source; }
  void OnAudio(std::u16string_view hash, std::u16string& html) override {
    html = u"<img src=\"" + std::u16string(kResourcePrefix) + std::u16string(hash) + u"\"/>";
  }
  void OnPdf(std::u16string_view hash, std::u16string& html) override { OnAudio(hash, html); }

  // IResourceLoader
  int32_t LoadResource(std::u16string_view address, std::u16string& hash,
                       std::u16string& type) override {
    addresses.emplace_back(address);
    if (!address.starts_with(kResourcePrefix)) return image_answer;
    hash = address.substr(std::u16string_view(kResourcePrefix).size());
    type = types.count(hash) ? types[hash] : u"image/png";
    return kLoadAsMedia;
  }
  bool GetCrypt(uint32_t number, std::u16string& text, std::u16string& hint, std::u16string& cipher,
                std::u16string& length) override {
    auto it = blocks.find(number);
    if (it == blocks.end()) return false;
    text = it->second.text;
    hint = it->second.hint;
    cipher = it->second.cipher;
    length = it->second.length;
    return true;
  }

  std::map<uint32_t, Block> blocks;
  std::map<std::u16string, std::u16string> types;
  std::vector<std::u16string> addresses;
  int32_t image_answer = kLoadAsImage;
};

// The SRML between the root's tags (the prologue and root are checked once).
std::string Body(const std::string& srml) {
  const size_t open = srml.find("<sr-note");
  const size_t start = srml.find('>', open) + 1;
  const size_t end = srml.rfind("</sr-note>");
  if (open == std::string::npos || end == std::string::npos) return srml;
  return srml.substr(start, end - start);
}

std::string Messages(const CSanitizer& sanitizer) {
  std::string text;
  for (const DtdMessage& m : sanitizer.ValidationMessages()) {
    text += std::to_string(m.line) + ": " + m.text + "\n";
  }
  return text;
}

// Converts and expects valid SRML; returns the body with line breaks removed.
std::string Sanitize(const std::string& html, FakeUi* ui = nullptr) {
  FakeUi local;
  CSanitizer sanitizer;
  std::string srml;
  const result_e result = sanitizer.Convert(html, ui ? *ui : local, srml);
  std::string messages;
  for (const DtdMessage& m : sanitizer.ValidationMessages()) messages += m.text + "\n";
  EXPECT_EQ(result, ResultOk) << html << "\n" << srml << messages;
  if (srml.empty()) return {};
  EXPECT_EQ(srml.back(), '\0');
  std::string body = Body(srml.c_str());
  std::erase(body, '\n');
  return body;
}

TEST(HtmlSanitizerTest, PrologueAndRoot) {
  FakeUi ui;
  CSanitizer sanitizer;
  std::string srml;
  ASSERT_EQ(sanitizer.Convert("<html><body bgcolor=\"#FFFFFF\"><p>x</p></body></html>", ui, srml),
            ResultOk);
  EXPECT_TRUE(
      srml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE sr-note SYSTEM "
                       "\"https://xml.scrivora.com/pub/srml.dtd\">\n"))
      << srml;
  EXPECT_NE(srml.find("<sr-note bgcolor=\"#FFFFFF\">"), std::string::npos);
  // A body whose attribute fails still gives one root.
  ASSERT_EQ(sanitizer.Convert("text only, no tags", ui, srml), ResultOk);
  EXPECT_NE(srml.find("<sr-note>"), std::string::npos);
  EXPECT_NE(srml.find("text only, no tags"), std::string::npos);
}

TEST(HtmlSanitizerTest, StructureAndAttributeRepairs) {
  struct Case {
    const char* html;
    const char* srml;
  };
  const Case cases[] = {
      {"<p>a<script>x</script>b</p>", "<p>ab</p>"},
      {"<p>x<table></table>y</p>", "<p>x</p>y"},
      {"<ul>text</ul>", "text"},
      {"<img src=\"sr-resource://database/check1:2\"><img src=\"sr-resource://database/check0:1\">",
       "<sr-todo checked=\"true\"/><sr-todo checked=\"false\"/>"},
      {"<table><tr><td nowrap=\"yes\">c</td></tr></table>",
       "<table><tr><td nowrap=\"nowrap\">c</td></tr></table>"},
      {"<div align=\"middle\">m</div>", "<div align=\"center\">m</div>"},
      {"<table align=\"justify\"><tr><td>c</td></tr></table>",
       "<table><tr><td>c</td></tr></table>"},
      {"<a href=\"javascript:x()\">t</a>", "<a>t</a>"},
      {"<p><img src=\"file:///c:/x.png\">x</p>", "<p>x</p>"},
      {"<span style=\"font-weight: bold; font-style: italic\">x</span>",
       "<span><b><i>x</i></b></span>"},
      {"<p>a<b>b<a href=\"http://x.org/\">c<a href=\"http://y.org/\">d</a></a></b></p>",
       "<p>a<b>b<a href=\"http://x.org/\">c</a><a href=\"http://y.org/\">d</a></b></p>"},
      {"<p lang=\"en us!\" dir=\"up\">t</p>", "<p lang=\"enus\">t</p>"},
      {"<font color=\"red\" size=\"+1\" face=\"Arial\">f</font>",
       "<font color=\"red\" size=\"+1\" face=\"Arial\">f</font>"},
      {"<font color=\"expression(x)\" size=\"huge\">f</font>", "<font>f</font>"},
      {"<p>&copy; &amp;foo; it's \"q\"</p>", "<p>\u00A9 &amp;foo; it&apos;s &quot;q&quot;</p>"},
      {"<p>\xF0\x9F\x98\x80 &#x1F600;</p>", "<p>&#x1F600; &#x1F600;</p>"},
      {"<p><![CDATA[<b>not bold</b>]]></p>", "<p>&lt;b&gt;not bold&lt;/b&gt;</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Sanitize(c.html), c.srml);
  }
}

// Everyday HTML whose structure SRML does not allow: the content is wrapped
// in what its parent needs, table parts are put in order, and parents that
// end up without an element inside give way to their text.
TEST(HtmlSanitizerTest, StructureWrapsStrayContentAndOrdersTables) {
  struct Case {
    const char* html;
    const char* srml;
  };
  const Case cases[] = {
      {"<ul><li>a</li>text</ul>", "<ul><li>a</li><li>text</li></ul>"},
      {"<ol>text<li>a</li></ol>", "<ol><li>text</li><li>a</li></ol>"},
      {"<ul><li>a</li><div>x</div><p>y</p></ul>",
       "<ul><li>a</li><li><div>x</div><p>y</p></li></ul>"},
      {"<table><tbody><tr><td>b</td></tr></tbody><thead><tr><th>h</th></tr></thead></table>",
       "<table><tbody><tr><td>b</td></tr></tbody><tbody><tr><th>h</th></tr></tbody></table>"},
      {"<table><tbody><tr><td>b</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>",
       "<table><tbody><tr><td>b</td></tr></tbody><tbody><tr><td>f</td></tr></tbody></table>"},
      {"<table><thead><tr><th>h</th></tr></thead><tfoot><tr><td>f</td></tr></tfoot></table>",
       "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>f</td></tr></tbody></table>"},
      {"<table><tr><td>a</td></tr><tbody><tr><td>b</td></tr></tbody></table>",
       "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"},
      {"<table><tr><td>a</td></tr><caption>late</caption></table>",
       "<table><tr><td>a</td></tr><tr><td>late</td></tr></table>"},
      {"<table><tr><td>a</td></tr><colgroup><col></colgroup></table>",
       "<table><tr><td>a</td></tr></table>"},
      {"<p>x</p><table><caption>only a caption</caption></table>", "<p>x</p>only a caption"},
      {"<map name=\"m\"><p>p</p>text</map>", "<map name=\"m\"><p>p</p><div>text</div></map>"},
      {"<map name=\"m\">text<area href=\"http://x.org/\"></map>", "text"},
      // Rows outside a table: a table of their own, the text before it.
      {"<tr>w0 <td>x</td></tr>", "w0<table><tr><td>x</td></tr></table>"},
      {"<p>a</p><tr>w0 <td>x</td></tr>", "<p>a</p>w0<table><tr><td>x</td></tr></table>"},
      // Columns left in a table by an unwrapped body come too late.
      {"<table><tr><td>a</td></tr><tbody><tr><td>b</td></tr><col></tbody></table>",
       "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(Sanitize(c.html), c.srml);
  }
}

// Events as the first pass records them: a name starts an element, "/"
// ends the innermost, "#" is text.
std::vector<ElementEvent> Events(const std::vector<std::u16string_view>& items) {
  std::vector<ElementEvent> events;
  std::vector<const srml::Element*> open;
  for (std::u16string_view item : items) {
    ElementEvent event;
    event.match = static_cast<uint32_t>(events.size());
    if (item == u"/") {
      event.element = open.back();
      open.pop_back();
    } else if (item != u"#") {
      event.element = srml::FindElement(item);
      event.start = true;
      open.push_back(event.element);
    }
    events.push_back(event);
  }
  return events;
}

// The repair never writes what it is meant to mend: text goes into no column
// group, and the elements that wrap text stay within the nesting.
TEST(HtmlSanitizerTest, RepairKeepsTextOutOfColumnsAndWithinTheNesting) {
  std::vector<ElementEvent> events = Events({u"sr-note", u"table", u"colgroup", u"#", u"col", u"/",
                                             u"/", u"tr", u"td", u"/", u"/", u"/", u"/"});
  CSanitizer::RepairStructure(events);
  EXPECT_TRUE(events[2].dropped);  // the column group
  EXPECT_TRUE(events[3].wrapped);  // its text, in a row and cell of the table
  EXPECT_EQ(events[3].parent, 1u);
  EXPECT_TRUE(events[4].dropped);  // the column, now after content

  // Text in a table with a caption, one level above the deepest, would need
  // a row and a cell.
  std::vector<std::u16string_view> deep = {u"sr-note"};
  for (size_t i = 1; i < kMaxSrmlNesting - 2; ++i) deep.push_back(u"div");
  deep.insert(deep.end(), {u"table", u"caption", u"/", u"#", u"/"});
  events = Events(deep);
  CSanitizer::RepairStructure(events);
  const size_t table = kMaxSrmlNesting - 2;
  EXPECT_TRUE(events[table].dropped);
  EXPECT_FALSE(events[table + 3].wrapped);
}

TEST(HtmlSanitizerTest, PreBecomesMonospaceDiv) {
  FakeUi ui;
  CSanitizer sanitizer;
  std::string srml;
  ASSERT_EQ(sanitizer.Convert("<pre>a  b\nc</pre>", ui, srml), ResultOk);
  EXPECT_NE(srml.find("<div><font face=\"monospace\">a&nbsp; b<br/>c</font></div>\n"),
            std::string::npos)
      << srml;
}

TEST(HtmlSanitizerTest, ImagesAndResourceLinks) {
  FakeUi ui;
  ui.types[u"abc"] = u"image/gif";
  // The loader's hash and type replace src; the image's own hash and type
  // never give a second one; a full width is the default and is left out.
  EXPECT_EQ(Sanitize("<p><img src=\"sr-resource://database/res/abc\" type=\"x\" hash=\"y\" "
                     "width=\"100%\" align=\"absmiddle\" onerror=\"alert(1)\"></p>",
                     &ui),
            "<p><sr-media hash=\"abc\" type=\"image/gif\" align=\"middle\"/></p>");
  // Kept as an SRML img: its address is checked like any other.
  EXPECT_EQ(Sanitize("<p><img src=\"http://example.com/a.png\" alt=\"a\"></p>", &ui),
            "<p><img src=\"http://example.com/a.png\" alt=\"a\"/></p>");
  // Images inside a resource link load the link's address; its tags go.
  ui.addresses.clear();
  EXPECT_EQ(Sanitize("<p><a href=\"srms://res/abc\"><img src=\"thumb.png\">t</a></p>", &ui),
            "<p>t</p>");
  ASSERT_EQ(ui.addresses.size(), 1u);
  EXPECT_EQ(ui.addresses[0], u"srms://res/abc");
  // Relative addresses resolve against base href.
  EXPECT_EQ(Sanitize("<html><head><base href=\"http://example.com/dir/page.html\"></head>"
                     "<body><a href=\"other.html\">o</a></body></html>"),
            "<a href=\"http://example.com/dir/other.html\">o</a>");
  // Any other answer drops the image.
  ui.image_answer = 2;
  EXPECT_EQ(Sanitize("<p>x<img src=\"http://example.com/a.png\">y</p>", &ui), "<p>xy</p>");
}

TEST(HtmlSanitizerTest, EncryptedBlocksComeBackFromTheLoader) {
  FakeUi ui;
  ui.blocks[2] = {u"Q0lQSEVS", u"a \"hint\"", u"RC2", u"64"};
  EXPECT_EQ(Sanitize("<p>a<img src=\"sr-resource://database/pprotect:2\">b"
                     "<a href=\"pprotect:2\">lock <b>text</b></a>c"
                     "<img src=\"sr-resource://database/pprotect:7\">d"
                     "<img src=\"sr-resource://database/pprotect:0\">e</p>",
                     &ui),
            "<p>a<sr-crypt hint=\"a &quot;hint&quot;\" cipher=\"RC2\" length=\"64\">Q0lQSEVS"
            "</sr-crypt>b<sr-crypt hint=\"a &quot;hint&quot;\" cipher=\"RC2\" length=\"64\">"
            "Q0lQSEVS</sr-crypt>cde</p>");
  // A number beyond a block number's range names no block.
  ui.blocks[UINT32_MAX] = ui.blocks[2147483648u] = ui.blocks[2];
  EXPECT_EQ(Sanitize("<p>a<img src=\"sr-resource://database/pprotect:99999999999\">b"
                     "<img src=\"sr-resource://database/pprotect:2147483648\">c</p>",
                     &ui),
            "<p>abc</p>");
}

TEST(HtmlSanitizerTest, StepsOnTheirOwn) {
  std::string html = "a<FRAMESET rows=2><frame src=x.html></FRAMESET>b<frame";
  CSanitizer::StripFrames(html);
  EXPECT_EQ(html, "ab<frame");
  // One pass, however many frames: 5 MB of them stay quick.
  html.clear();
  while (html.size() < 5 * 1024 * 1024) html += "<frame src=\"f.html\">x";
  const std::clock_t start = std::clock();
  CSanitizer::StripFrames(html);
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 2.0);
  EXPECT_EQ(html, std::string(html.size(), 'x'));

  html = "<div><div><div><b>x</b></div></div></div><p>y</p>";
  CSanitizer::PrepareForTidy(html, 2);
  EXPECT_EQ(html, "<div><div>x</div></div><p>y</p>");
  html = "<div><script>if (a<b) x('<div>')</script><div>t</div></div>";
  CSanitizer::PrepareForTidy(html, 1);
  EXPECT_EQ(html, "<div><script>if (a<b) x('<div>')</script>t</div>");
  // Only script and style hide markup from Tidy, and an end tag ends at its
  // first ">" even inside quotes.
  html = "<noscript><div><div>x</div></div></noscript>";
  CSanitizer::PrepareForTidy(html, 2);
  EXPECT_EQ(html, "<noscript><div>x</div></noscript>");
  html = "<div></p a=\"><div><div>x</div></div></div>";
  CSanitizer::PrepareForTidy(html, 2);
  EXPECT_EQ(html, "<div></p a=\"><div>x</div></div>");
  // Elements ended by a later start tag do not count as nesting.
  html.clear();
  for (int i = 0; i < 50; ++i) {
    html +=
        "<p>p<ul><li>l<li>m</ul><dl><dt>t<dd>d</dl><table><thead><tr><td>a<td>b<tbody><tr><th>c"
        "<tr><td>e</table><select><option>o<option>q</select>";
  }
  html += "<div><b>kept</b></div>";
  const std::string implied = html;
  CSanitizer::PrepareForTidy(html, 5);
  EXPECT_EQ(html, implied);
  // A row or row group outside every table gets one, within the depth.
  html = "<p>a</p><tr>w<td>x</td></tr><tr><td>y<div><tbody>";
  CSanitizer::PrepareForTidy(html, 5);
  EXPECT_EQ(html, "<p>a</p><table><tr>w<td>x</td></tr><tr><td>y<div><tbody>");
  html = "<div><tfoot>t</tfoot></div>";
  CSanitizer::PrepareForTidy(html, 2);
  EXPECT_EQ(html, "<div>t</div>");

  // Left to itself, Tidy loops without end on a definition list lifted out
  // of a stray row: the run is abandoned, quickly and without growing.
  const std::clock_t tidy_start = std::clock();
  for (const char* loop : {"<tr><dl></table>", "<tfoot><blockquote><dt></table>"}) {
    std::string xhtml;
    EXPECT_FALSE(CSanitizer::DoTidy(loop, xhtml)) << loop;
  }
  std::string xhtml;
  EXPECT_TRUE(CSanitizer::DoTidy("<p>next</p>", xhtml));
  EXPECT_NE(xhtml.find("<p>next</p>"), std::string::npos);
  EXPECT_LT(static_cast<double>(std::clock() - tidy_start) / CLOCKS_PER_SEC, 10.0);
}

// What the sanitiser must never let through, each with text around it that
// must survive.
TEST(HtmlSanitizerTest, BadInputNeverReachesTheOutput) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> forbidden;
  };
  const std::vector<Case> cases = {
      {"script", "<p>before<script>alert(1)</script>after</p>", {"script", "alert"}},
      {"style", "<style>p{color:red}</style><p>before after</p>", {"style", "color"}},
      {"event handlers",
       "<p onclick=\"alert(1)\" onmouseover='alert(2)'>before <b onload=alert(3)>after</b></p>",
       {"onclick", "onmouseover", "onload", "alert"}},
      {"script addresses",
       "<p><a href=\"javascript:alert(1)\">before</a><img src=\"javascript:alert(2)\">"
       "<a href=\" JaVaScRiPt:alert(3)\">x</a><a href=\"java&#9;script:alert(4)\">y</a>"
       "<a href=\"vbscript:msgbox(1)\">z</a><img src=\"vbscript:msgbox(2)\">"
       "<a href=\"data:text/html,&lt;script&gt;alert(5)&lt;/script&gt;\">w</a>"
       "<img src=\"data:image/png;base64,AAAA\">after</p>",
       {"javascript", "JaVaScRiPt", "script:", "vbscript", "data:", "alert", "msgbox", "href"}},
      {"iframe",
       "<p>before<iframe src=\"http://evil.example/\">inner</iframe>after</p>",
       {"iframe", "evil", "inner"}},
      {"object",
       "<p>before<object data=\"x.swf\"><param name=\"movie\" value=\"x.swf\">"
       "<embed src=\"x.swf\">fallback</object>after</p>",
       {"object", "param", "embed", "swf"}},
      {"svg with script",
       "<p>before<svg onload=\"alert(1)\"><script>alert(2)</script>"
       "<a xlink:href=\"javascript:alert(3)\"><text>t</text></a></svg>after</p>",
       {"svg", "script", "alert", "onload", "xlink"}},
      {"css",
       "<div style=\"width: expression(alert(1)); background: url(javascript:alert(2))\">"
       "before <span style=\"background:url(javascript:alert(3))\">after</span></div>",
       {"expression", "javascript", "style", "url(", "alert"}},
      {"external entity",
       "<!DOCTYPE html [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><p>before &xxe; after</p>",
       {"root:", "ENTITY", "passwd", "&xxe;"}},
      {"doctype with a local file",
       "<!DOCTYPE html SYSTEM \"file:///etc/passwd\"><p>before after</p>",
       {"root:", "passwd"}},
      {"comments hiding markup",
       "<p>before<!-- <script>alert(1)</script> --><!--[if IE]><script>alert(2)</script>"
       "<![endif]--><!--><img src=x onerror=alert(3)>-->after</p>",
       {"script", "alert", "onerror", "<!--", "endif"}},
      {"forms",
       "<p>before<form action=\"http://x\"><input value=\"v\"><textarea>ta</textarea>"
       "<button onclick=\"y\">btn</button></form>after</p>",
       {"form", "input", "textarea", "button", "btn", "ta<"}},
      {"own elements written as HTML",
       "<p>before<sr-media hash=\"x\" type=\"y\"></sr-media><sr-crypt>c</sr-crypt>after</p>",
       {"sr-media", "sr-crypt"}},
      {"other addresses",
       "<p>before<img src=\"http://x/a.png\" longdesc=\"javascript:alert(1)\" "
       "usemap=\"javascript:alert(2)\"><q cite=\"vbscript:msgbox(3)\">q</q>after</p>",
       {"javascript", "vbscript", "alert", "msgbox", "longdesc", "usemap", "cite"}},
      {"malformed utf-8", "<p>before \xFF\xFE\xC0\x80 after</p>", {}},
      // Control characters and noncharacters XML refuses lose neither the
      // paste nor the text around them.
      {"control references",
       "<p>before one&#11;two&#12;&#8;&#1;&#0;&#xFFFE;&#xFFFF;&#x1F; after</p>"
       "<p title=\"a&#2;b\">text kept</p>",
       {"&#"}},
      {"meta refresh and links",
       "<head><meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">"
       "<link rel=\"stylesheet\" href=\"http://evil/\"></head><p>before after</p>",
       {"refresh", "alert", "evil", "meta", "link"}},
      // Definition lists in rows and row groups outside a table, which make
      // Tidy loop without end.
      {"definition list in a stray row", "before<tr><dl></table>after", {}},
      {"definition term in a stray foot", "before<tfoot><blockquote><dt></table>after", {}},
      {"stray rows and lists, nested",
       "<div>before<tr><table><dl></table><tr><blockquote><dt>x</dt></table>"
       "<thead><div><dd></table><tbody><ol><li><dl></table>after</div>",
       {}},
      {"definition term ending a table", "<table><dt>before</dt><tfoot><dl>after</table>", {}},
  };
  // Each case is quick: the bound catches a run without end.
  const std::clock_t start = std::clock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUi ui;
    CSanitizer sanitizer;
    std::string srml;
    const result_e result = sanitizer.Convert(c.html, ui, srml);
    EXPECT_EQ(result, ResultOk) << srml;
    const std::string body = Body(srml.c_str());
    for (const std::string& bad : c.forbidden)
      EXPECT_EQ(body.find(bad), std::string::npos) << bad << "\n" << body;
    EXPECT_NE(body.find("before"), std::string::npos) << body;
    EXPECT_NE(body.find("after"), std::string::npos) << body;
  }
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 20.0);
}

TEST(HtmlSanitizerTest, EmptyInputAndHugeInputsStayBounded) {
  FakeUi ui;
  CSanitizer sanitizer;
  std::string srml;
  const result_e empty = sanitizer.Convert("", ui, srml);
  EXPECT_TRUE(empty == ResultOk || empty == ResultNoOutput) << empty;

  // 10,000 nested divs: flattened, the text kept, valid.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<div>";
  deep += "deep text";
  for (int i = 0; i < 10000; ++i) deep += "</div>";
  // The bound is on processor time, so a loaded machine does not fail it.
  const std::clock_t start = std::clock();
  ASSERT_EQ(sanitizer.Convert(deep, ui, srml), ResultOk);
  EXPECT_NE(srml.find("deep text"), std::string::npos);

  // Tags that Tidy reads as markup while a naive reading takes them for raw
  // text (or an end tag's quote for a value) must not hide a deep nesting.
  for (const char* prefix :
       {"<noscript>", "<noframes>", "<iframe>", "<textarea>", "<xmp>", "<noembed>", "</p a=\""}) {
    SCOPED_TRACE(prefix);
    std::string hidden = "<p>before</p>";
    hidden += prefix;
    for (int i = 0; i < 100000; ++i) hidden += "<div>";
    hidden += "deep text";
    ASSERT_EQ(sanitizer.Convert(hidden, ui, srml), ResultOk);
    EXPECT_NE(srml.find("before"), std::string::npos);
    if (std::string_view(prefix).starts_with("</")) {
      EXPECT_NE(srml.find("deep text"), std::string::npos);
    }
  }

  // Nesting is counted in the levels written: 150 divs are all kept.
  std::string divs;
  for (int i = 0; i < 150; ++i) divs += "<div>";
  divs += "nested";
  ASSERT_EQ(sanitizer.Convert(divs, ui, srml), ResultOk);
  size_t kept = 0;
  for (size_t at = srml.find("<div>"); at != std::string::npos; at = srml.find("<div>", at + 1)) {
    ++kept;
  }
  EXPECT_EQ(kept, 150u);

  // Spans that each become span, b, i and u stay within the nesting the
  // validating reader accepts.
  std::string spans;
  for (int i = 0; i < 100; ++i) {
    spans += "<span style=\"font-weight:bold;font-style:italic;text-decoration:underline\">";
  }
  spans += "styled text";
  ASSERT_EQ(sanitizer.Convert(spans, ui, srml), ResultOk);
  EXPECT_NE(srml.find("styled text"), std::string::npos);

  // A 5 MB paste with script sprinkled in.
  std::string big;
  int paragraphs = 0;
  while (big.size() < 5 * 1024 * 1024) {
    big += "<p>paragraph " + std::to_string(paragraphs++) +
           " with <b>bold</b> text <script>alert(1)</script><a href=\"http://example.com/\" "
           "onclick=\"x()\">a link</a></p>\n";
  }
  ASSERT_EQ(sanitizer.Convert(big, ui, srml), ResultOk);
  EXPECT_NE(srml.find("paragraph 0 "), std::string::npos);
  EXPECT_NE(srml.find("paragraph " + std::to_string(paragraphs - 1) + " "), std::string::npos);
  EXPECT_EQ(srml.find("alert"), std::string::npos);
  EXPECT_EQ(srml.find("onclick"), std::string::npos);
  EXPECT_LT(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC, 120.0);
}

// Tag soup of lists, tables, definition lists, maps and pre with words in
// between, stray and unclosed tags included: every paste becomes valid SRML
// and keeps every word.
TEST(HtmlSanitizerTest, TagSoupKeepsEveryWord) {
  constexpr std::string_view kTags[] = {
      "ul",    "ol",    "li", "table", "tr", "td",  "th",   "caption", "colgroup", "col", "tbody",
      "thead", "tfoot", "dl", "dt",    "dd", "map", "area", "pre",     "div",      "p"};
  std::mt19937 random(17);  // its sequence is the same everywhere
  FakeUi ui;
  CSanitizer sanitizer;
  std::string srml;
  int faults = 0;
  for (int run = 0; run < 2000 && faults < 5; ++run) {
    std::string html;
    std::vector<std::string> words;
    for (uint32_t parts = 3 + random() % 28; parts > 0; --parts) {
      const uint32_t kind = random() % 20;
      if (kind < 7) {
        words.push_back("w" + std::to_string(words.size()) + "z");
        html += words.back() + " ";
        continue;
      }
      const std::string_view tag = kTags[random() % std::size(kTags)];
      html += kind < 15 ? "<" : "</";
      html += tag;
      if (kind < 15 && tag == "map") html += " name=\"m\"";
      if (kind < 15 && tag == "area") html += " href=\"http://x.org/\"";
      html += ">";
    }
    const result_e result = sanitizer.Convert(html, ui, srml);
    std::vector<std::string> lost;
    for (const std::string& word : words) {
      if (srml.find(word) == std::string::npos) lost.push_back(word);
    }
    if (result == ResultOk && lost.empty()) continue;
    ++faults;
    ADD_FAILURE() << html << "\nresult " << result << ", lost " << lost.size() << "\n"
                  << srml.c_str() << Messages(sanitizer);
  }
}

// --- Round trip: SRML -> HTML -> SRML keeps what the user wrote ---

// What a note holds that the round trip must keep.
struct NoteFacts : SAXParserCallback {
  bool OnStartElement(std::u16string_view name,
                      std::span<const std::u16string> attributes) override {
    std::u16string hash, checked, hint;
    for (size_t i = 0; i + 1 < attributes.size() && !attributes[i].empty(); i += 2) {
      if (attributes[i] == u"hash") hash = attributes[i + 1];
      if (attributes[i] == u"checked") checked = attributes[i + 1];
      if (attributes[i] == u"hint") hint = attributes[i + 1];
    }
    if (name == u"sr-media") media.push_back(Utf16ToUtf8(hash));
    if (name == u"sr-todo") todos.push_back(checked == u"true");
    if (name == u"sr-crypt") {
      in_crypt = true;
      crypts.push_back(Utf16ToUtf8(hint) + "|");
    }
    return true;
  }
  bool OnEndElement(std::u16string_view name, bool) override {
    if (name == u"sr-crypt") in_crypt = false;
    return true;
  }
  bool OnText(std::u16string_view text) override {
    const size_t skipped = std::min(skip, text.size());
    text.remove_prefix(skipped);
    skip -= skipped;
    // White space (no-break spaces included) may move; the characters may not.
    for (char16_t c : text) {
      if (c == u' ' || c == u'\n' || c == u'\r' || c == u'\t' || c == 0xA0) continue;
      (in_crypt ? crypt_text : this->text) += c;
    }
    if (in_crypt) crypts.back() += Utf16ToUtf8(text);
    return true;
  }
  // A named reference counts as its character (the trip may write either).
  bool OnUnknownEntity(std::u16string_view name) override {
    const html::Entity* entity = html::FindEntity(name);
    if (!entity) return OnText(u"&");
    const char16_t c = entity->character;
    OnText(std::u16string_view(&c, 1));
    skip = name.size() + 1;  // the name and ";" arrive as text next
    return true;
  }

  std::u16string text, crypt_text;
  std::vector<std::string> media, crypts;
  std::vector<bool> todos;
  bool in_crypt = false;
  size_t skip = 0;
};

NoteFacts Facts(const std::string& srml) {
  NoteFacts facts;
  SAXParser parser(&facts);
  EXPECT_TRUE(parser.FeedUtf8(srml.data(), srml.size()));
  return facts;
}

TEST(HtmlSanitizerTest, RoundTripCorpusKeepsTextTodosMediaAndCrypts) {
  const std::filesystem::path folder = SCRIVORA_TEST_CORPUS;
  int notes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string original = content.str();
    ++notes;

    FakeUi ui;
    CSRMLtoHTMLConverter converter;
    std::string html;
    ASSERT_TRUE(converter.Convert(ui, original, html));
    CSanitizer sanitizer;
    std::string back;
    ASSERT_EQ(sanitizer.Convert(html.c_str(), ui, back), ResultOk)
        << html << back << Messages(sanitizer);
    back.pop_back();  // the NUL

    const NoteFacts before = Facts(original);
    const NoteFacts after = Facts(back);
    EXPECT_EQ(Utf16ToUtf8(after.text), Utf16ToUtf8(before.text)) << back;
    EXPECT_EQ(after.todos, before.todos);
    EXPECT_EQ(after.media, before.media);
    EXPECT_EQ(after.crypts, before.crypts);
  }
  EXPECT_GE(notes, 3);
}

}  // namespace
}  // namespace scrivora::sanitization
