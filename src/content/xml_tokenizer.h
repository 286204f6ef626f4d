#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivora {

class CXMLTokenizer;

// The tokenizer's sink. Each operation reads the current token text and state
// from the tokenizer and returns true to go on or false to stop the parse.
// The slot order is fixed; the token text is only valid during the call.
class IXMLParserCallback {
 public:
  virtual ~IXMLParserCallback() = default;
  virtual bool OnStartTag(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnEndTag(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnAttrName(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnAttrValue(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnText(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnUnknownEntity(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnBadCharRef(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnComment(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnPITarget(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnPIData(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnCData(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnDoctype(CXMLTokenizer& tokenizer) = 0;
  virtual bool OnNewLine(CXMLTokenizer& tokenizer) = 0;
};

// A sink that accepts everything; derive and override what you need.
class CXMLParserCallback : public IXMLParserCallback {
 public:
  bool OnStartTag(CXMLTokenizer&) override { return true; }
  bool OnEndTag(CXMLTokenizer&) override { return true; }
  bool OnAttrName(CXMLTokenizer&) override { return true; }
  bool OnAttrValue(CXMLTokenizer&) override { return true; }
  bool OnText(CXMLTokenizer&) override { return true; }
  bool OnUnknownEntity(CXMLTokenizer&) override { return true; }
  bool OnBadCharRef(CXMLTokenizer&) override { return true; }
  bool OnComment(CXMLTokenizer&) override { return true; }
  bool OnPITarget(CXMLTokenizer&) override { return true; }
  bool OnPIData(CXMLTokenizer&) override { return true; }
  bool OnCData(CXMLTokenizer&) override { return true; }
  bool OnDoctype(CXMLTokenizer&) override { return true; }
  bool OnNewLine(CXMLTokenizer&) override { return true; }
};

// Table-driven XML tokenizer fed one UTF-16 unit at a time (or by string or
// UTF-8 buffer, which take a faster path over runs that stay in one state).
// Lenient in text, strict inside markup; no DTD processing. Not thread-safe;
// the sink is borrowed and may be null (no events are sent then).
class CXMLTokenizer {
 public:
  enum class State : uint8_t {
    Content,
    Text,
    TagOpen,
    StartName,
    InTag,
    EmptyEnd,
    EndTagOpen,
    EndName,
    EndTagTail,
    AttrName,
    AttrNameTail,
    AttrEq,
    AposStart,
    AposValue,
    QuotStart,
    QuotValue,
    Ref,
    EntityName,
    CharRef,
    DecRef,
    HexRef,
    Bang,
    CommentOpen,
    CommentStart,
    Comment,
    CommentDash,
    CommentEnd,
    CDataOpen,
    CDataOpenC,
    CDataOpenCD,
    CDataOpenCDA,
    CDataOpenCDAT,
    CDataOpenCDATA,
    CDataStart,
    CData,
    CDataBracket,
    CDataBrackets,
    DoctypeKeyword,
    DoctypeKeywordO,
    DoctypeKeywordOC,
    DoctypeKeywordOCT,
    DoctypeKeywordOCTY,
    DoctypeKeywordOCTYP,
    DoctypeStart,
    Doctype,
    PIOpen,
    PITarget,
    PIGap,
    PIData,
    PIEnd,
    Count
  };

  explicit CXMLTokenizer(IXMLParserCallback* sink = nullptr);
  ~CXMLTokenizer();
  CXMLTokenizer(const CXMLTokenizer&) = delete;
  CXMLTokenizer& operator=(const CXMLTokenizer&) = delete;

  // Back to the initial state with an empty buffer; the sink stays.
  void Reset();
  void SetSink(IXMLParserCallback* sink) { sink_ = sink; }

  // Feeds one unit. False on a syntax error or when the sink stopped the
  // parse; every later feed then fails too, until Reset.
  bool Feed(char16_t c);
  // Feeds units up to the first NUL.
  bool Feed(const char16_t* text);
  // Feeds every unit of `text`, NULs included.
  bool Feed(std::u16string_view text);
  // Decodes UTF-8 and feeds it. A character above the BMP is fed as its
  // surrogate pair. False on an undecodable sequence (see EncodingFailed),
  // a syntax error or a stop.
  bool FeedUtf8(const char* data, size_t size);

  // The current token text and state (what sinks read during an event).
  std::u16string_view Token() const { return {buffer_.data(), buffer_.size()}; }
  State GetState() const { return state_; }

  // Why the last feed failed: a unit no transition accepted (SyntaxFailed),
  // an undecodable UTF-8 sequence (EncodingFailed); otherwise the sink stopped.
  bool Failed() const { return failed_; }
  bool SyntaxFailed() const { return syntax_error_; }
  bool EncodingFailed() const { return encoding_error_; }
  // The unit being fed when the tokenizer failed.
  char16_t LastUnit() const { return last_unit_; }

 private:
  bool Step(char16_t c);
  uint8_t DoctypeRow(char16_t c);
  bool Take(uint8_t row, char16_t c);
  bool SendEvent(uint8_t event);
  bool Rescan(bool entity, char16_t semicolon);
  bool Fail(bool syntax);
  void FinishCData();

  IXMLParserCallback* sink_;
  State state_ = State::Content;
  std::u16string buffer_;
  // Saved buffers (the element name while an attribute is read); slots are
  // reused so reading attributes does not allocate.
  std::vector<std::u16string> saved_;
  size_t saved_depth_ = 0;
  bool collecting_ = false;
  bool cr_ = false;
  bool high_surrogate_ = false;
  bool failed_ = false;
  bool syntax_error_ = false;
  bool encoding_error_ = false;
  char16_t last_unit_ = 0;
  // Document type declaration nesting: depth and the open quote (0 when none).
  int64_t doctype_depth_ = 0;
  char16_t doctype_quote_ = 0;
};

}  // namespace scrivora
