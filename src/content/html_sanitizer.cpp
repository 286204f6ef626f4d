#include "content/html_sanitizer.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <unordered_map>

#include "content/html_entities.h"
#include "content/markup_escape.h"
#include "content/sax_parser.h"
#include "content/srml_document.h"
#include "content/srml_to_html.h"
#include "content/url_check.h"
#include "content/xml_chars.h"
#include "runtime/text.h"

namespace scrivora::sanitization {
namespace {

using Attributes = std::span<const std::u16string>;

constexpr std::u16string_view kCryptLinkPrefix = u"pprotect";
constexpr std::u16string_view kResourceLinkPrefix = u"srms://";

// The number at the start of `text`; 0 (no block) when there is none or it is
// beyond what a block number can be.
uint32_t LeadingNumber(std::u16string_view text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

// Text made only of XML white space, which element content may hold.
bool IsBlank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t';
  });
}

// What a span's style asks for: each becomes an element inside the span.
struct SpanStyle {
  bool bold = false, italic = false, underline = false;
  uint8_t Count() const { return static_cast<uint8_t>(bold + italic + underline); }
};

SpanStyle ReadSpanStyle(Attributes attributes) {
  SpanStyle style;
  std::u16string_view text = AttributeValue(attributes, u"style");
  const auto has = [](std::u16string_view in, std::u16string_view part) {
    return in.find(part) != std::u16string_view::npos;
  };
  while (!text.empty()) {
    const size_t end = std::min(text.find(u';'), text.size());
    const std::u16string_view declaration = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t colon = declaration.find(u':');
    if (colon == std::u16string_view::npos) continue;
    const std::u16string_view property = declaration.substr(0, colon);
    const std::u16string_view value = declaration.substr(colon + 1);
    if (has(property, u"font-weight") && has(value, u"bold")) style.bold = true;
    if (has(property, u"font-style") && has(value, u"italic")) style.italic = true;
    if (has(property, u"text-decoration") && has(value, u"underline")) style.underline = true;
  }
  return style;
}

// --- What an HTML element becomes ---

enum class Role : uint8_t {
  Outside,       // not SRML: tags dropped (and content, for the discarded ones)
  Note,          // body
  Pre,           // pre, written as a monospace div
  Todo,          // a check-box image
  CryptImage,    // a lock image
  CryptLink,     // a link to an encrypted block
  Media,         // any other image
  ResourceLink,  // a link to a resource: tags dropped, images load its address
  Element,       // an SRML element of the same name
};

struct Classified {
  Role role = Role::Outside;
  const srml::Element* element = nullptr;
};

const srml::Element* Srml(std::u16string_view name) {
  return srml::FindElement(name);
}

// The four elements of SRML's own only come from the placeholders; written
// into HTML they are foreign.
bool IsOwnElement(std::u16string_view name) {
  return name.starts_with(u"sr-");
}

Classified Classify(std::u16string_view name, Attributes attributes) {
  if (name == u"body") return {Role::Note, Srml(u"sr-note")};
  if (name == u"pre") return {Role::Pre, Srml(u"div")};
  if (name == u"img") {
    const std::u16string_view src = AttributeValue(attributes, u"src");
    if (src.starts_with(kTodoImagePrefix)) return {Role::Todo, Srml(u"sr-todo")};
    if (src.starts_with(kCryptImagePrefix)) return {Role::CryptImage, Srml(u"sr-crypt")};
    return {Role::Media, Srml(u"sr-media")};
  }
  if (name == u"a") {
    const std::u16string_view href = AttributeValue(attributes, u"href");
    if (href.starts_with(kCryptLinkPrefix) ||
        AttributeValue(attributes, u"src").starts_with(kCryptImagePrefix)) {
      return {Role::CryptLink, Srml(u"sr-crypt")};
    }
    if (href.starts_with(kResourceLinkPrefix)) return {Role::ResourceLink, Srml(u"a")};
    return {Role::Element, Srml(u"a")};
  }
  if (IsOwnElement(name)) return {};
  if (const srml::Element* element = Srml(name)) return {Role::Element, element};
  return {};
}

// The SRML element an end tag closes by its name (null: none is recorded).
const srml::Element* EndElementOf(std::u16string_view name) {
  if (name == u"pre") return Srml(u"div");
  if (name == u"img") return Srml(u"sr-media");
  if (name == u"body") return Srml(u"sr-note");
  if (IsOwnElement(name)) return nullptr;
  return Srml(name);
}

// --- The content models' needs ---

// The elements whose content model holds no text, with the elements their
// stray content is wrapped in: an item in a list, a definition in a
// definition list, a cell in a row, a row and cell in a table or row group,
// a division in a map. Column groups hold columns only: nothing is wrapped.
struct Wrapper {
  std::u16string_view parent;
  std::array<std::u16string_view, 2> chain;
};
constexpr Wrapper kWrappers[] = {
    {u"colgroup", {}},          {u"dl", {u"dd"}},           {u"map", {u"div"}},
    {u"ol", {u"li"}},           {u"table", {u"tr", u"td"}}, {u"tbody", {u"tr", u"td"}},
    {u"tfoot", {u"tr", u"td"}}, {u"thead", {u"tr", u"td"}}, {u"tr", {u"td"}},
    {u"ul", {u"li"}},
};

// The same with element records, built once.
struct WrapperRecord {
  const srml::Element* parent = nullptr;
  std::array<const srml::Element*, 2> chain{};
  size_t length = 0;
};
const std::span<const WrapperRecord> WrapperRecords() {
  static const auto records = [] {
    std::array<WrapperRecord, std::size(kWrappers)> out;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].parent = Srml(kWrappers[i].parent);
      for (std::u16string_view name : kWrappers[i].chain) {
        if (!name.empty()) out[i].chain[out[i].length++] = Srml(name);
      }
    }
    return out;
  }();
  return records;
}

const WrapperRecord* FindWrapper(const srml::Element* parent) {
  for (const WrapperRecord& record : WrapperRecords()) {
    if (record.parent == parent) return &record;
  }
  return nullptr;
}

// Whether text may stand directly in `element` (null: outside every element).
bool TakesText(const srml::Element* element) {
  return !element || !FindWrapper(element);
}

// The elements written around stray content of `parent` (none when it has
// no wrapper).
std::span<const srml::Element* const> WrapperOf(const srml::Element* parent) {
  const WrapperRecord* record = FindWrapper(parent);
  if (!record) return {};
  return {record->chain.data(), record->length};
}

// --- Where the note starts ---

// Tidy puts some content between the head and the body (what it moves out
// of a table part it cannot place). That content belongs to the note, which
// then starts before the first of it; the body's start tag starts nothing.
// Both passes follow every tag and text here alike.
class NoteStart {
 public:
  // An element starts: true when the note starts before it.
  bool OnStart(std::u16string_view name) {
    const bool early = !started_ && depth_ == 1 && name != u"head" && name != u"body";
    if (name == u"body" || early) {
      early_ = early_ || early;
      started_ = true;
    }
    ++depth_;
    return early;
  }
  void OnEnd() { --depth_; }
  // Text that is written starts: true when the note starts before it.
  bool OnText() {
    if (started_ || depth_ != 1) return false;
    return started_ = early_ = true;
  }
  // Whether the note started before the body, whose tags then write nothing.
  bool early() const { return early_; }

 private:
  size_t depth_ = 0;  // the open elements, whatever becomes of them
  bool started_ = false;
  bool early_ = false;
};

// --- First pass: the element events ---

class CInfoCollectorCallback final : public SAXParserCallback {
 public:
  bool OnStartElement(std::u16string_view name, Attributes attributes) override {
    if (note_.OnStart(name)) Add(Srml(u"sr-note"), true);
    if (skip_depth_ >= 0) {
      ++skip_depth_;
      return true;
    }
    const Classified what = Classify(name, attributes);
    switch (what.role) {
      case Role::Outside:
        if (srml::IsDiscardedElement(name)) skip_depth_ = 0;
        break;
      case Role::Note:
        if (!note_.early()) Add(what.element, true);
        break;
      case Role::Todo:
        Add(what.element, true);
        todo_end_ = true;  // the image's end tag ends the check box
        break;
      case Role::CryptImage:
        Add(what.element, true);
        Add(what.element, false);
        ignore_end_ = true;
        break;
      case Role::CryptLink:
        Add(what.element, true);
        Add(what.element, false);
        skip_depth_ = 0;
        break;
      case Role::ResourceLink:
        Add(what.element, true, true);
        links_.push_back(true);
        break;
      case Role::Pre:
        Add(what.element, true);
        events_.back().levels = 2;  // a div with a font inside
        ++pre_depth_;
        break;
      default:
        Add(what.element, true);
        if (name == u"a") links_.push_back(false);
        if (name == u"span") events_.back().levels = 1 + ReadSpanStyle(attributes).Count();
        break;
    }
    return true;
  }

  bool OnEndElement(std::u16string_view name, bool) override {
    note_.OnEnd();
    if (skip_depth_ >= 0) {
      --skip_depth_;
      return true;
    }
    if (ignore_end_) {
      ignore_end_ = false;
      return true;
    }
    if (todo_end_) {
      todo_end_ = false;
      Add(Srml(u"sr-todo"), false);
      return true;
    }
    if (name == u"a") {
      const bool resource = !links_.empty() && links_.back();
      if (!links_.empty()) links_.pop_back();
      Add(Srml(u"a"), false, resource);
      return true;
    }
    if (name == u"pre" && pre_depth_ > 0) --pre_depth_;
    if (const srml::Element* element = EndElementOf(name)) Add(element, false);
    return true;
  }

  // Text the second pass writes is marked once between two element events,
  // so the structure repair knows where text stands. White space counts
  // only in pre.
  bool OnText(std::u16string_view text) override { return AddText(IsBlank(text)); }
  bool OnCData(std::u16string_view text) override { return AddText(IsBlank(text)); }
  bool OnUnknownEntity(std::u16string_view) override { return AddText(false); }
  bool OnBadCharRef(std::u16string_view) override { return AddText(false); }

  std::vector<ElementEvent>& events() { return events_; }

 private:
  void Add(const srml::Element* element, bool start, bool dropped = false) {
    ElementEvent event;
    event.element = element;
    event.start = start;
    event.dropped = dropped;
    event.match = static_cast<uint32_t>(events_.size());
    events_.push_back(event);
  }

  bool AddText(bool blank) {
    if (skip_depth_ >= 0 || (blank && pre_depth_ == 0)) return true;
    if (!blank && note_.OnText()) Add(Srml(u"sr-note"), true);
    if (events_.empty() || events_.back().element) {
      Add(nullptr, false);
      events_.back().blank = blank;
    } else if (!blank) {
      events_.back().blank = false;
    }
    return true;
  }

  std::vector<ElementEvent> events_;
  NoteStart note_;
  int64_t skip_depth_ = -1;
  size_t pre_depth_ = 0;
  bool ignore_end_ = false;
  bool todo_end_ = false;
  std::vector<bool> links_;  // open links: true for a resource link
};

// --- Second pass: writing SRML ---

enum class AttrVerdict { Keep, LeaveOut, Fail };

class XMLParserCallback final : public SAXParserCallback {
 public:
  XMLParserCallback(std::vector<ElementEvent>& events, IResourceLoader& loader)
      : events_(events), loader_(loader) {}

  bool OnStartElement(std::u16string_view name, Attributes attributes) override {
    last_outside_ = false;
    if (note_.OnStart(name)) StartNote(Next(), {});
    if (skip_depth_ >= 0) {
      ++skip_depth_;
      return true;
    }
    const Classified what = Classify(name, attributes);
    switch (what.role) {
      case Role::Outside:
        if (name == u"base") base_ = AttributeValue(attributes, u"href");
        if (srml::IsDiscardedElement(name)) skip_depth_ = 0;
        last_outside_ = true;
        break;
      case Role::Note:
        if (!note_.early()) StartNote(Next(), attributes);
        break;
      case Role::Pre:
        if (IsDropped(Next())) break;
        out_ += u"<div><font face=\"monospace\">";
        ++pre_depth_;
        line_start_ = true;
        break;
      case Role::Todo:
        todo_end_ = true;
        if (!IsDropped(Next())) WriteTodo(attributes);
        break;
      case Role::CryptImage:
      case Role::CryptLink: {
        const size_t start = Next();
        Next();
        if (what.role == Role::CryptImage) {
          ignore_end_ = true;
        } else {
          skip_depth_ = 0;
        }
        if (!IsDropped(start)) WriteCrypt(CryptNumber(attributes));
        break;
      }
      case Role::Media:
        WriteMedia(Next(), attributes);
        break;
      case Role::ResourceLink:
        Next();
        links_.push_back(true);
        link_address_ = AttributeValue(attributes, u"href");
        break;
      case Role::Element: {
        const size_t index = Next();
        if (name == u"a") links_.push_back(false);
        if (IsDropped(index)) break;
        if (name == u"span") {
          StartSpan(attributes);
        } else {
          // The repair may have made a table part a body.
          WriteElement(index, *events_[index].element, attributes);
        }
        break;
      }
    }
    return true;
  }

  bool OnEndElement(std::u16string_view name, bool) override {
    last_outside_ = false;
    note_.OnEnd();
    if (skip_depth_ >= 0) {
      --skip_depth_;
      return true;
    }
    if (ignore_end_) {
      ignore_end_ = false;  // the encrypted block was written whole
      return true;
    }
    if (todo_end_) {
      todo_end_ = false;
      if (!IsDropped(Next())) out_ += u"/>";
      return true;
    }
    if (name == u"a") {
      const bool resource = !links_.empty() && links_.back();
      if (!links_.empty()) links_.pop_back();
      const size_t index = Next();
      if (resource) {
        link_address_.clear();
      } else if (!IsDropped(index)) {
        out_ += u"</a>";
      }
      return true;
    }
    if (!EndElementOf(name)) return true;
    const size_t index = Next();
    if (IsDropped(index)) return true;
    const srml::Element* element = events_[index].element;
    if (name == u"body") {
      if (root_written_) out_ += u"</sr-note>";
    } else if (name == u"pre") {
      out_ += u"</font></div>\n";
      --pre_depth_;
    } else if (name == u"span") {
      if (!span_closings_.empty()) {
        out_ += span_closings_.back();
        span_closings_.pop_back();
      }
      out_ += u"</span>";
    } else if (element->kind == srml::ElementKind::Empty) {
      out_ += u"/>";
    } else {
      out_ += u"</";
      out_ += element->name;
      out_ += u'>';
    }
    return true;
  }

  bool OnText(std::u16string_view text) override {
    const bool after_outside = last_outside_;
    last_outside_ = false;
    if (skip_depth_ >= 0 || text.empty()) return true;
    if (after_outside && (text == u"\n" || text == u"\r")) return true;
    if (!IsBlank(text)) {
      NextText();
    } else if (pre_depth_ > 0 && !NextBlankText()) {
      return true;
    }
    if (pre_depth_ > 0) {
      WritePreText(text);
    } else {
      AppendEscaped(out_, text, true);
    }
    return true;
  }

  // CDATA is kept as text; its content never becomes markup.
  bool OnCData(std::u16string_view text) override {
    last_outside_ = false;
    if (skip_depth_ >= 0) return true;
    if (!IsBlank(text)) NextText();
    AppendEscaped(out_, text, true);
    return true;
  }

  // The tokenizer delivers the name (or the digits) and ";" as text next. A
  // reference the DTD declares stays a reference; any other is kept as its
  // text.
  bool OnUnknownEntity(std::u16string_view name) override {
    return WriteReference(u"&", html::FindEntity(name) != nullptr);
  }
  bool OnBadCharRef(std::u16string_view digits) override {
    uint32_t value = 0;
    const bool hex = !digits.empty() && digits[0] == u'x';
    for (char16_t c : hex ? digits.substr(1) : digits) {
      const int d = HexDigitValue(c);
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + (d < 0 ? 0 : d), 0x110000);
    }
    // Characters beyond 16 bits are real characters; the rest are not.
    return WriteReference(u"&#", value >= 0x10000 && value <= 0x10FFFF);
  }

  bool OnComment(std::u16string_view) override { return Reset(); }
  bool OnPITarget(std::u16string_view) override { return Reset(); }
  bool OnPIData(std::u16string_view) override { return Reset(); }
  bool OnDoctype(std::u16string_view) override { return Reset(); }

  std::u16string& output() { return out_; }
  bool root_written() const { return root_written_; }

 private:
  bool Reset() {
    last_outside_ = false;
    return true;
  }

  bool WriteReference(std::u16string_view start, bool as_reference) {
    last_outside_ = false;
    if (skip_depth_ >= 0) return true;
    NextText();
    if (as_reference) {
      out_ += start;
    } else {
      AppendEscaped(out_, start, true);
    }
    return true;
  }

  // The next element event, with the wrapper elements its place needs
  // written first; npos past the end (counts as dropped). Text markers of
  // text that wrote nothing are passed over.
  size_t Next() {
    while (position_ < events_.size() && !events_[position_].element) ++position_;
    if (position_ >= events_.size()) return std::u16string::npos;
    const size_t index = position_++;
    Arrange(index);
    blank_dropped_ = false;
    return index;
  }
  // Text is being written: its marker's wrapper elements go first.
  void NextText() {
    if (note_.OnText()) StartNote(Next(), {});
    if (position_ < events_.size() && !events_[position_].element) Arrange(position_++);
  }
  // White space in pre is being written: false when its marker is dropped.
  // White space after a tag that is not written (a form…) shares the marker
  // of the text before that tag.
  bool NextBlankText() {
    if (position_ >= events_.size() || events_[position_].element) return !blank_dropped_;
    const size_t index = position_++;
    blank_dropped_ = events_[index].dropped;
    if (!blank_dropped_) Arrange(index);
    return !blank_dropped_;
  }

  // Opens or closes the wrapper elements around event `index`: an end
  // closes those inside its element; content that needs them opens them
  // (once for a run of such content); other content of the same parent
  // closes them.
  void Arrange(size_t index) {
    const ElementEvent& event = events_[index];
    if (event.element && !event.start) {
      if (!wrappers_.empty() && wrappers_.back() == event.match) CloseWrapper();
      return;
    }
    if (event.dropped) return;
    if (!wrappers_.empty() && wrappers_.back() == event.parent) {
      if (event.wrapped) return;
      CloseWrapper();
    }
    if (!event.wrapped) return;
    for (const srml::Element* element : WrapperOf(events_[event.parent].element)) {
      out_ += u'<';
      out_ += element->name;
      out_ += u'>';
    }
    wrappers_.push_back(event.parent);
  }
  void CloseWrapper() {
    const std::span<const srml::Element* const> chain =
        WrapperOf(events_[wrappers_.back()].element);
    for (size_t k = chain.size(); k-- > 0;) {
      out_ += u"</";
      out_ += chain[k]->name;
      out_ += u'>';
    }
    wrappers_.pop_back();
  }
  bool IsDropped(size_t index) const { return index >= events_.size() || events_[index].dropped; }
  // The element fails here: neither its start nor its end is written.
  void Drop(size_t index) {
    if (index >= events_.size()) return;
    events_[index].dropped = true;
    events_[events_[index].match].dropped = true;
  }

  AttrVerdict TestAttribute(const srml::Element& element, std::u16string_view name,
                            std::u16string_view value, std::u16string& attributes) {
    const srml::Attribute* attribute = srml::FindAttribute(element, name);
    if (!attribute) return AttrVerdict::LeaveOut;
    const bool required = attribute->default_kind == srml::DefaultKind::Required;
    const AttrVerdict reject = required ? AttrVerdict::Fail : AttrVerdict::LeaveOut;
    std::u16string kept(value);
    if (IsUrlAttribute(name) && !SanitizeUrl(name, base_, value, kept)) return reject;
    if (!IsValidPresentationValue(name, kept)) return reject;
    switch (attribute->type) {
      case srml::AttrType::CData:
        break;
      case srml::AttrType::NmToken:
        std::erase_if(kept, [](char16_t c) { return !(xml::ClassOf(c) & xml::kClassName); });
        if (kept.empty()) return AttrVerdict::LeaveOut;
        break;
      case srml::AttrType::Enumeration:
        if (srml::IsEnumerated(*attribute, kept)) break;
        if (const srml::Recovery* recovery = srml::FindRecovery(*attribute, kept)) {
          if (recovery->action == srml::Recovery::Action::Remove) return AttrVerdict::LeaveOut;
          kept = recovery->replacement;
          break;
        }
        if (attribute->default_kind == srml::DefaultKind::Optional) return AttrVerdict::LeaveOut;
        if (required) return AttrVerdict::Fail;
        kept = attribute->default_value;
        break;
    }
    AppendAttribute(attributes, name, kept, true);
    return AttrVerdict::Keep;
  }

  // Tests every attribute in document order into `written`; false when one
  // fails or a required one is missing.
  bool BuildAttributes(const srml::Element& element, Attributes attributes,
                       std::u16string& written) {
    for (size_t i = 0; i + 1 < attributes.size() && !attributes[i].empty(); i += 2) {
      if (TestAttribute(element, attributes[i], attributes[i + 1], written) == AttrVerdict::Fail) {
        return false;
      }
    }
    for (const srml::Attribute& attribute : element.attributes) {
      if (attribute.default_kind == srml::DefaultKind::Required &&
          !FindAttributeValue(attributes, attribute.name)) {
        return false;
      }
    }
    return true;
  }

  void StartNote(size_t index, Attributes attributes) {
    if (IsDropped(index)) return;
    std::u16string written;
    if (!BuildAttributes(*Srml(u"sr-note"), attributes, written)) {
      Drop(index);
      return;
    }
    out_ += u"<sr-note";
    out_ += written;
    out_ += u'>';
    root_written_ = true;
  }

  void WriteElement(size_t index, const srml::Element& element, Attributes attributes) {
    std::u16string written;
    if (!BuildAttributes(element, attributes, written)) {
      Drop(index);
      return;
    }
    out_ += u'<';
    out_ += element.name;
    out_ += written;
    if (element.kind != srml::ElementKind::Empty) out_ += u'>';
  }

  void WriteTodo(Attributes attributes) {
    out_ += u"<sr-todo";
    if (const std::u16string* src = FindAttributeValue(attributes, u"src")) {
      std::u16string ticked(kTodoImagePrefix);
      ticked += u'1';
      out_ += src->starts_with(ticked) ? u" checked=\"true\"" : u" checked=\"false\"";
    }
  }

  static uint32_t CryptNumber(Attributes attributes) {
    const std::u16string_view href = AttributeValue(attributes, u"href");
    if (href.starts_with(kCryptLinkPrefix)) {
      return href.size() > 8 && href[8] == u':' ? LeadingNumber(href.substr(9)) : 0;
    }
    const std::u16string_view src = AttributeValue(attributes, u"src");
    if (!src.starts_with(kCryptImagePrefix)) return 0;
    return LeadingNumber(src.substr(kCryptImagePrefix.size()));
  }

  void WriteCrypt(uint32_t number) {
    if (number == 0) return;
    std::u16string text, hint, cipher, length;
    if (!loader_.GetCrypt(number, text, hint, cipher, length)) return;
    out_ += u"<sr-crypt";
    if (!hint.empty()) AppendAttribute(out_, u"hint", hint, true);
    if (!cipher.empty()) AppendAttribute(out_, u"cipher", cipher, true);
    if (!length.empty()) AppendAttribute(out_, u"length", length, true);
    out_ += u'>';
    AppendEscaped(out_, text, true);
    out_ += u"</sr-crypt>";
  }

  void WriteMedia(size_t index, Attributes attributes) {
    if (IsDropped(index)) return;
    const std::u16string* src = FindAttributeValue(attributes, u"src");
    std::u16string address = link_address_;
    if (address.empty() && src) address = ResolveUrl(base_, *src);
    if (address.empty() && !src) {
      Drop(index);
      return;
    }
    std::u16string hash, type;
    const int32_t answer = loader_.LoadResource(address, hash, type);
    if (answer == kLoadAsImage) {
      WriteElement(index, *Srml(u"img"), attributes);
      return;
    }
    if (answer != kLoadAsMedia) {
      Drop(index);
      return;
    }
    const srml::Element& media = *Srml(u"sr-media");
    std::u16string written;
    auto resource = [&] {
      AppendAttribute(written, u"hash", hash, true);
      AppendAttribute(written, u"type", type, true);
    };
    if (!src) resource();
    for (size_t i = 0; i + 1 < attributes.size() && !attributes[i].empty(); i += 2) {
      const std::u16string& name = attributes[i];
      const std::u16string& value = attributes[i + 1];
      if (name == u"src") {
        resource();
      } else if ((name == u"width" && value == u"100%") || name == u"hash" || name == u"type") {
        // The loader's hash and type are the only ones; a full width is the default.
      } else if (TestAttribute(media, name, value, written) == AttrVerdict::Fail) {
        Drop(index);
        return;
      }
    }
    out_ += u"<sr-media";
    out_ += written;
  }

  void StartSpan(Attributes attributes) {
    out_ += u"<span>";
    const SpanStyle style = ReadSpanStyle(attributes);
    std::u16string closing;
    if (style.bold) out_ += u"<b>";
    if (style.italic) out_ += u"<i>";
    if (style.underline) out_ += u"<u>";
    if (style.underline) closing += u"</u>";
    if (style.italic) closing += u"</i>";
    if (style.bold) closing += u"</b>";
    span_closings_.push_back(std::move(closing));
  }

  // Text inside pre: line breaks become br, and runs of spaces survive as
  // no-break spaces followed by one space.
  void WritePreText(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      const char16_t c = text[i];
      if (c == u'\n') {
        out_ += u"<br/>";
        line_start_ = true;
        ++i;
        continue;
      }
      if (c == u' ') {
        size_t run = 0;
        while (i + run < text.size() && text[i + run] == u' ') ++run;
        if (run == 1) {
          out_ += line_start_ ? u"&nbsp;" : u" ";
        } else {
          for (size_t k = 1; k < run; ++k) out_ += u"&nbsp;";
          out_ += u' ';
        }
        i += run;
        line_start_ = false;
        continue;
      }
      size_t end = i;
      while (end < text.size() && text[end] != u'\n' && text[end] != u' ') ++end;
      AppendEscaped(out_, text.substr(i, end - i), true);
      line_start_ = false;
      i = end;
    }
  }

  std::vector<ElementEvent>& events_;
  IResourceLoader& loader_;
  std::u16string out_;
  NoteStart note_;
  size_t position_ = 0;
  bool blank_dropped_ = false;  // the last marker met was white space dropped
  int64_t skip_depth_ = -1;
  bool last_outside_ = false;
  bool ignore_end_ = false;
  bool todo_end_ = false;
  std::u16string base_;
  size_t pre_depth_ = 0;
  bool line_start_ = false;
  std::vector<std::u16string> span_closings_;
  std::vector<bool> links_;  // open links: true for a resource link
  std::u16string link_address_;
  bool root_written_ = false;
  std::vector<size_t> wrappers_;  // open wrapper elements, by their parent's start
};

// --- The input's nesting ---

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsTagNameChar(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

constexpr std::array<std::string_view, 18> kVoidElements = {
    "area", "base",  "basefont", "bgsound", "br",   "col",  "embed", "frame",  "hr",
    "img",  "input", "isindex",  "keygen",  "link", "meta", "param", "source", "wbr"};
constexpr std::array<std::string_view, 4> kRowParts = {"tbody", "tfoot", "thead", "tr"};
constexpr std::array<std::string_view, 3> kDefinitionParts = {"dd", "dl", "dt"};
// The elements whose content Tidy reads as text, not markup: only these.
constexpr std::array<std::string_view, 2> kRawTextElements = {"script", "style"};

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An element a start tag ends without its end tag ("<p>a<p>b", "<li>a<li>b"):
// the elements it ends, and those it never looks past.
struct ImpliedEnd {
  std::span<const std::string_view> starts;
  std::span<const std::string_view> ends;
  std::span<const std::string_view> bounds;
};
constexpr std::string_view kBlockStarts[] = {
    "address", "article", "aside",   "blockquote", "center",     "details", "dialog",
    "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
    "form",    "h1",      "h2",      "h3",         "h4",         "h5",      "h6",
    "header",  "hgroup",  "listing", "main",       "menu",       "nav",     "ol",
    "p",       "pre",     "section", "summary",    "table",      "ul",      "plaintext"};
constexpr std::string_view kScopeBounds[] = {"table",  "td",     "th",      "caption",
                                             "button", "object", "applet",  "marquee",
                                             "html",   "body",   "template"};
constexpr std::string_view kParagraph[] = {"p"};
constexpr std::string_view kListItem[] = {"li"};
constexpr std::string_view kListItemEnds[] = {"li", "p"};
constexpr std::string_view kListBounds[] = {"ol", "ul", "menu", "dir", "table", "td", "th"};
constexpr std::string_view kDefinition[] = {"dt", "dd"};
constexpr std::string_view kDefinitionEnds[] = {"dt", "dd", "p"};
constexpr std::string_view kDefinitionBounds[] = {"dl", "table", "td", "th"};
constexpr std::string_view kRow[] = {"tr"};
constexpr std::string_view kRowEnds[] = {"tr", "td", "th"};
constexpr std::string_view kCell[] = {"td", "th"};
constexpr std::string_view kCellBounds[] = {"tr", "table"};
constexpr std::string_view kSection[] = {"thead", "tbody", "tfoot"};
constexpr std::string_view kSectionEnds[] = {"thead", "tbody", "tfoot", "tr", "td", "th"};
constexpr std::string_view kTable[] = {"table"};
constexpr std::string_view kRowBounds[] = {"table", "thead", "tbody", "tfoot"};
constexpr std::string_view kOption[] = {"option"};
constexpr std::string_view kSelect[] = {"select"};
constexpr ImpliedEnd kImpliedEnds[] = {
    {kListItem, kListItemEnds, kListBounds},
    {kDefinition, kDefinitionEnds, kDefinitionBounds},
    {kRow, kRowEnds, kRowBounds},
    {kCell, kCell, kCellBounds},
    {kSection, kSectionEnds, kTable},
    {kOption, kOption, kSelect},
    {kBlockStarts, kParagraph, kScopeBounds},
};

// How many of the open elements (innermost last) the start tag `name` ends.
size_t ImpliedEndCount(const std::vector<std::string>& open, std::string_view name) {
  for (const ImpliedEnd& rule : kImpliedEnds) {
    if (!IsOneOf(name, rule.starts)) continue;
    size_t count = 0;  // up to the outermost element ended, within the bounds
    for (size_t k = open.size(); k-- > 0;) {
      if (IsOneOf(open[k], rule.ends)) {
        count = open.size() - k;
      } else if (IsOneOf(open[k], rule.bounds)) {
        break;
      }
    }
    return count;
  }
  return 0;
}

// The end of the start tag at `begin` (the index of its ">"), with quotes
// counted only where an attribute value may begin; npos when the tag does not
// end. An end tag ends at its first ">" whatever it holds, as Tidy reads it.
size_t TagEnd(const std::string& html, size_t begin) {
  char quote = 0;
  bool after_equals = false;
  for (size_t i = begin + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '>') return i;
    if (after_equals && (c == '"' || c == '\'')) {
      quote = c;
      after_equals = false;
      continue;
    }
    if (c == '=') {
      after_equals = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      after_equals = false;
    }
  }
  return std::string::npos;
}

// Replaces with a space every character XML does not allow (C0 controls
// other than tab, line feed and carriage return; U+FFFE and U+FFFF), which
// Tidy writes for references such as "&#11;".
void ReplaceNonXmlCharacters(std::string& utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      utf8[i] = ' ';
    } else if (c == 0xEF && i + 2 < utf8.size() && utf8[i + 1] == '\xBF' &&
               (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      utf8.replace(i, 3, 1, ' ');
    }
  }
}

// Where the raw text of element `name` ends: the "<" of its end tag (any
// case), or the end of the input.
size_t RawTextEnd(const std::string& html, size_t from, std::string_view name) {
  for (size_t i = html.find("</", from); i != std::string::npos; i = html.find("</", i + 2)) {
    size_t k = 0;
    while (k < name.size() && i + 2 + k < html.size() && AsciiLower(html[i + 2 + k]) == name[k]) {
      ++k;
    }
    if (k == name.size() && (i + 2 + k >= html.size() || !IsTagNameChar(html[i + 2 + k]))) {
      return i;
    }
  }
  return html.size();
}

std::string TagName(const std::string& html, size_t begin) {
  std::string name;
  for (size_t i = begin; i < html.size() && IsTagNameChar(html[i]); ++i) {
    name += AsciiLower(html[i]);
  }
  return name;
}

// --- Tidy ---

struct TidyDocDeleter {
  void operator()(TidyDoc doc) const { tidyRelease(doc); }
};
using TidyDocument = std::unique_ptr<std::remove_pointer_t<TidyDoc>, TidyDocDeleter>;

// One Tidy run that can be abandoned midway. Tidy can loop without end on
// some malformed tables, inferring an element per turn without reading on:
// a tripwire on the messages (each inferred element reports one), or running
// out of memory, jumps back out of Tidy, and the blocks it allocated, all
// recorded here, are freed without it. Tidy is C: the jump skips no
// destructor.
class TidyRun {
 public:
  explicit TidyRun(size_t message_limit) : message_limit_(message_limit) {
    allocator_.vtbl = &kVtbl;
  }
  ~TidyRun() {
    while (blocks_.next != &blocks_) {
      Block* block = blocks_.next;
      Unlink(block);
      std::free(block);
    }
  }
  TidyRun(const TidyRun&) = delete;
  TidyRun& operator=(const TidyRun&) = delete;

  // Creates the document, with this run's allocator and message tripwire.
  TidyDoc Create() {
    TidyDoc doc = tidyCreateWithAllocator(&allocator_);
    if (!doc) return nullptr;
    tidySetAppData(doc, this);
    // Every message is swallowed: quiet mode alone still prints them.
    tidySetReportFilter(doc,
                        [](TidyDoc d, TidyReportLevel, uint line, uint column, ctmbstr) -> Bool {
                          static_cast<TidyRun*>(tidyGetAppData(d))->OnMessage(line, column);
                          return no;
                        });
    return doc;
  }

  // Parses `html` and saves the XHTML into `out`; false when Tidy fails or
  // the run is abandoned (the document must then not be released: the
  // blocks go with this object).
  bool ParseAndSave(TidyDoc doc, const char* html, TidyBuffer* out) {
    if (setjmp(jump_) != 0) {
      armed_ = false;
      abandoned_ = true;
      return false;
    }
    armed_ = true;
    const bool saved = tidyParseString(doc, html) >= 0 && tidySaveBuffer(doc, out) >= 0;
    armed_ = false;
    return saved;
  }

  bool abandoned() const { return abandoned_; }

 private:
  struct Block {
    Block* prev;
    Block* next;
  };
  static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);

  static TidyRun& Of(TidyAllocator* allocator) {
    return *reinterpret_cast<TidyRun*>(reinterpret_cast<char*>(allocator) -
                                       offsetof(TidyRun, allocator_));
  }

  // A run without end reports the same message at the same place over and
  // over; the total is bounded too.
  void OnMessage(uint line, uint column) {
    if (!armed_) return;
    if (line == line_ && column == column_) {
      if (++repeats_ > kTidyRepeatLimit) Abandon();
    } else {
      line_ = line;
      column_ = column;
      repeats_ = 0;
    }
    if (++messages_ > message_limit_) Abandon();
  }
  [[noreturn]] void Abandon() {
    if (armed_) longjmp(jump_, 1);
    std::abort();  // out of memory outside the run: the end Tidy itself makes
  }

  void Link(Block* block) {
    block->prev = &blocks_;
    block->next = blocks_.next;
    blocks_.next->prev = block;
    blocks_.next = block;
  }
  static void Unlink(Block* block) {
    block->prev->next = block->next;
    block->next->prev = block->prev;
  }

  static void* Alloc(TidyAllocator* allocator, size_t size) {
    TidyRun& run = Of(allocator);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!block) run.Abandon();
    run.Link(block);
    return block + 1;
  }
  static void* Realloc(TidyAllocator* allocator, void* data, size_t size) {
    if (!data) return Alloc(allocator, size);
    TidyRun& run = Of(allocator);
    Block* block = static_cast<Block*>(data) - 1;
    Unlink(block);
    auto* moved = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
    if (!moved) {
      run.Link(block);
      run.Abandon();
    }
    run.Link(moved);
    return moved + 1;
  }
  static void Free(TidyAllocator*, void* data) {
    if (!data) return;
    Block* block = static_cast<Block*>(data) - 1;
    Unlink(block);
    std::free(block);
  }
  static void Panic(TidyAllocator* allocator, ctmbstr) { Of(allocator).Abandon(); }
  static constexpr TidyAllocatorVtbl kVtbl = {Alloc, Realloc, Free, Panic};

  TidyAllocator allocator_;
  Block blocks_{&blocks_, &blocks_};
  const size_t message_limit_;
  size_t messages_ = 0;
  uint line_ = 0, column_ = 0;  // where the last message was reported
  size_t repeats_ = 0;          // the messages reported there since
  bool armed_ = false;
  bool abandoned_ = false;
  std::jmp_buf jump_;
};

struct TidyBufferHolder {
  TidyBuffer buffer;
  TidyBufferHolder() { tidyBufInit(&buffer); }
  ~TidyBufferHolder() { tidyBufFree(&buffer); }
  TidyBufferHolder(const TidyBufferHolder&) = delete;
  TidyBufferHolder& operator=(const TidyBufferHolder&) = delete;
};

// --- The structure repair ---

// Makes the event list fit SRML's content models (see RepairStructure).
class StructureRepair {
 public:
  explicit StructureRepair(std::vector<ElementEvent>& events) : events_(events) {}

  void Run() {
    Pair();
    struct Frame {
      uint32_t start;
      size_t levels;
    };
    std::vector<Frame> open;
    size_t depth = 0;  // the levels the open elements write
    for (uint32_t i = 0; i < events_.size(); ++i) {
      ElementEvent& event = events_[i];
      if (event.dropped) continue;
      if (!event.element) {
        if (!open.empty()) Place(i, open.back().start);
        continue;
      }
      if (event.start) {
        const uint32_t parent = open.empty() ? kNoParent : open.back().start;
        const Fit fit = FitOf(parent, event.element);
        const size_t levels =
            event.levels + (fit == Fit::Wrapped ? WrapperOf(events_[parent].element).size() : 0);
        // Room is kept for the elements the element's own content may be
        // wrapped in.
        const size_t wrapper = WrapperOf(event.element).size();
        if (fit == Fit::None || depth + levels + wrapper > kMaxSrmlNesting) {
          Drop(i);  // unwrapped: its content is tested against the same parent
          continue;
        }
        event.parent = parent;
        event.wrapped = fit == Fit::Wrapped;
        open.push_back({i, levels});
        depth += levels;
        continue;
      }
      if (open.empty()) continue;
      const Frame frame = open.back();
      open.pop_back();
      depth -= frame.levels;
      Finish(frame.start);
      if (open.empty()) break;  // the first recorded element is closed
    }
  }

 private:
  enum class Fit { Allowed, Wrapped, None };

  // Pairs every end with its start.
  void Pair() {
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < events_.size(); ++i) {
      ElementEvent& event = events_[i];
      if (!event.element) continue;
      if (event.start) {
        starts.push_back(i);
      } else if (!starts.empty()) {
        event.match = starts.back();
        events_[starts.back()].match = i;
        starts.pop_back();
      }
    }
  }

  bool Is(uint32_t index, std::u16string_view name) const {
    const srml::Element* element = events_[index].element;
    return element && element->name == name;
  }

  void Drop(uint32_t index) {
    events_[index].dropped = true;
    events_[events_[index].match].dropped = true;
  }

  // Drops the element and every element inside it (columns: no text).
  void DropAll(uint32_t start) {
    for (uint32_t k = start; k <= events_[start].match && k < events_.size(); ++k) {
      if (events_[k].element && events_[k].start) Drop(k);
    }
  }

  void Rename(uint32_t start, std::u16string_view name) {
    events_[start].element = events_[events_[start].match].element = Srml(name);
  }

  // How an element stands in `parent`: allowed, allowed inside the
  // parent's wrapper elements, or not at all.
  Fit FitOf(uint32_t parent, const srml::Element* child) const {
    if (parent == kNoParent) return Fit::Allowed;
    const srml::Element* outer = events_[parent].element;
    if (srml::IsAllowedChild(outer->name, child->name)) return Fit::Allowed;
    const auto chain = WrapperOf(outer);
    if (!chain.empty() && srml::IsAllowedChild(chain.back()->name, child->name)) {
      return Fit::Wrapped;
    }
    return Fit::None;
  }

  // The elements (their starts) and text markers directly inside `start`,
  // looking through dropped tags.
  std::vector<uint32_t> Content(uint32_t start) const {
    std::vector<uint32_t> items;
    const uint32_t end = events_[start].match;
    for (uint32_t k = start + 1; k < end;) {
      const ElementEvent& event = events_[k];
      if (!event.dropped && (!event.element || event.start)) {
        items.push_back(k);
        if (event.element && event.match > k) {
          k = event.match + 1;
          continue;
        }
      }
      ++k;
    }
    return items;
  }

  // Puts an element or text marker into `parent` anew: as it is, wrapped,
  // or (an element that fits neither way) unwrapped.
  void Place(uint32_t index, uint32_t parent) {
    ElementEvent& event = events_[index];
    event.parent = parent;
    event.wrapped = false;
    if (parent == kNoParent) return;
    if (!event.element) {
      const srml::Element* outer = events_[parent].element;
      if (event.blank && !TakesText(outer)) {
        event.dropped = true;  // white space between elements
        return;
      }
      event.wrapped = !TakesText(outer) && !WrapperOf(outer).empty();
      return;
    }
    const Fit fit = FitOf(parent, event.element);
    if (fit == Fit::Wrapped) event.wrapped = true;
    if (fit == Fit::None) Unwrap(index);
  }

  // Drops the tags of an element and places its content in its parent.
  void Unwrap(uint32_t start) {
    Drop(start);
    for (uint32_t item : Content(start)) Place(item, events_[start].parent);
  }

  // An element's content is complete: tables and maps are put in order,
  // and lists and tables left without an element inside are unwrapped.
  void Finish(uint32_t start) {
    const srml::Element* element = events_[start].element;
    if (!TakesText(element) && WrapperOf(element).empty()) {
      // Text cannot stand in it, nor be wrapped (column groups): it goes.
      const std::vector<uint32_t> items = Content(start);
      if (std::any_of(items.begin(), items.end(),
                      [&](uint32_t k) { return !events_[k].element; })) {
        Unwrap(start);
        return;
      }
    }
    const std::u16string_view name = element->name;
    if (name == u"table") RepairTable(start);
    if (name == u"map") RepairMap(start);
    if (events_[start].dropped || !srml::IsRemovedWhenEmpty(name)) return;
    const std::vector<uint32_t> items = Content(start);
    if (std::none_of(items.begin(), items.end(), [&](uint32_t k) { return events_[k].element; })) {
      Unwrap(start);
    }
  }

  // A table is a caption, columns, a head, a foot, then either bodies or
  // rows. Content wrapped in rows makes a table of rows, in which bodies,
  // and heads and feet out of place, are unwrapped; in a table of bodies
  // they become bodies. A late caption becomes a row; late columns go.
  void RepairTable(uint32_t table) {
    // An unwrapped part leaves its content (columns, a caption…) in the
    // table: the table is put in order again until nothing is unwrapped.
    for (bool unwrapped = true; unwrapped;) {
      unwrapped = false;
      const auto unwrap = [&](uint32_t k) {
        Unwrap(k);
        unwrapped = true;
      };
      std::vector<uint32_t> items = Content(table);
      for (size_t k = 1; k < items.size(); ++k) {
        if (Is(items[k], u"caption")) unwrap(items[k]);
      }
      if (unwrapped) items = Content(table);
      const bool rows = std::any_of(items.begin(), items.end(),
                                    [&](uint32_t k) { return Is(k, u"tr") || events_[k].wrapped; });
      if (!rows &&
          std::none_of(items.begin(), items.end(), [&](uint32_t k) { return Is(k, u"tbody"); })) {
        // No body: the last head or foot becomes one; with neither, no table.
        uint32_t last = kNoParent;
        for (uint32_t k : items) {
          if (Is(k, u"thead") || Is(k, u"tfoot")) last = k;
        }
        if (last == kNoParent) {
          Unwrap(table);
          return;
        }
        Rename(last, u"tbody");
      }
      enum Stage { kStart, kCaption, kColumns, kHead, kFoot, kBody };
      Stage stage = kStart;
      std::u16string_view columns;  // col or colgroup, whichever came first
      const auto misplaced = [&](uint32_t k) {
        if (rows) {
          unwrap(k);
        } else {
          Rename(k, u"tbody");
          stage = kBody;
        }
      };
      for (uint32_t k : items) {
        if (events_[k].dropped) continue;
        const srml::Element* element = events_[k].element;
        const std::u16string_view name = element ? element->name : std::u16string_view();
        if (!element || events_[k].wrapped || name == u"tr") {
          stage = kBody;
        } else if (name == u"caption") {
          stage = kCaption;
        } else if (name == u"col" || name == u"colgroup") {
          if (stage <= kColumns && (columns.empty() || columns == name)) {
            columns = name;
            stage = kColumns;
          } else {
            DropAll(k);
          }
        } else if (name == u"thead") {
          if (stage < kHead) {
            stage = kHead;
          } else {
            misplaced(k);
          }
        } else if (name == u"tfoot") {
          if (stage < kFoot) {
            stage = kFoot;
          } else {
            misplaced(k);
          }
        } else if (name == u"tbody") {
          if (rows) {
            unwrap(k);
          } else {
            stage = kBody;
          }
        }
      }
    }
  }

  // A map holds either blocks or areas: with any other content its areas go.
  void RepairMap(uint32_t map) {
    const std::vector<uint32_t> items = Content(map);
    const auto area = [&](uint32_t k) { return Is(k, u"area"); };
    if (std::all_of(items.begin(), items.end(), area)) return;
    for (uint32_t k : items) {
      if (area(k)) Drop(k);
    }
  }

  std::vector<ElementEvent>& events_;
};

}  // namespace

void CSanitizer::StripFrames(std::string& html) {
  // Whether a frame or frameset tag starts at `at` (either case).
  const auto frame_tag = [&html](size_t at) -> size_t {
    for (std::string_view prefix : {"<frame", "</frameset"}) {
      if (html.size() - at < prefix.size()) continue;
      size_t k = 0;
      while (k < prefix.size() && AsciiLower(html[at + k]) == prefix[k]) ++k;
      if (k == prefix.size()) return k;
    }
    return 0;
  };
  std::string out;
  size_t copied = 0;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const size_t prefix = frame_tag(at);
    if (prefix == 0) continue;
    const size_t end = html.find('>', at + prefix);
    if (end == std::string::npos) break;  // the rest is kept as it is
    if (out.empty()) out.reserve(html.size());
    out.append(html, copied, at - copied);
    copied = end + 1;
    at = end;
  }
  if (copied == 0) return;
  out.append(html, copied, std::string::npos);
  html.swap(out);
}

void CSanitizer::PrepareForTidy(std::string& html, size_t max_depth, bool flatten_lists) {
  std::string out;
  out.reserve(html.size());
  std::vector<std::string> open;                       // open elements, innermost last
  std::unordered_map<std::string, size_t> open_count;  // per name
  std::unordered_map<std::string, size_t> dropped;     // start tags dropped, per name
  size_t i = 0;
  while (i < html.size()) {
    const size_t lt = html.find('<', i);
    if (lt == std::string::npos || lt + 1 >= html.size()) break;
    out.append(html, i, lt - i);
    i = lt;
    const char next = html[lt + 1];
    size_t end;
    if (html.compare(lt, 4, "<!--") == 0) {
      end = html.find("-->", lt + 4);
      end = end == std::string::npos ? html.size() : end + 3;
      out.append(html, lt, end - lt);
      i = end;
      continue;
    }
    const bool closing = next == '/' && lt + 2 < html.size() && IsAsciiLetter(html[lt + 2]);
    if (!closing && !IsAsciiLetter(next)) {
      if (next == '!' || next == '?') {
        end = html.find('>', lt);
        end = end == std::string::npos ? html.size() : end + 1;
      } else {
        end = lt + 1;  // a "<" that starts no tag is text
      }
      out.append(html, lt, end - lt);
      i = end;
      continue;
    }
    end = closing ? html.find('>', lt) : TagEnd(html, lt);
    if (end == std::string::npos) break;
    std::string name = TagName(html, lt + (closing ? 2 : 1));
    i = end + 1;
    // The tag as it goes to Tidy: a definition list part may become a division.
    const size_t name_end = lt + (closing ? 2 : 1) + name.size();
    const bool renamed = flatten_lists && IsOneOf(name, kDefinitionParts);
    if (renamed) name = "div";
    const auto append_tag = [&] {
      if (!renamed) {
        out.append(html, lt, i - lt);
        return;
      }
      out += closing ? "</div" : "<div";
      out.append(html, name_end, i - name_end);
    };
    if (closing) {
      if (auto it = dropped.find(name); it != dropped.end() && it->second > 0) {
        --it->second;
        continue;
      }
      if (open_count[name] > 0) {
        while (!open.empty()) {
          const std::string top = std::move(open.back());
          open.pop_back();
          --open_count[top];
          if (top == name) break;
        }
      }
      append_tag();
      continue;
    }
    const bool self_closing = html[end - 1] == '/';
    if (self_closing || IsOneOf(name, kVoidElements)) {
      append_tag();
      continue;
    }
    if (IsOneOf(name, kRawTextElements)) {
      // Kept whatever the depth: its content is not markup and must not become text.
      const size_t text_end = RawTextEnd(html, i, name);
      out.append(html, lt, text_end - lt);
      i = text_end;
      open.push_back(name);
      ++open_count[name];
      continue;
    }
    for (size_t ended = ImpliedEndCount(open, name); ended > 0; --ended) {
      --open_count[open.back()];
      open.pop_back();
    }
    // A row or row group outside every table gets a table of its own: Tidy
    // would move what stands in it out of the body, where a definition list
    // makes it loop without end.
    const bool needs_table = IsOneOf(name, kRowParts) && open_count["table"] == 0;
    if (open.size() + needs_table >= max_depth) {
      ++dropped[name];
      continue;
    }
    if (needs_table) {
      out += "<table>";
      open.emplace_back("table");
      ++open_count["table"];
    }
    open.push_back(name);
    ++open_count[name];
    append_tag();
  }
  if (i < html.size()) out.append(html, i, std::string::npos);
  html.swap(out);
}

bool CSanitizer::DoTidy(const std::string& html, std::string& xhtml) {
  // Tidy recurses once per level of nesting: it runs on a thread with a stack
  // far deeper than the nesting left after PrepareForTidy needs.
  struct Job {
    const std::string& html;
    std::string& xhtml;
    bool done = false;
    std::exception_ptr error;
  } job{html, xhtml, false, nullptr};
  const auto run = [](void* arg) -> void* {
    Job& job = *static_cast<Job*>(arg);
    try {
      job.done = TidyOnThisThread(job.html, job.xhtml);
    } catch (...) {
      job.error = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kTidyStackSize) == 0 &&
                       pthread_create(&thread, &attributes, run, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return job.done;
}

bool CSanitizer::TidyOnThisThread(const std::string& html, std::string& xhtml) {
  TidyRun run(kTidyMessageLimit + 8 * html.size());
  TidyDocument doc(run.Create());
  if (!doc) return false;
  TidyDoc d = doc.get();
  const bool configured =
      tidySetCharEncoding(d, "utf8") >= 0 && tidyOptSetInt(d, TidyWrapLen, 0) &&
      tidyOptSetBool(d, TidyFixBackslash, no) && tidyOptSetBool(d, TidyFixUri, no) &&
      tidyOptSetBool(d, TidyForceOutput, yes) && tidyOptSetBool(d, TidyQuiet, yes) &&
      tidyOptSetBool(d, TidyMark, no) && tidyOptSetBool(d, TidyXhtmlOut, yes);
  if (!configured) return false;
  TidyBufferHolder out;
  if (!run.ParseAndSave(d, html.c_str(), &out.buffer)) {
    if (run.abandoned()) (void)doc.release();
    return false;
  }
  xhtml.assign(reinterpret_cast<const char*>(out.buffer.bp), out.buffer.size);
  return true;
}

void CSanitizer::RepairStructure(std::vector<ElementEvent>& events) {
  StructureRepair(events).Run();
}

result_e CSanitizer::Convert(std::string_view html, IResourceLoader& loader, std::string& srml) {
  srml.clear();
  messages_.clear();
  try {
    std::string input(html.substr(0, std::min(html.find('\0'), html.size())));
    StripFrames(input);
    PrepareForTidy(input, kMaxInputNesting);
    std::string xhtml;
    if (!DoTidy(input, xhtml)) {
      // Tidy can still loop without end on definition lists in tables it
      // has given up: once more with every definition list a division.
      PrepareForTidy(input, kMaxInputNesting, true);
      if (!DoTidy(input, xhtml)) return ResultTidyError;
    }
    while (!xhtml.empty() && xhtml.back() == '\0') xhtml.pop_back();
    ReplaceNonXmlCharacters(xhtml);

    CInfoCollectorCallback collector;
    {
      SAXParser parser(&collector);
      if (!parser.FeedUtf8(xhtml.data(), xhtml.size())) {
        return parser.Tokenizer().EncodingFailed() ? ResultConvertError : ResultScanError;
      }
    }
    std::vector<ElementEvent>& events = collector.events();
    if (!events.empty()) RepairStructure(events);

    XMLParserCallback writer(events, loader);
    {
      SAXParser parser(&writer);
      if (!parser.FeedUtf8(xhtml.data(), xhtml.size())) return ResultScanError;
    }
    if (writer.output().empty()) return ResultNoOutput;

    std::string text = Utf16ToUtf8(SrmlPrologueLf());
    if (!writer.root_written()) text += "<sr-note>\n";
    AppendUtf16ToUtf8(writer.output(), text);
    if (!writer.root_written()) text += "</sr-note>";

    const SrmlValidity validity = ValidateSrml(text, &messages_);
    srml = std::move(text);
    srml.push_back('\0');
    switch (validity) {
      case SrmlValidity::Valid:
        return ResultOk;
      case SrmlValidity::Invalid:
        return ResultInvalid;
      case SrmlValidity::ReadError:
        return ResultScanError;
      case SrmlValidity::ReaderError:
        break;
    }
    return ResultConvertError;
  } catch (...) {
    srml.clear();
    return ResultException;
  }
}

}  // namespace scrivora::sanitization
