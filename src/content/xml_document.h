#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/xml_dom.h"
#include "content/xml_tokenizer.h"

namespace scrivora {

class IXMLStream;
class CXMLDocument;

// Loader flags of CXMLDocumentLoader.
enum XmlLoadFlags : uint32_t {
  LoadSkipIndent = 0x1,  // drop text that is one LF followed only by tabs
  LoadNoComments = 0x10,
  LoadNoPI = 0x20,
  LoadNoCData = 0x40,
  LoadRootOnly = 0x100,    // an element inside the root is XmlErrNesting
  LoadLenientEnd = 0x200,  // a mismatched end tag is recorded, parsing goes on
};

// Error codes a parse records in the document. 4 is left for derived loaders.
enum XmlError : int {
  XmlErrNone = 0,
  XmlErrNoMemory = 1,
  XmlErrStructure = 3,
  XmlErrUnclosed = 5,
  XmlErrSyntax = 6,
  XmlErrDupAttr = 7,
  XmlErrNesting = 9,
  XmlErrSeek = 11,
  XmlErrSize = 12,
  XmlErrRead = 13,
  XmlErrEncoding = 15,
};

// The tokenizer sink that builds a document's tree. Derive from it to watch
// or veto what is built; call the base operations to keep building. One
// loader serves one parse at a time; not thread-safe.
class CXMLDocumentLoader : public CXMLParserCallback {
 public:
  explicit CXMLDocumentLoader(uint32_t flags = 0) : flags_(flags) {}

  // Starts filling `document` (already emptied by the parse operation).
  virtual void Begin(CXMLDocument& document);

  bool OnStartTag(CXMLTokenizer& tokenizer) override;
  bool OnEndTag(CXMLTokenizer& tokenizer) override;
  bool OnAttrName(CXMLTokenizer& tokenizer) override;
  bool OnAttrValue(CXMLTokenizer& tokenizer) override;
  bool OnText(CXMLTokenizer& tokenizer) override;
  bool OnUnknownEntity(CXMLTokenizer& tokenizer) override;
  bool OnBadCharRef(CXMLTokenizer& tokenizer) override;
  bool OnComment(CXMLTokenizer& tokenizer) override;
  bool OnPITarget(CXMLTokenizer& tokenizer) override;
  bool OnPIData(CXMLTokenizer& tokenizer) override;
  bool OnCData(CXMLTokenizer& tokenizer) override;
  bool OnNewLine(CXMLTokenizer& tokenizer) override;

  uint32_t Flags() const { return flags_; }
  // The open elements, outermost first (not owned).
  const std::vector<CXMLElement*>& OpenElements() const { return open_; }
  // "/a /b": the open elements' path for XmlErrUnclosed.
  std::u16string OpenPath() const;

 protected:
  // Records an error in the document (the first one wins) and returns false.
  bool Error(int code, std::u16string_view text);
  // Where a node read now goes: the open element's children, the prolog
  // before the root, or nowhere (null) once the root is closed.
  XmlNodeList* Container() const;
  CXMLDocument* document_ = nullptr;

 private:
  bool AddNode(std::unique_ptr<CXMLNode> node);
  bool AddText(std::u16string_view text);

  uint32_t flags_;
  std::u16string* pending_value_ = nullptr;
  std::vector<CXMLElement*> open_;
};

// A parsed (or built) XML document: the nodes before the root, the root and
// the outcome of the last parse. Owns its nodes; not thread-safe.
class CXMLDocument {
 public:
  CXMLDocument() = default;
  ~CXMLDocument();
  CXMLDocument(const CXMLDocument&) = delete;
  CXMLDocument& operator=(const CXMLDocument&) = delete;

  // Destroys the tree and resets error, error text and line.
  void Clear();
  // Records an error unless one is already recorded.
  void SetError(int code, std::u16string_view text);

  // Parse operations: each empties the document first, then builds it with
  // `loader` when given, else with a CXMLDocumentLoader of `flags`. True when
  // a complete root was read and no error was recorded.
  bool Parse(std::u16string_view text, uint32_t flags = 0, CXMLDocumentLoader* loader = nullptr);
  bool ParseUtf8(std::string_view bytes, uint32_t flags = 0, CXMLDocumentLoader* loader = nullptr);
  // Streams UTF-8 from `stream` (a loader of its own uses LoadSkipIndent).
  bool Parse(IXMLStream& stream, CXMLDocumentLoader* loader = nullptr);

  // Appends the prolog nodes and the root. True when the output ends with a
  // line break the writer wrote.
  bool Write(std::u16string& out, uint32_t flags = 0) const;

  XmlNodeList prolog;
  std::unique_ptr<CXMLElement> root;
  int error = XmlErrNone;
  std::u16string error_text;
  int line = 1;

 private:
  bool Conclude(const CXMLDocumentLoader& loader, const CXMLTokenizer& tokenizer,
                std::u16string_view syntax_text);
};

}  // namespace scrivora
