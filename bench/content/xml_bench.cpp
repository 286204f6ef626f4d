// Throughput of the XML engine on an export-like document, beside libxml2's
// SAX parser on the same bytes, and the memory of a streaming parse.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "content/sax_parser.h"
#include "content/xml_document.h"
#include "content/xml_stream.h"
#include "content/xml_tokenizer.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

constexpr int kNotes = 5000;

// Writes the document note by note: 5,000 notes, each with a title, a CDATA
// block of XHTML-ish markup and about 3 KB of base64 resource data.
void GenerateExport(const std::function<void(const std::string&)>& put) {
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE sr-export SYSTEM \"http://example.invalid/sr-export.dtd\">\n"
      "<sr-export export-date=\"20261213T120000Z\" application=\"Scrivora\" version=\"1.0\">\n");
  uint32_t seed = 12345;
  std::string note;
  for (int i = 0; i < kNotes; ++i) {
    note.clear();
    note += "<note><title>Meeting notes \xE2\x80\x94 week " + std::to_string(i) +
            " &amp; follow-ups</title>\n<content><![CDATA[<?xml version=\"1.0\" "
            "encoding=\"UTF-8\"?>\n<!DOCTYPE sr-note SYSTEM "
            "\"http://example.invalid/srml.dtd\">\n<sr-note><div style=\"font-family: "
            "Arial\">Agenda for <b>Monday</b>, item " +
            std::to_string(i) +
            "</div><ul><li>Review the budget</li><li>Plan the \xC3\xA9t\xC3\xA9 "
            "offsite</li><li><sr-todo checked=\"false\"/>Call the venue</li></ul>"
            "<div><a href=\"http://example.invalid/page?id=" +
            std::to_string(i) +
            "&amp;x=1\">link</a><br/></div><table><tr><td>a</td><td>b</td></tr></table>"
            "<sr-media type=\"image/png\" hash=\"0123456789abcdef0123456789abcdef\"/>"
            "</sr-note>]]></content>\n<created>20261201T080000Z</created>\n"
            "<resource><data encoding=\"base64\">\n";
    for (int line = 0; line < 40; ++line) {
      for (int c = 0; c < 76; ++c) {
        seed = seed * 1103515245 + 12345;
        note.push_back(kBase64[(seed >> 16) & 63]);
      }
      note.push_back('\n');
    }
    note += "</data><mime>image/png</mime></resource></note>\n";
    put(note);
  }
  put("</sr-export>\n");
}

const std::string& Document() {
  static const std::string doc = [] {
    std::string s;
    GenerateExport([&s](const std::string& part) { s += part; });
    return s;
  }();
  return doc;
}

void SetThroughput(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// The tokenizer alone, with a sink that accepts every event.
void BM_Tokenizer(benchmark::State& state) {
  const std::string& doc = Document();
  CXMLParserCallback sink;
  for (auto _ : state) {
    CXMLTokenizer tokenizer(&sink);
    if (!tokenizer.FeedUtf8(doc.data(), doc.size())) state.SkipWithError("tokenizer failed");
  }
  SetThroughput(state, doc.size());
}

// The SAX layer over the tokenizer, with empty element-level callbacks.
void BM_SaxParser(benchmark::State& state) {
  const std::string& doc = Document();
  SAXParserCallback sink;
  for (auto _ : state) {
    SAXParser parser(&sink);
    if (!parser.FeedUtf8(doc.data(), doc.size())) state.SkipWithError("parser failed");
  }
  SetThroughput(state, doc.size());
}

// A full tree built by the document loader.
void BM_DomLoader(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    CXMLDocument tree;
    if (!tree.ParseUtf8(doc, LoadSkipIndent)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(tree.root.get());
  }
  SetThroughput(state, doc.size());
}

// libxml2's SAX2 parser with empty callbacks on the same bytes.
void BM_Libxml2Sax(benchmark::State& state) {
  const std::string& doc = Document();
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int,
                              const xmlChar**, int, int, const xmlChar**) {};
  handler.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  handler.characters = [](void*, const xmlChar*, int) {};
  handler.cdataBlock = [](void*, const xmlChar*, int) {};
  for (auto _ : state) {
    if (xmlSAXUserParseMemory(&handler, nullptr, doc.data(), static_cast<int>(doc.size())) != 0) {
      state.SkipWithError("libxml2 failed");
    }
  }
  SetThroughput(state, doc.size());
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A SAX sink over a file: the read buffer and the peak memory stay at about
// one chunk however large the file is. Runs first, before the in-memory
// document exists, so the peak-RSS growth is the stream's own.
void BM_StreamSaxFile(benchmark::State& state) {
  const std::string path = "/tmp/scrivora_xml_bench_" + std::to_string(getpid()) + ".xml";
  size_t size = 0;
  {
    std::ofstream out(path, std::ios::binary);
    GenerateExport([&](const std::string& part) {
      out << part;
      size += part.size();
    });
  }
  const long before = PeakRssKb();
  SAXParserCallback sink;
  size_t buffer = 0;
  for (auto _ : state) {
    CXMLFileStream stream;
    if (!stream.Open(Utf8ToUtf16(path), CXMLFileStream::Mode::Read)) {
      state.SkipWithError("open failed");
      break;
    }
    SAXParser parser(&sink);
    const XmlStreamResult result = parser.FeedStream(stream);
    if (result.error || parser.Tokenizer().Failed()) state.SkipWithError("stream parse failed");
    buffer = result.buffer_size;
  }
  state.counters["read_buffer_KiB"] = static_cast<double>(buffer) / 1024;
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(PeakRssKb() - before);
  state.counters["file_KiB"] = static_cast<double>(size) / 1024;
  SetThroughput(state, size);
  std::remove(path.c_str());
}

BENCHMARK(BM_StreamSaxFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2Sax)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaxParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomLoader)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora
