/*
 * Tokenizes XML with the transition table kRows: for the current state, the first row that accepts
 * a unit gives the next state, the event sent to the sink, a push or pop of the saved buffer, and
 * what happens to the token buffer. BuildLookup turns the table into per-state dense indexes plus
 * "stays in state" flags, so Feed(u16string_view) and FeedUtf8 can append whole runs without
 * calling Step. Step normalises line ends and pairs surrogates, and sends the DOCTYPE states to
 * DoctypeRow because their rows depend on counters. Take then applies the chosen row. The fast
 * paths are skipped while a CR or a high surrogate is pending, because both change how the next
 * unit is handled.
 */
#include "content/xml_tokenizer.h"

#include <array>

#include "content/xml_chars.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

using S = CXMLTokenizer::State;
constexpr size_t kStates = static_cast<size_t>(S::Count);
// The target of rows that exist only to reject a unit early.
constexpr S kError = S::Count;

// How a row matches a unit.
enum class Match : uint8_t {
  Char,          // exactly `arg`
  Class,         // any unit with the class bit `arg`
  DoctypeReset,  // the nesting counter, reset first, stays above zero
  DoctypeDepth,  // the nesting counter stays above zero
};

// What the sink is told when a row leaves its state; Entity and CharRef are decoded in Take rather
// than dispatched by SendEvent.
enum class Event : uint8_t {
  None,
  StartTag,
  EndTag,
  AttrName,
  AttrValue,
  Text,
  Comment,
  PITarget,
  PIData,
  CData,
  Doctype,
  Entity,   // predefined entity, else OnUnknownEntity and re-scan
  CharRef,  // character reference, else OnBadCharRef and re-scan
};

// Buffer actions, applied after the event and the push/pop.
enum class Action : uint8_t { Keep, Collect, Stop, ClearStop, DropStop };
// Push saves the element name before an attribute name is collected; Pop brings it back after the
// value, so a later "/>" sends EndTag with the element name.
enum class Stack : uint8_t { None, Push, Pop };

// One transition. Take ignores the event, action and stack of a row whose target is its own state;
// it only appends the unit.
struct Row {
  S from;
  Match match;
  char16_t arg;
  S to;
  Event event = Event::None;
  Action action = Action::Keep;
  Stack stack = Stack::None;
};

constexpr Match C = Match::Char;
constexpr Match K = Match::Class;
constexpr char16_t kXml = xml::kClassXmlChar;
constexpr char16_t kStart = xml::kClassNameStart;
constexpr char16_t kName = xml::kClassName;
constexpr char16_t kSpace = xml::kClassSpace;
constexpr char16_t kDigit = xml::kClassDigit;
constexpr char16_t kHex = xml::kClassHexDigit;

// The transition table. Within a state rows are tried top to bottom; a unit
// no row accepts is a syntax error.
constexpr Row kRows[] = {
    {S::Content, C, u'<', S::TagOpen},
    {S::Content, C, u'&', S::Ref},
    {S::Content, K, kXml, S::Text, Event::None, Action::Collect},
    {S::Text, C, u'<', S::TagOpen, Event::Text},
    {S::Text, C, u'&', S::Ref, Event::Text},
    {S::Text, K, kXml, S::Text},
    {S::TagOpen, K, kStart, S::StartName, Event::None, Action::Collect},
    {S::TagOpen, C, u'!', S::Bang, Event::None, Action::ClearStop},
    {S::TagOpen, C, u'?', S::PIOpen, Event::None, Action::ClearStop},
    {S::TagOpen, C, u'/', S::EndTagOpen, Event::None, Action::Collect},
    {S::StartName, K, kName, S::StartName},
    {S::StartName, K, kSpace, S::InTag, Event::StartTag, Action::Stop},
    {S::StartName, C, u'/', S::EmptyEnd, Event::StartTag, Action::Stop},
    {S::StartName, C, u'>', S::Content, Event::StartTag},
    {S::InTag, K, kSpace, S::InTag},
    {S::InTag, K, kStart, S::AttrName, Event::None, Action::Collect, Stack::Push},
    {S::InTag, C, u'/', S::EmptyEnd, Event::None, Action::Stop},
    {S::InTag, C, u'>', S::Content},
    {S::EmptyEnd, C, u'>', S::Content, Event::EndTag},
    {S::EndTagOpen, K, kStart, S::EndName, Event::None, Action::Collect},
    {S::EndName, K, kName, S::EndName},
    {S::EndName, K, kSpace, S::EndTagTail, Event::EndTag},
    {S::EndName, C, u'>', S::Content, Event::EndTag},
    {S::EndTagTail, K, kSpace, S::EndTagTail},
    {S::EndTagTail, C, u'>', S::Content},
    {S::AttrName, K, kName, S::AttrName},
    {S::AttrName, K, kSpace, S::AttrNameTail, Event::AttrName},
    {S::AttrName, C, u'=', S::AttrEq, Event::AttrName},
    {S::AttrNameTail, K, kSpace, S::AttrNameTail},
    {S::AttrNameTail, C, u'=', S::AttrEq},
    {S::AttrEq, K, kSpace, S::AttrEq},
    {S::AttrEq, C, u'\'', S::AposStart, Event::None, Action::ClearStop},
    {S::AttrEq, C, u'"', S::QuotStart, Event::None, Action::ClearStop},
    {S::AposStart, C, u'\'', S::InTag, Event::AttrValue, Action::Stop, Stack::Pop},
    {S::AposStart, C, u'<', kError},
    {S::AposStart, K, kXml, S::AposValue, Event::None, Action::Collect},
    {S::AposValue, C, u'\'', S::InTag, Event::AttrValue, Action::Stop, Stack::Pop},
    {S::AposValue, C, u'<', kError},
    {S::AposValue, K, kXml, S::AposValue},
    {S::QuotStart, C, u'"', S::InTag, Event::AttrValue, Action::Stop, Stack::Pop},
    {S::QuotStart, C, u'<', kError},
    {S::QuotStart, K, kXml, S::QuotValue, Event::None, Action::Collect},
    {S::QuotValue, C, u'"', S::InTag, Event::AttrValue, Action::Stop, Stack::Pop},
    {S::QuotValue, C, u'<', kError},
    {S::QuotValue, K, kXml, S::QuotValue},
    {S::Ref, K, kStart, S::EntityName, Event::None, Action::Collect},
    {S::Ref, C, u'#', S::CharRef},
    {S::EntityName, K, kName, S::EntityName},
    {S::EntityName, C, u';', S::Content, Event::Entity, Action::Stop},
    {S::CharRef, K, kDigit, S::DecRef, Event::None, Action::Collect},
    {S::CharRef, C, u'x', S::HexRef, Event::None, Action::Collect},
    {S::DecRef, K, kDigit, S::DecRef},
    {S::DecRef, C, u';', S::Content, Event::CharRef, Action::Stop},
    {S::HexRef, K, kHex, S::HexRef},
    {S::HexRef, C, u';', S::Content, Event::CharRef, Action::Stop},
    {S::Bang, C, u'-', S::CommentOpen},
    {S::Bang, C, u'[', S::CDataOpen},
    {S::Bang, C, u'D', S::DoctypeKeyword},
    {S::CommentOpen, C, u'-', S::CommentStart},
    {S::CommentStart, C, u'-', S::CommentDash, Event::None, Action::Collect},
    {S::CommentStart, K, kXml, S::Comment, Event::None, Action::Collect},
    {S::Comment, C, u'-', S::CommentDash},
    {S::Comment, K, kXml, S::Comment},
    {S::CommentDash, C, u'-', S::CommentEnd, Event::None, Action::DropStop},
    {S::CommentDash, K, kXml, S::Comment},
    {S::CommentEnd, C, u'>', S::Content, Event::Comment},
    {S::CDataOpen, C, u'C', S::CDataOpenC},
    {S::CDataOpenC, C, u'D', S::CDataOpenCD},
    {S::CDataOpenCD, C, u'A', S::CDataOpenCDA},
    {S::CDataOpenCDA, C, u'T', S::CDataOpenCDAT},
    {S::CDataOpenCDAT, C, u'A', S::CDataOpenCDATA},
    {S::CDataOpenCDATA, C, u'[', S::CDataStart},
    {S::CDataStart, C, u']', S::CDataBracket, Event::None, Action::Collect},
    {S::CDataStart, K, kXml, S::CData, Event::None, Action::Collect},
    {S::CData, C, u']', S::CDataBracket},
    {S::CData, K, kXml, S::CData},
    {S::CDataBracket, C, u']', S::CDataBrackets},
    {S::CDataBracket, K, kXml, S::CData},
    {S::CDataBrackets, C, u'>', S::Content, Event::CData, Action::Stop},
    {S::CDataBrackets, C, u']', S::CDataBrackets},
    {S::CDataBrackets, K, kXml, S::CData},
    {S::DoctypeKeyword, C, u'O', S::DoctypeKeywordO},
    {S::DoctypeKeywordO, C, u'C', S::DoctypeKeywordOC},
    {S::DoctypeKeywordOC, C, u'T', S::DoctypeKeywordOCT},
    {S::DoctypeKeywordOCT, C, u'Y', S::DoctypeKeywordOCTY},
    {S::DoctypeKeywordOCTY, C, u'P', S::DoctypeKeywordOCTYP},
    {S::DoctypeKeywordOCTYP, C, u'E', S::DoctypeStart},
    {S::DoctypeStart, Match::DoctypeReset, 0, S::Doctype, Event::None, Action::Collect},
    {S::Doctype, Match::DoctypeDepth, 0, S::Doctype},
    {S::Doctype, K, kXml, S::Text, Event::Doctype, Action::ClearStop},
    {S::PIOpen, C, u'?', S::PIEnd, Event::PITarget},
    {S::PIOpen, K, kStart, S::PITarget, Event::None, Action::Collect},
    {S::PITarget, K, kName, S::PITarget},
    {S::PITarget, K, kSpace, S::PIGap, Event::PITarget, Action::Stop},
    {S::PITarget, C, u'?', S::PIEnd, Event::PITarget, Action::ClearStop},
    {S::PIGap, K, kSpace, S::PIGap},
    {S::PIGap, C, u'?', S::PIEnd, Event::None, Action::ClearStop},
    {S::PIGap, K, kXml, S::PIData, Event::None, Action::Collect},
    {S::PIData, C, u'?', S::PIEnd, Event::None, Action::Stop},
    {S::PIData, K, kXml, S::PIData},
    {S::PIEnd, C, u'>', S::Content, Event::PIData},
};
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// Row indices are stored as uint8_t and 0xFF is reserved for kNone, so the table must stay below
// 255 rows.
static_assert(kRowCount < 255);
constexpr uint8_t kNone = 0xFF;

// A unit above ASCII matches by class alone; these are the four classes such
// a unit can have (no white space or digits above ASCII).
enum WideKind : uint8_t { kWideNone, kWideXml, kWideName, kWideNameStart, kWideKinds };

// Doctype rows carry arg 0, so they never match here; only DoctypeRow can select them.
bool RowMatches(const Row& row, char16_t c, uint8_t cls) {
  if (row.match == Match::Char) return row.arg == c;
  return (cls & row.arg) != 0;
}

// Dense lookups derived from kRows: the first matching row for every ASCII
// unit and every wide kind, and whether that row stays in the state (the
// runs the fast paths may append without a step).
struct Lookup {
  std::array<std::array<uint8_t, 128>, kStates> ascii{};
  std::array<std::array<uint8_t, kWideKinds>, kStates> wide{};
  // Sized 256 so FeedUtf8 can index it with any raw byte; entries 128..255 stay false, which ends
  // a run at the first byte of a multi-byte sequence.
  std::array<std::array<bool, 256>, kStates> ascii_self{};
  std::array<std::array<bool, kWideKinds>, kStates> wide_self{};
  // States whose rows need the nesting counter; they get no fast path, and Step matches them
  // through DoctypeRow.
  std::array<bool, kStates> doctype{};
};

// Linear scan in table order, so an earlier row shadows later ones (for example the kError rows
// for '<' ahead of the kXml row in attribute values).
uint8_t FirstRow(S state, char16_t c, uint8_t cls) {
  for (size_t i = 0; i < kRowCount; ++i) {
    const Row& row = kRows[i];
    if (row.from == state && RowMatches(row, c, cls)) return static_cast<uint8_t>(i);
  }
  return kNone;
}

Lookup BuildLookup() {
  Lookup l;
  for (const Row& row : kRows) {
    if (row.match == Match::DoctypeReset || row.match == Match::DoctypeDepth) {
      l.doctype[static_cast<size_t>(row.from)] = true;
    }
  }
  // The class bits each wide kind stands for; a name start is also a name unit and an XML
  // character.
  constexpr uint8_t kWideClass[kWideKinds] = {
      0, xml::kClassXmlChar, xml::kClassXmlChar | xml::kClassName,
      xml::kClassXmlChar | xml::kClassName | xml::kClassNameStart};
  for (size_t s = 0; s < kStates; ++s) {
    const S state = static_cast<S>(s);
    for (char16_t c = 0; c < 128; ++c) {
      const uint8_t row = FirstRow(state, c, xml::ClassOf(c));
      l.ascii[s][c] = row;
      // CR and LF are kept off the fast path so Step always normalises them and reports OnNewLine.
      l.ascii_self[s][c] =
          !l.doctype[s] && row != kNone && kRows[row].to == state && c != u'\r' && c != u'\n';
    }
    for (uint8_t k = 0; k < kWideKinds; ++k) {
      // 0x80 equals no Char row's argument (all are ASCII), so only class rows can match the wide
      // kind.
      const uint8_t row = FirstRow(state, 0x80, kWideClass[k]);
      l.wide[s][k] = row;
      l.wide_self[s][k] = !l.doctype[s] && row != kNone && kRows[row].to == state;
    }
  }
  return l;
}

// Built on first use as a function-local static, whose initialisation C++ runs once even with
// concurrent callers.
const Lookup& Tables() {
  static const Lookup lookup = BuildLookup();
  return lookup;
}

// Appends ASCII bytes as units (without the temporary a mixed-type append
// would build).
void AppendAscii(std::u16string& buffer, const unsigned char* p, const unsigned char* end) {
  const size_t old = buffer.size();
  buffer.resize(old + static_cast<size_t>(end - p));
  char16_t* w = buffer.data() + old;
  while (p < end) *w++ = *p++;
}

// The wide kind of a unit above ASCII that is not a surrogate.
inline uint8_t WideKindOf(char16_t c) {
  const uint8_t cls = xml::ClassOf(c);
  if (cls & xml::kClassNameStart) return kWideNameStart;
  if (cls & xml::kClassName) return kWideName;
  return (cls & xml::kClassXmlChar) ? kWideXml : kWideNone;
}

}  // namespace

CXMLTokenizer::CXMLTokenizer(IXMLParserCallback* sink) : sink_(sink) {
  // Builds the tables now, so the first feed does not pay for it.
  Tables();
}

CXMLTokenizer::~CXMLTokenizer() = default;

// saved_ keeps its strings so their capacity is reused; only the depth returns to zero.
void CXMLTokenizer::Reset() {
  state_ = State::Content;
  buffer_.clear();
  saved_depth_ = 0;
  collecting_ = cr_ = high_surrogate_ = false;
  failed_ = syntax_error_ = encoding_error_ = false;
  last_unit_ = 0;
  doctype_depth_ = 0;
  doctype_quote_ = 0;
}

// Returns false so callers can write "return Fail(...)"; a sink stop passes false, which leaves
// SyntaxFailed unset.
bool CXMLTokenizer::Fail(bool syntax) {
  failed_ = true;
  syntax_error_ = syntax;
  return false;
}

bool CXMLTokenizer::Feed(char16_t c) {
  return !failed_ && Step(c);
}

// A null pointer counts as empty text and only reports the current failure state.
bool CXMLTokenizer::Feed(const char16_t* text) {
  if (!text) return !failed_;
  const char16_t* end = text;
  while (*end) ++end;
  return Feed(std::u16string_view(text, static_cast<size_t>(end - text)));
}

bool CXMLTokenizer::Feed(std::u16string_view text) {
  const Lookup& tables = Tables();
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
    if (failed_) return false;
    // A pending CR or high surrogate must reach Step with the next unit, so the run scan waits for
    // that unit to be stepped.
    if (!cr_ && !high_surrogate_) {
      const auto s = static_cast<size_t>(state_);
      const char16_t* q = p;
      while (q < end) {
        const char16_t u = *q;
        // Surrogates are excluded so Step can check that a high half is followed by a low half.
        const bool self =
            u < 128 ? tables.ascii_self[s][u]
                    : (!(u >= 0xD800 && u <= 0xDFFF) && tables.wide_self[s][WideKindOf(u)]);
        if (!self) break;
        ++q;
      }
      if (q != p) {
        if (collecting_) buffer_.append(p, q);
        p = q;
        continue;
      }
    }
    if (!Step(*p++)) return false;
  }
  return !failed_;
}

bool CXMLTokenizer::FeedUtf8(const char* data, size_t size) {
  const Lookup& tables = Tables();
  auto p = reinterpret_cast<const unsigned char*>(data);
  const auto end = p + size;
  while (p < end) {
    if (failed_) return false;
    const unsigned char b = *p;
    // ASCII bytes are units as they stand; a run of bytes that stay in the state is widened
    // straight into the buffer.
    if (b < 0x80) {
      const auto& self = tables.ascii_self[static_cast<size_t>(state_)];
      if (!cr_ && !high_surrogate_ && self[b]) {
        const unsigned char* q = p + 1;
        while (q < end && self[*q]) ++q;
        if (collecting_) AppendAscii(buffer_, p, q);
        p = q;
        continue;
      }
      ++p;
      if (!Step(b)) return false;
      continue;
    }
    char32_t value;
    // An undecodable sequence sets EncodingFailed and fails without reaching Step, so last_unit_
    // still holds the previous unit.
    if (!DecodeUtf8Sequence(p, end, value)) {
      encoding_error_ = true;
      return Fail(false);
    }
    // Example: U+1F600 gives 0xF600 after the subtraction, so the units are 0xD800 + 0x3D = 0xD83D
    // and 0xDC00 + 0x200 = 0xDE00.
    if (value > 0xFFFF && value <= 0x10FFFF) {
      value -= 0x10000;
      if (!Step(static_cast<char16_t>(0xD800 + (value >> 10)))) return false;
      if (!Step(static_cast<char16_t>(0xDC00 + (value & 0x3FF)))) return false;
      continue;
    }
    const auto unit = static_cast<char16_t>(value & 0xFFFF);
    // Same "stays in state" test as the string path, for one decoded unit.
    if (!cr_ && !high_surrogate_ && !(unit >= 0xD800 && unit <= 0xDFFF) &&
        tables.wide_self[static_cast<size_t>(state_)][WideKindOf(unit)]) {
      if (collecting_) buffer_.push_back(unit);
      continue;
    }
    if (!Step(unit)) return false;
  }
  return !failed_;
}

bool CXMLTokenizer::Step(char16_t c) {
  last_unit_ = c;
  // Example: "\r\n" and a lone "\r" each become one "\n"; the LF after a CR returns before
  // OnNewLine, so the sink hears of the line break once.
  if (c == u'\r') {
    cr_ = true;
    c = u'\n';
  } else if (cr_) {
    cr_ = false;
    if (c == u'\n') return true;
  }
  // The sink hears of a line break before the unit is matched, and can stop the parse there.
  if (c == u'\n' && sink_ && !sink_->OnNewLine(*this)) return Fail(false);

  const Lookup& tables = Tables();
  const auto s = static_cast<size_t>(state_);
  uint8_t row = kNone;
  // A high surrogate is matched as a wide XML character and the low half is matched again as one;
  // both halves are appended when collecting.
  if (high_surrogate_) {
    // Only the low half of a pair may follow a high surrogate; the pair is
    // one XML character.
    high_surrogate_ = false;
    if (xml::IsLowSurrogate(c)) row = tables.doctype[s] ? DoctypeRow(c) : tables.wide[s][kWideXml];
  } else if (tables.doctype[s]) {
    row = DoctypeRow(c);
  } else if (c < 128) {
    row = tables.ascii[s][c];
  } else if (xml::IsHighSurrogate(c)) {
    high_surrogate_ = true;
    row = tables.wide[s][kWideXml];
  } else if (!xml::IsLowSurrogate(c)) {
    row = tables.wide[s][WideKindOf(c)];
  }
  // A low surrogate with no high half before it, a unit no row accepts, or a row aimed at kError
  // ends as a syntax error.
  if (row == kNone || kRows[row].to == kError) return Fail(true);
  return Take(row, c);
}

// Rows are tried in table order. A doctype row first updates the quote and depth counters with the
// unit, then accepts it while the depth stays above zero. Example: in "<!DOCTYPE>" the reset row
// sets depth 1 and '>' drops it to 0, so no DoctypeStart row matches and the tokenizer fails.
uint8_t CXMLTokenizer::DoctypeRow(char16_t c) {
  for (size_t i = 0; i < kRowCount; ++i) {
    const Row& row = kRows[i];
    if (row.from != state_) continue;
    if (row.match == Match::DoctypeReset || row.match == Match::DoctypeDepth) {
      if (row.match == Match::DoctypeReset) {
        doctype_depth_ = 1;
        doctype_quote_ = 0;
      }
      // A quote opens only when none is open, and closes only on the same mark, so an apostrophe
      // inside a double-quoted literal is plain text.
      if (c == u'"' || c == u'\'') {
        if (!doctype_quote_) {
          doctype_quote_ = c;
        } else if (doctype_quote_ == c) {
          doctype_quote_ = 0;
        }
      } else if (!doctype_quote_ && c == u'<') {
        ++doctype_depth_;
      } else if (!doctype_quote_ && c == u'>') {
        --doctype_depth_;
      }
      // When '>' brings the depth to 0, the search falls through to the Doctype kXml row, which
      // leaves for Text and sends OnDoctype.
      if (doctype_depth_ > 0) return static_cast<uint8_t>(i);
      continue;
    }
    if (RowMatches(row, c, xml::ClassOf(c))) return static_cast<uint8_t>(i);
  }
  return kNone;
}

bool CXMLTokenizer::Take(uint8_t index, char16_t c) {
  const Row& row = kRows[index];
  // Staying in a state sends no event and applies no action or stack change.
  if (row.to == state_) {
    if (collecting_) buffer_.push_back(c);
    return true;
  }
  // The buffer holds just the name ("amp") or the reference body ("65" or "x41"), because the ';'
  // has not been appended yet.
  if (row.event == Event::Entity || row.event == Event::CharRef) {
    const auto decoded =
        row.event == Event::Entity ? xml::LookupEntity(Token()) : xml::DecodeCharRef(Token());
    // Rescan sets the state itself, so the stack, action and state updates below are skipped.
    if (!decoded) return Rescan(row.event == Event::Entity, c);
    buffer_.assign(1, *decoded);
    if (sink_ && !sink_->OnText(*this)) return Fail(false);
  } else if (row.event != Event::None && !SendEvent(static_cast<uint8_t>(row.event))) {
    return Fail(false);
  }
  // A new slot is added only when every existing one is in use.
  if (row.stack == Stack::Push) {
    if (saved_depth_ == saved_.size()) saved_.emplace_back();
    saved_[saved_depth_++].assign(buffer_);
  } else if (row.stack == Stack::Pop && saved_depth_ > 0) {
    buffer_.swap(saved_[--saved_depth_]);
  }
  // Actions run after the event, so the sink saw the buffer before it is cleared or cut.
  switch (row.action) {
    case Action::Keep:
      break;
    case Action::Collect:
      buffer_.clear();
      collecting_ = true;
      break;
    case Action::Stop:
      collecting_ = false;
      break;
    case Action::ClearStop:
      buffer_.clear();
      collecting_ = false;
      break;
    // Example: "<!--ab-->" has buffer "ab-" when the second dash arrives; dropping the last unit
    // and stopping leaves "ab" for OnComment.
    case Action::DropStop:
      if (!buffer_.empty()) buffer_.pop_back();
      collecting_ = false;
      break;
  }
  // The state changes after the sink calls, so GetState() during an event still returns the state
  // the row left.
  state_ = row.to;
  if (collecting_) buffer_.push_back(c);
  return true;
}

// An entity outside the table or an undecodable character reference: the
// sink hears of it, then its name goes through the tokenizer again as text.
bool CXMLTokenizer::Rescan(bool entity, char16_t semicolon) {
  // The sink is told while the buffer still holds the rejected name.
  if (sink_ && !(entity ? sink_->OnUnknownEntity(*this) : sink_->OnBadCharRef(*this))) {
    return Fail(false);
  }
  // The name is moved out first because re-stepping it overwrites buffer_.
  std::u16string text;
  text.swap(buffer_);
  state_ = State::Content;
  collecting_ = false;
  for (char16_t u : text) {
    if (!Step(u)) return false;
  }
  // The semicolon is appended to any text being collected rather than stepped; last_unit_ is
  // restored because the re-stepping overwrote it.
  last_unit_ = semicolon;
  if (collecting_) buffer_.push_back(semicolon);
  return true;
}

bool CXMLTokenizer::SendEvent(uint8_t event) {
  // Both happen even without a sink, so the buffer ends the same whether or not events are sent.
  if (static_cast<Event>(event) == Event::AttrValue) xml::NormaliseAttrValue(buffer_);
  if (static_cast<Event>(event) == Event::CData) FinishCData();
  if (!sink_) return true;
  switch (static_cast<Event>(event)) {
    case Event::StartTag:
      return sink_->OnStartTag(*this);
    case Event::EndTag:
      return sink_->OnEndTag(*this);
    case Event::AttrName:
      return sink_->OnAttrName(*this);
    case Event::AttrValue:
      return sink_->OnAttrValue(*this);
    case Event::Text:
      return sink_->OnText(*this);
    case Event::Comment:
      return sink_->OnComment(*this);
    case Event::PITarget:
      return sink_->OnPITarget(*this);
    case Event::PIData:
      return sink_->OnPIData(*this);
    case Event::CData:
      return sink_->OnCData(*this);
    case Event::Doctype:
      return sink_->OnDoctype(*this);
    default:
      return true;
  }
}

// The CDATA buffer ends with the two closing brackets; `]]&gt;` inside stands
// for a literal `]]>` that could not be written otherwise.
void CXMLTokenizer::FinishCData() {
  // Drops the two closing brackets, which were collected before the '>' matched.
  if (buffer_.size() >= 2) buffer_.resize(buffer_.size() - 2);
  static constexpr std::u16string_view kEscaped = u"]]&gt;";
  size_t pos = buffer_.find(kEscaped);
  if (pos == std::u16string::npos) return;
  // Compacts in place because each replacement is shorter than what it replaces (six units become
  // three). Example: "a]]&gt;b" becomes "a]]>b".
  size_t out = pos;
  for (size_t in = pos; in < buffer_.size();) {
    if (buffer_.compare(in, kEscaped.size(), kEscaped) == 0) {
      buffer_[out++] = u']';
      buffer_[out++] = u']';
      buffer_[out++] = u'>';
      in += kEscaped.size();
    } else {
      buffer_[out++] = buffer_[in++];
    }
  }
  buffer_.resize(out);
}

}  // namespace scrivora
