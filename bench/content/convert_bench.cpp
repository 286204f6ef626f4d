// Throughput of the two content converters beside their baselines on the same
// bytes: SRML to HTML against the bare XML tokenizer, HTML to SRML against
// HTML Tidy's own parse and save.

#include <benchmark/benchmark.h>

#include <string>

#include "content/html_sanitizer.h"
#include "content/srml_to_html.h"
#include "content/xml_tokenizer.h"

namespace scrivora {
namespace {

// 1 << 20 is 1,048,576 bytes. Both generators check the size before appending, so each text ends
// up longer than this by less than one repeated block plus its closing tags.
constexpr size_t kTargetSize = 1 << 20;

// A 1 MB note: paragraphs with inline formatting, lists, tables, check boxes,
// images and an encrypted block, repeated.
const std::string& Note() {
  // The function-local static is built once, on the first call. Each benchmark calls it before
  // entering its timed loop, so generating the text is never timed, and every benchmark sees the
  // same bytes.
  static const std::string note = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE sr-note SYSTEM "
        "\"https://xml.scrivora.com/pub/srml.dtd\">\n<sr-note bgcolor=\"#FFFFFF\">";
    // i only numbers the blocks, so titles and link ids differ from one block to the next; the
    // size check alone ends the loop.
    for (int i = 0; s.size() < kTargetSize; ++i) {
      s += "<div><b>Meeting " + std::to_string(i) +
           "</b> &amp; notes: the <i>quarterly</i> review of the caf\xC3\xA9 budget, "
           "<a href=\"http://example.com/item?id=" +
           std::to_string(i) +
           "&amp;x=1\">details</a>.</div><ul><li><sr-todo checked=\"true\"/>Book the room</li>"
           "<li><sr-todo/>Send the agenda to everyone on the list</li></ul>"
           "<table border=\"1\"><tr><td>Cost</td><td>1,200</td></tr><tr><td>Time</td>"
           "<td>2 h</td></tr></table><p>Photo: <sr-media type=\"image/png\" "
           "hash=\"0123456789abcdef0123456789abcdef\" width=\"100%\"/> and a longer paragraph "
           "of plain text that makes up most of a typical note, with some punctuation, "
           "numbers 12345 and &lt;angle brackets&gt;.</p><sr-crypt hint=\"h\">"
           "RU5DUllQVEVEIEJMT0NLIE9GIFRFWFQ=</sr-crypt><br/>";
    }
    // The root element is closed after the loop so the note stays one well-formed document.
    return s + "</sr-note>";
  }();
  return note;
}

// A 1 MB web page: head with styles and scripts, navigation, articles with
// inline formatting, images, tables and forms, and the usual attributes.
const std::string& WebPage() {
  static const std::string page = [] {
    std::string s =
        "<!DOCTYPE html><html><head><title>News</title><meta charset=\"utf-8\">"
        "<style>body{font:14px Arial} .nav a{color:#333}</style>"
        "<script>window.dataLayer=[];function track(e){dataLayer.push(e)}</script>"
        "</head><body class=\"page\" onload=\"track('load')\"><div class=\"nav\">";
    // Twenty navigation links come before the articles, once per page.
    for (int i = 0; i < 20; ++i) s += "<a href=\"/section/" + std::to_string(i) + "\">Section</a> ";
    s += "</div>";
    for (int i = 0; s.size() < kTargetSize; ++i) {
      // Each article mixes the kinds of markup a converter must cope with on real pages: style and
      // onclick attributes, entities, font and span, li elements left unclosed, an inline script
      // and a form.
      s += "<div class=\"article\" id=\"a" + std::to_string(i) +
           "\" style=\"margin:4px\"><h2>Headline number " + std::to_string(i) +
           "</h2><p class=\"lead\">The <strong>council</strong> met on <em>Tuesday</em> to "
           "discuss the <a href=\"http://example.com/story/" +
           std::to_string(i) +
           "\" onclick=\"track(1)\">new plan</a> &mdash; residents said &ldquo;it&rsquo;s "
           "overdue&rdquo;.<br>More text follows with <span style=\"font-weight:bold\">"
           "bold spans</span> and <font color=\"red\">old fonts</font>.</p>"
           "<img src=\"http://example.com/img/" +
           std::to_string(i) +
           ".jpg\" width=\"300\" height=\"200\" alt=\"photo\"><table><tr><td>Votes</td>"
           "<td>12</td></tr></table><ul><li>One point<li>Another point</ul>"
           "<script>track('a" +
           std::to_string(i) + "')</script><form><input name=\"q\"></form></div>\n";
    }
    return s + "</body></html>";
  }();
  return page;
}

// The callback, the converter and the output string are built once and reused by every iteration.
void BM_SrmlToHtml(benchmark::State& state) {
  const std::string& note = Note();
  CSRMLtoHTMLCallback callback;
  CSRMLtoHTMLConverter converter;
  std::string html;
  for (auto _ : state) {
    // SkipWithError marks the run as failed, and the range loop then stops at its next check.
    if (!converter.Convert(callback, note, html)) state.SkipWithError("conversion failed");
    // Marking the output buffer as used keeps the compiler from discarding the conversion as dead
    // work.
    benchmark::DoNotOptimize(html.data());
  }
  // Throughput counts input bytes, so this figure and the tokenizer baseline on the same note
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_SrmlToHtml)->Unit(benchmark::kMillisecond);

// The baseline: the tokenizer alone over the same bytes, every event accepted.
void BM_TokenizerAlone(benchmark::State& state) {
  const std::string& note = Note();
  CXMLParserCallback sink;
  for (auto _ : state) {
    // The tokenizer is created inside the loop, so each pass starts from fresh state and its
    // construction is timed.
    CXMLTokenizer tokenizer(&sink);
    if (!tokenizer.FeedUtf8(note.data(), note.size())) state.SkipWithError("tokenizer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_TokenizerAlone)->Unit(benchmark::kMillisecond);

// Images stay images; encrypted blocks are unknown.
class KeepImages : public sanitization::IResourceLoader {
 public:
  // Every resource URL gets the same answer, whatever it is.
  int32_t LoadResource(std::u16string_view, std::u16string&, std::u16string&) override {
    return sanitization::kLoadAsImage;
  }
  bool GetCrypt(uint32_t, std::u16string&, std::u16string&, std::u16string&,
                std::u16string&) override {
    // Returning false for every id takes the path for blocks whose contents cannot be obtained.
    return false;
  }
};

void BM_HtmlToSrml(benchmark::State& state) {
  const std::string& page = WebPage();
  KeepImages loader;
  // The sanitizer and the loader live outside the loop, as the converter does in the SRML
  // benchmark.
  sanitization::CSanitizer sanitizer;
  std::string srml;
  for (auto _ : state) {
    // Any result other than ResultOk fails the run.
    if (sanitizer.Convert(page, loader, srml) != sanitization::ResultOk) {
      state.SkipWithError("conversion failed");
    }
    benchmark::DoNotOptimize(srml.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToSrml)->Unit(benchmark::kMillisecond);

// The baseline: Tidy's own parse and save of the same page.
void BM_TidyAlone(benchmark::State& state) {
  const std::string& page = WebPage();
  std::string xhtml;
  for (auto _ : state) {
    // DoTidy is static, so no sanitizer object is built for the baseline.
    if (!sanitization::CSanitizer::DoTidy(page, xhtml)) state.SkipWithError("tidy failed");
    benchmark::DoNotOptimize(xhtml.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_TidyAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora
