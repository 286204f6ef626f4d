/*
 * Turns the tokenizer's fine-grained events into element-level SAX events. A start tag's name,
 * attribute names and values arrive as separate events. The adapter therefore holds them as a
 * pending start tag and sends one OnStartElement when the next flushing event arrives. The sink
 * sees only views and a span into the adapter's reusable slots, valid during the call.
 */
#include "content/sax_parser.h"

namespace scrivora {

const std::u16string* FindAttributeValue(std::span<const std::u16string> attributes,
                                         std::u16string_view name) {
  // Steps over name/value pairs and stops at the first empty name or a name without a value; in
  // `a, 1, b, 2, ""`, "b" finds index 3.
  for (size_t i = 0; i + 1 < attributes.size() && !attributes[i].empty(); i += 2) {
    if (attributes[i] == name) return &attributes[i + 1];
  }
  return nullptr;
}

std::u16string_view AttributeValue(std::span<const std::u16string> attributes,
                                   std::u16string_view name) {
  const std::u16string* value = FindAttributeValue(attributes, name);
  return value ? std::u16string_view(*value) : std::u16string_view();
}

// adapter_ is declared before tokenizer_, so it is constructed first and its address is ready for
// the tokenizer.
SAXParser::SAXParser(ISAXParserCallback* sink) : adapter_(sink), tokenizer_(&adapter_) {}

void SAXParser::Reset() {
  adapter_.Reset();
  tokenizer_.Reset();
}

void SAXParser::XMLParserCallback::Reset() {
  pending_ = false;
  attribute_count_ = 0;
}

bool SAXParser::XMLParserCallback::Append(std::u16string_view entry) {
  // Slots are kept across tags, so assign can reuse their storage.
  if (attribute_count_ == attributes_.size()) attributes_.emplace_back();
  attributes_[attribute_count_++].assign(entry);
  return true;
}

bool SAXParser::XMLParserCallback::Flush() {
  if (!pending_) return true;
  pending_ = false;
  // Without a sink the pending tag is dropped; OnStartTag resets the count.
  if (!sink_) return true;
  // The list ends with an empty entry.
  if (attribute_count_ == attributes_.size()) attributes_.emplace_back();
  attributes_[attribute_count_].clear();
  const std::span<const std::u16string> list(attributes_.data(), attribute_count_ + 1);
  attribute_count_ = 0;
  return sink_->OnStartElement(name_, list);
}

bool SAXParser::XMLParserCallback::OnStartTag(CXMLTokenizer& tokenizer) {
  // A start tag still pending (`<a><b>`) goes out before the next one.
  if (!Flush()) return false;
  name_.assign(tokenizer.Token());
  attribute_count_ = 0;
  pending_ = true;
  return true;
}

bool SAXParser::XMLParserCallback::OnAttrName(CXMLTokenizer& tokenizer) {
  return Append(tokenizer.Token());
}

bool SAXParser::XMLParserCallback::OnAttrValue(CXMLTokenizer& tokenizer) {
  return Append(tokenizer.Token());
}

bool SAXParser::XMLParserCallback::OnEndTag(CXMLTokenizer& tokenizer) {
  if (!Flush()) return false;
  // For `<a/>`, Flush first sends the start element, then the end goes out with empty_element
  // true.
  const bool empty = tokenizer.GetState() == CXMLTokenizer::State::EmptyEnd;
  return !sink_ || sink_->OnEndElement(tokenizer.Token(), empty);
}

bool SAXParser::XMLParserCallback::OnText(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnText(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnUnknownEntity(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnUnknownEntity(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnBadCharRef(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnBadCharRef(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnComment(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnComment(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnPITarget(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnPITarget(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnPIData(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnPIData(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnCData(CXMLTokenizer& tokenizer) {
  return Flush() && (!sink_ || sink_->OnCData(tokenizer.Token()));
}

bool SAXParser::XMLParserCallback::OnDoctype(CXMLTokenizer& tokenizer) {
  // Doctype and newline events do not flush, so they can reach the sink while a start tag is still
  // collecting attributes.
  return !sink_ || sink_->OnDoctype(tokenizer.Token());
}

bool SAXParser::XMLParserCallback::OnNewLine(CXMLTokenizer&) {
  return !sink_ || sink_->OnNewLine();
}

}  // namespace scrivora
