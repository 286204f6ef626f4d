/*
 * Checks the SRML note helpers: the fixed prologue and new-note texts, ScanNoteSummary's flag scan
 * over good and hostile input, and MediaTypeSummary's prefix table. It also covers the header
 * table built by AppendNoteHeader with its map link, AppendNoteBody, and BuildMergedContent, which
 * strings header tables and bodies together. Expected markup is compared as UTF-8 after Write or
 * Narrow. Several tests feed a helper's output back into CXMLDocument or ScanNoteSummary to show
 * that what is written can be read.
 */
#include "content/srml_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>

#include "content/xml_document.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

std::string Narrow(std::u16string_view text) {
  return Utf16ToUtf8(text);
}

// Serialises the element and its subtree into a UTF-16 buffer and narrows it, so expected markup
// can be written as plain UTF-8 literals.
std::string Written(const CXMLElement& element) {
  std::u16string out;
  element.Write(out, 0, 0);
  return Narrow(out);
}

// Built from the same URL constant the code uses, so only the surrounding doctype syntax is under
// test.
const std::string kDoctype = "<!DOCTYPE sr-note SYSTEM \"" + Narrow(kSrmlDtdUrl) + "\">";
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(SrmlDocumentTest, PrologueForms) {
  EXPECT_TRUE(kSrmlDtdUrl.ends_with(u"/pub/srml.dtd"));
  EXPECT_EQ(Narrow(SrmlDoctype()), kDoctype);
  // The CRLF prologue ends with a blank line after the doctype, while the LF prologue ends with a
  // single newline.
  EXPECT_EQ(Narrow(SrmlPrologueCrLf()), kDeclaration + "\r\n" + kDoctype + "\r\n\r\n");
  EXPECT_EQ(Narrow(SrmlPrologueLf()), kDeclaration + "\n" + kDoctype + "\n");
  // A fresh empty note uses the CRLF prologue, a root with a white bgcolor and a trailing CRLF.
  // The ink note below uses the LF prologue, has no trailing newline and writes the hash as given.
  EXPECT_EQ(Narrow(EmptyNoteContent()), kDeclaration + "\r\n" + kDoctype +
                                            "\r\n\r\n<sr-note bgcolor=\"#FFFFFF\"></sr-note>\r\n");
  EXPECT_EQ(Narrow(NewInkNoteContent(u"0123abcd")),
            kDeclaration + "\n" + kDoctype +
                "\n<sr-note><sr-media type=\"application/vnd.scrivora.ink\" "
                "hash=\"0123abcd\"/></sr-note>");

  // What the system writes, it reads back.
  for (const std::u16string& text : {EmptyNoteContent(), NewInkNoteContent(u"00ff")}) {
    // Each generated note must parse and have sr-note as its root.
    CXMLDocument document;
    ASSERT_TRUE(document.Parse(text)) << Narrow(text);
    EXPECT_EQ(document.root->name, u"sr-note");
  }
  EXPECT_EQ(ScanNoteSummary(NewInkNoteContent(u"00ff")), kSummaryInk);
}

TEST(SrmlDocumentTest, ContentSummary) {
  struct Case {
    const char* content;
    uint32_t flags;
  };
  // Every case that starts with '<' is scanned twice, bare and after the LF prologue, so the
  // expected flags also show that the prologue adds nothing.
  const std::string prologue = Narrow(SrmlPrologueLf());
  // "Image/PNG" gets the same value MediaTypeSummary returns for "" and "image", so type matching
  // is case-sensitive. Leading text plus media gives 0x3 where the media alone gives 0x2. &nbsp;
  // scans like text, but &#32; gives 0 like bare white space.
  const Case cases[] = {
      {"", 0},
      {"<sr-note></sr-note>", 0},
      {"<sr-note><sr-media type=\"image/png\" hash=\"ab\"/></sr-note>", 0x2},
      {"<sr-note>x<sr-media type=\"image/png\" hash=\"ab\"/></sr-note>", 0x3},
      {"<sr-note><sr-media type=\"application/pdf\"/><sr-media "
       "type=\"application/pdf\"/></sr-note>",
       0x2C0},
      {"<sr-note><sr-media type=\"application/pdf\"/><sr-media "
       "type=\"application/vnd.ms-excel\"/></sr-note>",
       0x22C0},
      {"<sr-note><sr-media type=\"Image/PNG\"/></sr-note>", 0x8040},
      {"<sr-note><sr-media type=\"image/png\"/><sr-media type=\"audio/wav\"/></sr-note>", 0x6},
      {"<sr-note><sr-media type=\"text/plain\"/></sr-note>", 0x140},
      {"<sr-note><sr-media type=\"application/vnd.openxmlformats-officedocument.presentationml."
       "slideshow\"/></sr-note>",
       0x4040},
      {"<sr-note><sr-media type=\"application/zip\"/><sr-media type=\"text/csv\"/></sr-note>",
       0x81C0},
      {"<sr-note><sr-media type=\"application/vnd.scrivora.ink\"/></sr-note>", 0x8},
      // Only sr-media's type counts, whatever the attribute order.
      {"<sr-note><sr-media hash=\"image/png\" type=\"audio/x\"/><img "
       "type=\"image/png\"/></sr-note>",
       0x4},
      // Text inside sr-media and white space alone never count.
      {"<sr-note><sr-media type=\"image/gif\">text</sr-media> \t\r\n </sr-note>", 0x2},
      {"<sr-note>&nbsp;</sr-note>", 0x1},
      {"<sr-note>&#32;</sr-note>", 0},
      {"<sr-note><div><b><sr-crypt>abc</sr-crypt></b></div></sr-note>", 0x11},
      {"<sr-note><p><sr-todo checked=\"true\"/></p></sr-note>", 0x20},
      // A mismatched end tag ends the scan; what came before stays.
      {"<sr-note><sr-todo/><b></i><sr-crypt/>text</sr-note>", 0x20},
      {"</sr-note>text", 0},
      // Text before any element counts (no open element is not sr-media).
      {"hello<sr-note/>", 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(ScanNoteSummary(std::string_view(c.content)), c.flags);
    if (*c.content == '<') {
      EXPECT_EQ(ScanNoteSummary(std::string_view(prologue + c.content)), c.flags);
    }
  }
}

// Markup that never closes, entity soup, deep nesting and a long single-line
// note: the scan ends in bounded time with what it found.
TEST(SrmlDocumentTest, ContentSummaryOfBadInput) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  deep += "<sr-todo/>";
  std::string soup = "<sr-note>";
  // Each repetition mixes a known entity, an unknown one, an empty and an out-of-range character
  // reference, and a bare '&'. 100,000 repetitions still give 0x1, the value text-only cases give.
  for (int i = 0; i < 100000; ++i) soup += "&amp;&bogus;&#;&#xFFFFFF;&&;";
  // 5 << 20 makes a single 5,242,880-character line, and 1 << 20 below makes a 1,048,576-character
  // attribute value that never closes.
  std::string long_line = "<sr-note>" + std::string(5 << 20, 'x') + "</sr-note>";
  std::string unclosed =
      "<sr-note><sr-media type=\"image/png\" hash=\"" + std::string(1 << 20, 'a');

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ScanNoteSummary(deep), 0x20u);
  EXPECT_EQ(ScanNoteSummary(soup), 0x1u);
  EXPECT_EQ(ScanNoteSummary(long_line), 0x1u);
  // The media element is counted even though its attribute value never ends.
  EXPECT_EQ(ScanNoteSummary(unclosed), 0x2u);
  EXPECT_EQ(ScanNoteSummary(std::string_view("<sr-note>\xff\xfe<sr-todo/>")), 0u);
  // One 20-second bound covers all five scans together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A longer type that starts with a listed prefix, like "application/pdfx", takes that entry's
// value. Types matching no entry ("image", "") share one value, the same one "Image/PNG" scanned
// to above.
TEST(SrmlDocumentTest, MediaTypeTableTakesTheFirstMatchingPrefix) {
  EXPECT_EQ(MediaTypeSummary(u"application/msword"), 0x1040u);
  EXPECT_EQ(MediaTypeSummary(u"application/vnd.ms-word.document.macroEnabled.12"), 0x1040u);
  EXPECT_EQ(MediaTypeSummary(u"application/pdfx"), 0x240u);
  EXPECT_EQ(MediaTypeSummary(u"application/vnd.scrivora.ink"), 0x8u);
  EXPECT_EQ(MediaTypeSummary(u"image"), 0x8040u);
  EXPECT_EQ(MediaTypeSummary(u""), 0x8040u);
}

// NoteHeaderInfo is built positionally as flags, title, source URL, author, latitude and
// longitude, as the expected map coordinates show. The header is a one-row table whose cell is
// "<td/>" when nothing is shown. '&' is escaped in text and in href, a map link appears for (0,
// 10) and (-33.5, 0) but not (0, 0), and coordinates print with six decimals.
TEST(SrmlDocumentTest, NoteHeaderBlock) {
  const std::string table = "<table bgcolor=\"#D4DDE5\" border=\"0\" width=\"100%\"><tr>";
  struct Case {
    NoteHeaderInfo note;
    std::string cell;
  };
  const Case cases[] = {
      {{}, "<td/>"},
      // A derived title is not shown; only one the user chose.
      {{0x1, u"Derived", {}, {}, 0, 0}, "<td/>"},
      {{kNoteFlagUserTitle | 0x1, u"Mine & yours", {}, {}, 0, 0},
       "<td><h1>Mine &amp; yours</h1></td>"},
      {{0, {}, u"http://x.example/?a=1&b=2", u"Ann", 0, 0},
       "<td><b>SourceURL:</b> <a href=\"http://x.example/?a=1&amp;b=2\">"
       "http://x.example/?a=1&amp;b=2</a><br/><b>Author:</b> Ann<br/></td>"},
      {{0, {}, {}, {}, 0, 10},
       "<td><a href=\"https://maps.scrivora.com/maps?z=6&amp;q=0.000000,10.000000\"><b>Map</b></a>"
       "<br/></td>"},
      {{0, {}, {}, {}, -33.5, 0},
       "<td><a href=\"https://maps.scrivora.com/maps?z=6&amp;q=-33.500000,0.000000\"><b>Map</b>"
       "</a><br/></td>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    CXMLElement parent(u"div");
    AppendNoteHeader(parent, c.note);
    EXPECT_EQ(Written(parent), "<div>" + table + c.cell + "</tr></table></div>");
  }
}

// The link is the same under a locale whose decimal separator is a comma.
TEST(SrmlDocumentTest, MapLinkIgnoresTheLocale) {
  const std::u16string expected = u"https://maps.scrivora.com/maps?z=6&q=-33.500000,151.250000";
  EXPECT_EQ(MapLink(-33.5, 151.25), expected);
  // A later setlocale call may overwrite the string that setlocale returns, so the current name is
  // copied before switching.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  bool comma = false;
  // Tries common decimal-comma locale names and stops at the first one the system accepts; if none
  // is accepted, the second check is skipped.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = true;
      break;
    }
  }
  if (comma) {
    EXPECT_EQ(MapLink(-33.5, 151.25), expected);
  }
  // The locale is restored before any skip, so later tests run under the original numeric locale.
  std::setlocale(LC_NUMERIC, before.c_str());
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma here";
}

// The root's children land after the parent's existing child, while the prologue and the root's
// own bgcolor attribute are dropped.
TEST(SrmlDocumentTest, NoteBodyMovesTheRootsChildren) {
  CXMLElement parent(u"div");
  parent.AppendNew<CXMLContent>(u"first");
  EXPECT_TRUE(AppendNoteBody(
      parent, "<?xml version=\"1.0\"?><sr-note bgcolor=\"red\">a<b>b</b><sr-todo/></sr-note>"));
  EXPECT_EQ(Written(parent), "<div>firsta<b>b</b><sr-todo/></div>");

  // The failures are empty input, a mismatched end tag, a root other than sr-note, an unclosed
  // root and two roots. In each one the parent gains no children.
  for (const char* content :
       {"", "<sr-note><b></sr-note>", "<div>x</div>", "<sr-note>x", "<sr-note/><sr-note/>"}) {
    SCOPED_TRACE(content);
    CXMLElement untouched(u"div");
    EXPECT_FALSE(AppendNoteBody(untouched, content));
    EXPECT_TRUE(untouched.children.empty());
  }
}

// Each source contributes its header table followed by its body. The broken body adds nothing but
// its header still appears, and the empty source still gets a table with an empty cell. Everything
// sits in one div inside a white sr-note after the CRLF prologue.
TEST(SrmlDocumentTest, MergedContent) {
  MergeSource first;
  first.header.flags = kNoteFlagUserTitle;
  first.header.title = u"One";
  first.content = Narrow(SrmlPrologueLf()) + "<sr-note>alpha<br/></sr-note>";
  MergeSource broken;
  broken.header.author = u"Bo";
  broken.content = "<sr-note><p>never closed";
  MergeSource empty;
  const MergeSource notes[] = {first, broken, empty};

  const std::string table = "<table bgcolor=\"#D4DDE5\" border=\"0\" width=\"100%\"><tr>";
  EXPECT_EQ(Narrow(BuildMergedContent(notes)),
            Narrow(SrmlPrologueCrLf()) + "<sr-note bgcolor=\"#FFFFFF\"><div>" + table +
                "<td><h1>One</h1></td></tr></table>alpha<br/>" + table +
                "<td><b>Author:</b> Bo<br/></td></tr></table>" + table +
                "<td/></tr></table></div></sr-note>");

  // The merged note is a document the scan and the loader read.
  const std::u16string merged = BuildMergedContent(notes);
  // The merged note, header tables and all, must parse and scan as kSummaryText.
  CXMLDocument document;
  EXPECT_TRUE(document.Parse(merged));
  EXPECT_EQ(ScanNoteSummary(merged), kSummaryText);
  // With no sources the div is written self-closed.
  EXPECT_EQ(Narrow(BuildMergedContent({})),
            Narrow(SrmlPrologueCrLf()) + "<sr-note bgcolor=\"#FFFFFF\"><div/></sr-note>");
}

}  // namespace
}  // namespace scrivora
