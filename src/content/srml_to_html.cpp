#include "content/srml_to_html.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "content/markup_escape.h"
#include "content/srml_document.h"
#include "content/srml_tables.h"
#include "content/url_check.h"
#include "content/xml_chars.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

constexpr std::u16string_view kDocumentHead =
    u"<html>\n<HEAD>\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    u"<META name=\"GENERATOR\" content=\"Scrivora 3.5\">\n</HEAD>\n";

using Attributes = std::span<const std::u16string>;

// Appends a number in decimal.
void AppendDecimal(std::u16string& out, int64_t value) {
  char16_t digits[24];
  size_t n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) out += u'-';
  while (n) out += digits[--n];
}

std::u16string Decimal(int64_t value) {
  std::u16string text;
  AppendDecimal(text, value);
  return text;
}

// The SRML element of a name, through an open-addressed table built once
// (this runs for every element of every note shown, so the hash is a cheap
// one over the length and the first, second and last units).
const srml::Element* FindElementFast(std::u16string_view name) {
  constexpr size_t kSlots = 256;  // a power of two, four times the elements
  const auto hash = [](std::u16string_view n) -> size_t {
    if (n.empty()) return 0;
    return (n.size() * 131 + n[0] * 31 + n[n.size() > 1 ? 1 : 0] * 7 + n.back()) & (kSlots - 1);
  };
  static const auto* const table = [&hash] {
    auto* slots = new std::array<const srml::Element*, kSlots>();
    for (const srml::Element& element : srml::Elements()) {
      size_t i = hash(element.name);
      while ((*slots)[i]) i = (i + 1) & (kSlots - 1);
      (*slots)[i] = &element;
    }
    return slots;
  }();
  for (size_t i = hash(name);; i = (i + 1) & (kSlots - 1)) {
    const srml::Element* element = (*table)[i];
    if (!element || element->name == name) return element;
  }
}

// A width as "%d" reads it; "100%" is −1 and anything unreadable 0.
int32_t ParseWidth(std::u16string_view text) {
  if (text == u"100%") return -1;
  size_t i = 0;
  while (i < text.size() && xml::IsWideSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - u'0'), INT32_MAX);
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool IsHexHash(std::u16string_view hash) {
  return !hash.empty() && std::all_of(hash.begin(), hash.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

// Whether an image address from the callback may be shown: one of the web
// schemes, a local file or a resource of the database.
bool IsImageAddress(std::u16string_view source) {
  std::u16string url;
  if (!CanonicalizeUrl(source, url)) return false;
  const std::u16string scheme = UrlScheme(url);
  return IsAllowedUrlScheme(u"src", scheme) || scheme == u"file" ||
         scheme == UrlScheme(kTodoImagePrefix);
}

// The SAX sink of one conversion: writes HTML as the events arrive.
class ParserCallback final : public SAXParserCallback {
 public:
  // Writes into `out` (cleared first), which the converter keeps between
  // conversions so its memory is reused.
  ParserCallback(ISRMLtoHTMLCallback& callback, uint32_t options, std::u16string& out)
      : callback_(callback), options_(options), out_(out) {
    out_.clear();
  }

  bool OnStartElement(std::u16string_view name, Attributes attributes) override {
    if (skip_depth_ >= 0) {
      ++skip_depth_;
      return true;
    }
    CloseTag();
    const srml::Element* element = FindElementFast(name);
    if (!element) {
      if (srml::IsDiscardedElement(name)) skip_depth_ = 0;  // neither tags nor content shown
      return true;
    }
    // SRML's own elements, told apart by their records.
    static const srml::Element* const note = FindElementFast(u"sr-note");
    static const srml::Element* const media = FindElementFast(u"sr-media");
    static const srml::Element* const todo = FindElementFast(u"sr-todo");
    static const srml::Element* const crypt = FindElementFast(u"sr-crypt");
    static const srml::Element* const table = FindElementFast(u"table");
    if (element == note) {
      StartNote(attributes);
    } else if (element == media) {
      WriteMedia(attributes);
    } else if (element == todo) {
      WriteTodo(attributes);
    } else if (element == crypt) {
      StartCrypt(attributes);
    } else {
      open_.push_back(element);
      if (element == table) ++table_depth_;
      out_ += u'<';
      out_ += name;
      WriteAttributes(*element, attributes);
      tag_open_ = true;
    }
    return true;
  }

  bool OnEndElement(std::u16string_view name, bool empty_element) override {
    if (skip_depth_ >= 0) {
      --skip_depth_;
      return true;
    }
    // An encrypted block ends with its element, text or not, so the text
    // after an empty one is never taken for cipher text.
    if (name == u"sr-crypt") FinishCrypt();
    if (empty_element) {
      // The start tag was the last thing written, so it is still open.
      if (!open_.empty() && open_.back()->name == name) open_.pop_back();
      if (tag_open_) out_ += name == u"br" || name == u"hr" ? u">" : u"/>";
      tag_open_ = false;
      if (name == u"table") --table_depth_;
      return true;
    }
    // Whatever this end tag is, a start tag written before it ends here, so
    // the text after it is never read as more of that tag.
    CloseTag();
    if (name == u"sr-note") {
      if (!(options_ & SRMLToHtmlFragment)) out_ += u"</body>\n</html>\n";
      return true;
    }
    // Only the end of the innermost element written is written; any other
    // end tag (a foreign name, a misnested one) is left out.
    if (open_.empty() || open_.back()->name != name) return true;
    open_.pop_back();
    if (name == u"table") --table_depth_;
    out_ += u"</";
    out_ += name;
    out_ += u'>';
    return true;
  }

  bool OnText(std::u16string_view text) override { return WriteText(text); }
  // CDATA is shown as text: its content never becomes markup.
  bool OnCData(std::u16string_view text) override { return WriteText(text); }

  // The tokenizer delivers the name (or the digits) and ";" as text next, so
  // the reference reaches the page as it was written.
  bool OnUnknownEntity(std::u16string_view) override { return WriteText(u"&", false); }
  bool OnBadCharRef(std::u16string_view) override { return WriteText(u"&#", false); }

  bool OnComment(std::u16string_view) override {
    if (skip_depth_ < 0) CloseTag();
    return true;
  }
  bool OnPITarget(std::u16string_view) override { return OnComment({}); }
  bool OnPIData(std::u16string_view) override { return OnComment({}); }

  // The end of the input: a block left open still reaches the callback.
  void Finish() { FinishCrypt(); }

  const std::u16string& output() const { return out_; }
  bool ink_seen() const { return ink_seen_; }

 private:
  void CloseTag() {
    if (!tag_open_) return;
    out_ += u'>';
    tag_open_ = false;
  }

  bool WriteText(std::u16string_view text, bool escape = true) {
    if (skip_depth_ >= 0) return true;
    CloseTag();
    if (in_crypt_) {
      crypt_text_ += text;  // handed to the callback, never written
    } else if (escape) {
      AppendEscaped(out_, text);
    } else {
      out_ += text;
    }
    return true;
  }

  // The attributes SRML declares for the element, addresses only with the
  // schemes the sanitiser keeps; everything else is left out.
  void WriteAttributes(const srml::Element& element, Attributes attributes,
                       bool skip_media_own = false) {
    for (size_t i = 0; i + 1 < attributes.size() && !attributes[i].empty(); i += 2) {
      const std::u16string& name = attributes[i];
      const std::u16string& value = attributes[i + 1];
      if (skip_media_own && (name == u"hash" || name == u"width")) continue;
      if (!srml::FindAttribute(element, name)) continue;
      if (name == u"usemap" && !IsValidPresentationValue(name, value)) continue;
      if (IsUrlAttribute(name)) {
        std::u16string url;
        if (SanitizeUrl(name, {}, value, url)) AppendAttribute(out_, name, url);
        continue;
      }
      AppendAttribute(out_, name, value);
    }
  }

  void StartNote(Attributes attributes) {
    if (options_ & SRMLToHtmlFragment) return;
    out_ += kDocumentHead;
    out_ += u"<body";
    WriteAttributes(*srml::FindElement(u"sr-note"), attributes);
    tag_open_ = true;
  }

  void WriteMedia(Attributes attributes) {
    std::u16string& html = scratch_;
    html.clear();
    callback_.OnMedia(attributes, html);
    if (!html.empty()) {
      out_ += html;
      return;
    }
    const std::u16string_view type = AttributeValue(attributes, u"type");
    const std::u16string_view hash = AttributeValue(attributes, u"hash");
    if (type.starts_with(kInkMimeType)) ink_seen_ = true;
    // A resource is named by the hexadecimal digits of its hash; anything
    // else would reach the page as an address.
    if (!IsHexHash(hash)) return;
    if (type.starts_with(u"audio/")) {
      callback_.OnAudio(hash, html);
      out_ += html;
      return;
    }
    if (type == u"application/pdf") {
      callback_.OnPdf(hash, html);
      out_ += html;
      return;
    }
    int32_t width = ParseWidth(AttributeValue(attributes, u"width"));
    const bool has_align = FindAttributeValue(attributes, u"align") != nullptr;
    std::u16string& source = scratch_;
    source.assign(hash);
    callback_.OnImage(source, width);
    if (source != hash && !IsImageAddress(source)) return;
    out_ += u"<img";
    AppendAttribute(out_, u"src", source);
    if (width == -1 && !has_align && table_depth_ == 0) {
      out_ += u" width=\"100%\"";
    } else if (width != 0 && width != -1) {
      AppendAttribute(out_, u"width", Decimal(width));
    }
    WriteAttributes(*FindElementFast(u"sr-media"), attributes, true);
    out_ += u"/>";
  }

  void WriteTodo(Attributes attributes) {
    const bool checked = AttributeValue(attributes, u"checked") == u"true";
    std::u16string& html = scratch_;
    html.assign(u"<img src=\"");
    html += kTodoImagePrefix;
    html += checked ? u'1' : u'0';
    html += u':';
    AppendDecimal(html, todo_number_);
    html += u"\" align=\"absmiddle\">";
    callback_.OnTodo(checked, todo_number_, html);
    out_ += html;
    ++todo_number_;
  }

  void StartCrypt(Attributes attributes) {
    FinishCrypt();
    crypt_block_ = crypt_number_++;
    out_ += u"<img src=\"";
    out_ += kCryptImagePrefix;
    AppendDecimal(out_, crypt_block_);
    out_ += u'"';
    tag_open_ = true;
    open_.push_back(FindElementFast(u"sr-crypt"));
    in_crypt_ = true;
    crypt_text_.clear();
    hint_ = AttributeValue(attributes, u"hint");
    cipher_ = AttributeValue(attributes, u"cipher");
    length_ = AttributeValue(attributes, u"length");
  }

  void FinishCrypt() {
    if (!in_crypt_) return;
    in_crypt_ = false;
    callback_.OnCrypt(crypt_text_, crypt_block_, hint_, cipher_, length_);
    crypt_text_.clear();
  }

  ISRMLtoHTMLCallback& callback_;
  const uint32_t options_;
  std::u16string& out_;
  std::vector<const srml::Element*> open_;
  bool tag_open_ = false;
  int32_t table_depth_ = 0;
  int32_t todo_number_ = 1;
  int32_t crypt_number_ = 1;
  int32_t crypt_block_ = 0;
  bool in_crypt_ = false;
  std::u16string crypt_text_;
  std::u16string hint_, cipher_, length_;
  std::u16string scratch_;  // HTML made for the callback, reused
  bool ink_seen_ = false;
  // Depth inside an element whose content is not shown; −1 when showing.
  int64_t skip_depth_ = -1;
};

}  // namespace

bool CSRMLtoHTMLConverter::Convert(ISRMLtoHTMLCallback& callback, std::string_view srml,
                                   std::string& html, uint32_t options) {
  html.clear();
  buffer_.reserve(srml.size() + srml.size() / 8 + 256);
  ParserCallback sink(callback, options, buffer_);
  SAXParser parser(&sink);
  const bool scanned = parser.FeedUtf8(srml.data(), srml.size());
  ink_seen_ = sink.ink_seen();
  // A note that cannot be read hands no block to the callback.
  if (!scanned) return false;
  sink.Finish();
  // Room for the converter's worst case (three bytes a unit), so a string
  // that is used again keeps its memory.
  html.reserve(sink.output().size() * 3 + 1);
  AppendUtf16ToUtf8(sink.output(), html);
  html.push_back('\0');
  return true;
}

}  // namespace scrivora
