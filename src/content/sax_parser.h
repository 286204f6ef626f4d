#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/xml_stream.h"
#include "content/xml_tokenizer.h"

namespace scrivora {

// The value of attribute `name` in a start element's attribute list
// (alternating names and values, ending with an empty entry); null when it
// is absent. The pointer lives as long as the list.
const std::u16string* FindAttributeValue(std::span<const std::u16string> attributes,
                                         std::u16string_view name);
// The same as a view; empty when absent.
std::u16string_view AttributeValue(std::span<const std::u16string> attributes,
                                   std::u16string_view name);

// Element-level sink of SAXParser. Attributes arrive as alternating names
// and values ending with one empty entry. Each operation returns true to go
// on, false to stop. The views are only valid during the call.
class ISAXParserCallback {
 public:
  virtual ~ISAXParserCallback() = default;
  virtual bool OnStartElement(std::u16string_view name,
                              std::span<const std::u16string> attributes) = 0;
  virtual bool OnEndElement(std::u16string_view name, bool empty_element) = 0;
  virtual bool OnUnknownEntity(std::u16string_view name) = 0;
  virtual bool OnBadCharRef(std::u16string_view digits) = 0;
  virtual bool OnText(std::u16string_view text) = 0;
  virtual bool OnCData(std::u16string_view text) = 0;
  virtual bool OnComment(std::u16string_view text) = 0;
  virtual bool OnPITarget(std::u16string_view target) = 0;
  virtual bool OnPIData(std::u16string_view data) = 0;
  virtual bool OnDoctype(std::u16string_view text) = 0;
  virtual bool OnNewLine() = 0;
};

// A SAX sink that accepts everything; derive and override what you need.
class SAXParserCallback : public ISAXParserCallback {
 public:
  bool OnStartElement(std::u16string_view, std::span<const std::u16string>) override {
    return true;
  }
  bool OnEndElement(std::u16string_view, bool) override { return true; }
  bool OnUnknownEntity(std::u16string_view) override { return true; }
  bool OnBadCharRef(std::u16string_view) override { return true; }
  bool OnText(std::u16string_view) override { return true; }
  bool OnCData(std::u16string_view) override { return true; }
  bool OnComment(std::u16string_view) override { return true; }
  bool OnPITarget(std::u16string_view) override { return true; }
  bool OnPIData(std::u16string_view) override { return true; }
  bool OnDoctype(std::u16string_view) override { return true; }
  bool OnNewLine() override { return true; }
};

// A tokenizer plus an adapter that gathers each start tag with its
// attributes and reports element-level events. The adapter does not check
// for duplicate attributes. Not thread-safe; the sink is borrowed.
class SAXParser {
 public:
  explicit SAXParser(ISAXParserCallback* sink);
  SAXParser(const SAXParser&) = delete;
  SAXParser& operator=(const SAXParser&) = delete;

  // Starts over (a pending start tag is forgotten).
  void Reset();
  bool Feed(char16_t c) { return tokenizer_.Feed(c); }
  bool Feed(const char16_t* text) { return tokenizer_.Feed(text); }
  bool Feed(std::u16string_view text) { return tokenizer_.Feed(text); }
  bool FeedUtf8(const char* data, size_t size) { return tokenizer_.FeedUtf8(data, size); }
  // Feeds a stream in bounded chunks; the result says how it ended.
  XmlStreamResult FeedStream(IXMLStream& stream) { return FeedXmlStream(stream, tokenizer_); }

  const CXMLTokenizer& Tokenizer() const { return tokenizer_; }

  // Turns tokenizer events into SAX events.
  class XMLParserCallback : public IXMLParserCallback {
   public:
    explicit XMLParserCallback(ISAXParserCallback* sink) : sink_(sink) {}
    void Reset();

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
    bool OnDoctype(CXMLTokenizer& tokenizer) override;
    bool OnNewLine(CXMLTokenizer& tokenizer) override;

   private:
    // Sends the pending start tag, if any, as one OnStartElement.
    bool Flush();
    bool Append(std::u16string_view entry);

    ISAXParserCallback* sink_;
    bool pending_ = false;
    std::u16string name_;
    // Reused slots: names and values alternate, then the empty end entry.
    std::vector<std::u16string> attributes_;
    size_t attribute_count_ = 0;
  };

 private:
  XMLParserCallback adapter_;
  CXMLTokenizer tokenizer_;
};

}  // namespace scrivora
