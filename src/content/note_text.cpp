/*
 * Turns markup, recognition XML and PDF data into plain text. StripMarkup walks the markup once:
 * it decodes character references, drops inline tags and turns other tags into line breaks or an
 * index separator. TitleCandidate, CollapseWhiteSpace and IndexText then reshape such text;
 * IndexText widens each separator into a larger gap. AppendRecognitionWords runs recognition XML
 * through a SAX callback that gathers its words, and AppendPdfText appends the page text of a PDF
 * within the given limits.
 */
#include "content/note_text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "content/html_entities.h"
#include "content/sax_parser.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

constexpr bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

constexpr char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
}

// Whether `name` (lower case) is written at `at`, in any case, and is not
// the start of a longer name.
bool NameAt(std::u16string_view s, size_t at, std::u16string_view name) {
  if (s.size() - at < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (AsciiLower(s[at + i]) != name[i]) return false;
  }
  const size_t after = at + name.size();
  return after == s.size() || !IsAsciiAlnum(s[after]);
}

// The position after the tag that starts at `lt`: a comment ends with
// "-->", any other tag with '>'; an unterminated one runs to the end.
size_t SkipTag(std::u16string_view s, size_t lt) {
  if (s.substr(lt + 1, 3) == u"!--") {
    const size_t end = s.find(u"-->", lt + 4);
    return end == s.npos ? s.size() : end + 3;
  }
  const size_t end = s.find(u'>', lt + 1);
  return end == s.npos ? s.size() : end + 1;
}

// Inline formatting: these tags never separate words.
constexpr std::array<std::u16string_view, 13> kInlineTags = {
    u"font", u"strong", u"em",  u"strike", u"s", u"tt",  u"i",
    u"b",    u"u",      u"sub", u"sup",    u"a", u"span"};

// StripMarkup writes this separator for tags that are neither inline nor br when not in line mode.
// IndexText recognises the \x01 unit and widens the gap there.
constexpr std::u16string_view kIndexSeparator = u" \x01 ";

int DigitValue(char16_t c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (!hex) return -1;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Decodes the reference at `amp` when there is one; returns where to go on.
size_t Reference(std::u16string_view s, size_t amp, std::u16string& out) {
  const size_t n = s.size();
  if (amp + 1 < n && s[amp + 1] == u'#') {
    size_t j = amp + 2;
    const bool hex = j < n && s[j] == u'x';
    if (hex) ++j;
    const size_t first = j;
    uint32_t value = 0;  // only the low 16 bits are kept
    // Reads decimal digits, or hexadecimal digits after a lower-case 'x'. Both "&#65;" and
    // "&#x41;" give 'A'. A zero value is consumed but writes nothing.
    for (int d; j < n && (d = DigitValue(s[j], hex)) >= 0; ++j) {
      value = (value * (hex ? 16 : 10) + static_cast<uint32_t>(d)) & 0xFFFF;
    }
    if (j > first && j < n && s[j] == u';') {
      if (value != 0) out += static_cast<char16_t>(value);
      return j + 1;
    }
  } else {
    constexpr size_t kLongest = 8;  // the longest entity name
    size_t j = amp + 1;
    while (j < n && j - amp <= kLongest && IsAsciiAlnum(s[j])) ++j;
    // A name is made only of ASCII letters and digits, at most kLongest of them. A longer run
    // cannot reach its ';' and falls through to the literal '&'.
    if (j > amp + 1 && j < n && s[j] == u';') {
      const std::u16string_view name = s.substr(amp + 1, j - amp - 1);
      if (name == u"nbsp") {
        out += u' ';
        return j + 1;
      }
      if (const auto code = LookupHtmlEntity(name)) {
        out += *code;
        return j + 1;
      }
    }
  }
  // There is no complete reference here: no digits, no ';', or an unknown name. The '&' is kept as
  // text and scanning resumes right after it, so "&foo" stays as written.
  out += u'&';
  return amp + 1;
}

// Handles the tag at `lt`; returns where to go on.
size_t Tag(std::u16string_view s, size_t lt, TextMode mode, std::u16string& out, size_t start) {
  const size_t name = lt + 1;
  // Any text gathered before a body tag is discarded by cutting the output back to the length it
  // had when StripMarkup began.
  if (NameAt(s, name, u"body")) {
    out.resize(start);
    return SkipTag(s, lt);
  }
  // The content of sr-crypt is skipped through the end of the next tag after it, so its text never
  // reaches the output.
  if (NameAt(s, name, u"sr-crypt")) {
    const size_t next = s.find(u'<', name);
    return next == s.npos ? s.size() : SkipTag(s, next);
  }
  const size_t after_slash = name < s.size() && s[name] == u'/' ? name + 1 : name;
  for (std::u16string_view tag : kInlineTags) {
    if (NameAt(s, after_slash, tag)) return SkipTag(s, lt);
  }
  if (NameAt(s, after_slash, u"br")) {
    out += mode == TextMode::Line ? u"\r\n" : u" ";
  } else {
    out += mode == TextMode::Line ? std::u16string_view(u"\r\n") : kIndexSeparator;
  }
  return SkipTag(s, lt);
}

constexpr bool IsLineWhiteSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The Unicode space separators, line separator and paragraph separator: a
// title may neither start nor end with one.
constexpr bool IsSpaceSeparator(char16_t c) {
  return c == u' ' || c == u'\u00A0' || c == u'\u1680' || (c >= u'\u2000' && c <= u'\u200A') ||
         c == u'\u2028' || c == u'\u2029' || c == u'\u202F' || c == u'\u205F' || c == u'\u3000';
}

std::u16string_view TrimLineWhiteSpace(std::u16string_view s) {
  const auto trimmed = [](char16_t c) { return IsLineWhiteSpace(c) || IsSpaceSeparator(c); };
  while (!s.empty() && trimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && trimmed(s.back())) s.remove_suffix(1);
  return s;
}

// Collects the text of `t` elements inside `item` elements.
class RecognitionWords final : public SAXParserCallback {
 public:
  explicit RecognitionWords(std::u16string& out) : out_(out) {}

  // `items_` counts the open item elements, so a t counts only inside one. The text from a t start
  // up to the next t end forms one word, and a non-empty word is appended after a space.
  bool OnStartElement(std::u16string_view name, std::span<const std::u16string>) override {
    if (name == u"item") {
      ++items_;
    } else if (name == u"t" && items_ > 0 && !in_word_) {
      in_word_ = true;
      word_.clear();
    }
    return true;
  }
  bool OnEndElement(std::u16string_view name, bool) override {
    if (name == u"item") {
      if (items_ > 0) --items_;
    } else if (name == u"t" && in_word_) {
      in_word_ = false;
      if (!word_.empty()) {
        out_ += u' ';
        out_ += word_;
      }
    }
    return true;
  }
  bool OnText(std::u16string_view text) override {
    if (in_word_) word_ += text;
    return true;
  }
  bool OnCData(std::u16string_view text) override { return OnText(text); }

 private:
  std::u16string& out_;
  std::u16string word_;
  int items_ = 0;
  bool in_word_ = false;
};

// The PDF reader reports its complaints through one process-wide function;
// the default prints them. Installed once, it drops them.
void SilencePdfReader() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

void StripMarkup(std::u16string_view s, TextMode mode, std::u16string& out) {
  const size_t start = out.size();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = s[i];
    // Line breaks in the source become spaces; line breaks in the output come only from tags.
    if (c == u'\n' || c == u'\r') {
      out += u' ';
      ++i;
    } else if (c == u'&') {
      i = Reference(s, i, out);
    } else if (c == u'<') {
      i = Tag(s, i, mode, out, start);
    } else {
      size_t j = i + 1;
      while (j < n && s[j] != u'\n' && s[j] != u'\r' && s[j] != u'&' && s[j] != u'<') ++j;
      out.append(s.substr(i, j - i));
      i = j;
    }
  }
}

std::u16string TitleCandidate(std::u16string_view s) {
  // Control characters, the space and the Unicode space separators are skipped between words. Only
  // space, tab, CR, LF and no-break space end a word, so any other separator inside a word stays
  // in it until trimming.
  const auto skipped = [](char16_t c) { return c <= u' ' || IsSpaceSeparator(c); };
  const auto ends_word = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00A0';
  };
  std::u16string title;
  bool have_word = false;
  size_t i = 0;
  while (i < s.size()) {
    for (; i < s.size() && skipped(s[i]); ++i) {
      // A line break after the first word ends the title at the end of the first line. For
      // example, "  Hello\tworld\r\nmore" gives "Hello world".
      if ((s[i] == u'\r' || s[i] == u'\n') && have_word)
        return std::u16string(TrimLineWhiteSpace(title));
    }
    if (i == s.size()) break;
    if (have_word) title += u' ';
    for (; i < s.size() && !ends_word(s[i]); ++i) {
      title += s[i];
      // Once the title grows past kTitleCandidateLimit units it is returned at once, trimmed. A
      // long first line therefore yields at most limit + 1 units.
      if (title.size() > kTitleCandidateLimit) return std::u16string(TrimLineWhiteSpace(title));
    }
    have_word = true;
  }
  return std::u16string(TrimLineWhiteSpace(title));
}

std::u16string CollapseWhiteSpace(std::u16string_view s) {
  s = TrimLineWhiteSpace(s);
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsLineWhiteSpace(s[i])) {
      out += s[i];
    } else if (!IsLineWhiteSpace(s[i - 1])) {  // s[0] is never white space
      out += u' ';
    }
  }
  return out;
}

std::u16string IndexText(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  bool any = false;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsLineWhiteSpace(s[i])) ++i;
    if (i == s.size()) break;
    size_t j = i;
    while (j < s.size() && !IsLineWhiteSpace(s[j])) ++j;
    // Each run of white space between words becomes one space. A leading run also becomes one
    // space, because i > 0 before the first word.
    if (any || i > 0) out += u' ';
    std::u16string_view word = s.substr(i, j - i);
    // The separator " \x01 " arrives as a word of its own. It adds a second space and nothing
    // else, so "a \x01 b" gives "a   b" with three spaces.
    if (word.front() == u'\x01') {
      out += u' ';
      word.remove_prefix(1);
    }
    out.append(word);
    any = true;
    i = j;
  }
  // Empty or all-white-space input gives an empty string, even when it has a leading run.
  // Otherwise a trailing run is kept as one space.
  if (!any) return {};
  if (IsLineWhiteSpace(s.back())) out += u' ';
  return out;
}

void AppendRecognitionWords(std::string_view recognition_xml, std::u16string& out) {
  RecognitionWords words(out);
  SAXParser parser(&words);
  parser.FeedUtf8(recognition_xml.data(), recognition_xml.size());
}

bool AppendPdfText(std::span<const uint8_t> pdf, std::u16string& out, const PdfTextLimits& limits) {
  // Empty input, and input over the byte limit, is refused. The same bound keeps the size within
  // the int that the loader takes.
  if (pdf.empty() || pdf.size() > std::min(limits.bytes, static_cast<size_t>(INT32_MAX))) {
    return false;
  }
  SilencePdfReader();
  // The document reads the caller's bytes in place; they outlive it here.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
  // If the document did not load or is locked, the result is false and `out` is left as it was.
  if (!document || document->is_locked()) return false;
  std::u16string text;
  const int pages = std::min(document->pages(), limits.pages);
  // Pages are read in order up to the page limit, and no new page starts once the text reaches the
  // character limit. A page that cannot be created is skipped.
  for (int i = 0; i < pages && text.size() < limits.characters; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    for (char16_t c : Utf8ToUtf16(std::string_view(utf8.data(), utf8.size()))) {
      text += c == u'\f' ? u' ' : c;  // every page's text ends with a form feed
    }
    text += u"\r\n";
  }
  // The last page can push the text past the limit, so it is cut to exactly limits.characters
  // units before it is appended.
  if (text.size() > limits.characters) text.resize(limits.characters);
  out += text;
  return true;
}

}  // namespace scrivora
