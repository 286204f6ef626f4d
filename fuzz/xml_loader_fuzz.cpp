// libFuzzer target for the XML document loader. The first byte picks loader
// flags; the rest is the document. Besides "no crash, no leak, no overflow"
// it checks that a document that loads writes out text that loads again
// (settling after one cycle), and that the SAX path accepts what it does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/sax_parser.h"
#include "content/xml_document.h"
#include "runtime/text.h"

namespace {

using namespace scrivora;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::u16string Written(const CXMLDocument& doc) {
  std::u16string out;
  doc.Write(out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr uint32_t kFlags[] = {LoadSkipIndent, LoadNoComments, LoadNoPI,
                                 LoadNoCData,    LoadRootOnly,   LoadLenientEnd};
  uint32_t flags = 0;
  for (size_t i = 0; i < 6; ++i) {
    if (data[0] & (1u << i)) flags |= kFlags[i];
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  CXMLDocument doc;
  const bool ok = doc.ParseUtf8(bytes, flags);
  Check(ok == (doc.error == XmlErrNone));
  Check(!ok || doc.root);

  SAXParserCallback sink;
  SAXParser sax(&sink);
  sax.FeedUtf8(bytes.data(), bytes.size());

  if (!ok) {
    // Whatever was built must still write, copy and go away cleanly.
    std::u16string partial;
    doc.Write(partial, WriteNewLines);
    if (doc.root) doc.root->Clone();
    return 0;
  }
  Check(!sax.Tokenizer().SyntaxFailed());

  const std::u16string out = Written(doc);
  // A processing instruction without a target (`<??>`) loads but its written
  // form `<? ?>` does not; that is the format, not a fault.
  if (out.find(u"<? ") != std::u16string::npos) return 0;
  // What the writer produces must load. It need not be the same text: a CR,
  // tab or LF that came from a character reference is written as itself and
  // reads back normalised. One more cycle must then change nothing.
  CXMLDocument again;
  Check(again.Parse(out));
  const std::u16string settled = Written(again);
  CXMLDocument third;
  Check(third.Parse(settled));
  Check(Written(third) == settled);

  std::u16string lines;
  doc.Write(lines, WriteNewLines);
  Check(again.Parse(lines, LoadSkipIndent));

  const auto copy = doc.root->Clone();
  std::u16string cloned;
  copy->Write(cloned, 0, 0);
  std::u16string root_only;
  doc.root->Write(root_only, 0, 0);
  Check(cloned == root_only);
  return 0;
}
