/*
 * Builds the fixed text of new SRML notes, scans note markup into a bitmask summary of what it
 * holds, and merges several notes into one document. The scanner is a tokenizer callback with a
 * stack of open element names, so it knows when text or a type attribute sits directly in
 * sr-media. ScanNoteSummary feeds a whole note through it and returns the flags. Merging builds a
 * fresh sr-note tree where each note adds a header table and then its parsed root's children. The
 * tree is written after the CRLF prologue.
 */
#include "content/srml_document.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <system_error>

#include "content/xml_document.h"
#include "runtime/text.h"

namespace scrivora {
namespace {

constexpr std::u16string_view kXmlDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::u16string_view kNote = u"sr-note";
constexpr std::u16string_view kMedia = u"sr-media";

// The prefix table of the content scan; the first matching row wins.
struct MediaTypeRow {
  std::u16string_view prefix;
  uint32_t flags;
};
// A type matching no row counts as an other attachment; image, audio and ink rows carry no
// kSummaryAttachment bit.
constexpr MediaTypeRow kMediaTypes[] = {
    {u"image/", kSummaryImage},
    {u"audio/", kSummaryAudio},
    {u"text/", kSummaryTextFile | kSummaryAttachment},
    {u"application/pdf", kSummaryPdf | kSummaryAttachment},
    {u"application/msword", kSummaryDocument | kSummaryAttachment},
    {u"application/vnd.ms-word", kSummaryDocument | kSummaryAttachment},
    {u"application/vnd.ms-excel", kSummarySpreadsheet | kSummaryAttachment},
    {u"application/vnd.ms-powerpoint", kSummaryPresentation | kSummaryAttachment},
    {u"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     kSummaryDocument | kSummaryAttachment},
    {u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     kSummarySpreadsheet | kSummaryAttachment},
    {u"application/vnd.openxmlformats-officedocument.spreadsheetml.template",
     kSummarySpreadsheet | kSummaryAttachment},
    {u"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     kSummaryPresentation | kSummaryAttachment},
    {u"application/vnd.openxmlformats-officedocument.presentationml.slideshow",
     kSummaryPresentation | kSummaryAttachment},
    {u"application/vnd.openxmlformats-officedocument.presentationml.template",
     kSummaryPresentation | kSummaryAttachment},
    {kInkMimeType, kSummaryInk},
};

std::u16string Prologue(std::u16string_view line_end) {
  std::u16string text(kXmlDeclaration);
  text += line_end;
  text += SrmlDoctype();
  text += line_end;
  return text;
}

bool IsBlank(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

CXMLElement* AppendElement(CXMLElement& parent, std::u16string_view name) {
  return parent.AppendNew<CXMLElement>(std::u16string(name));
}

void AppendText(CXMLElement& parent, std::u16string_view text) {
  parent.AppendNew<CXMLContent>(std::u16string(text));
}

// `<name>text</name>`.
CXMLElement* AppendTextElement(CXMLElement& parent, std::u16string_view name,
                               std::u16string_view text) {
  CXMLElement* element = AppendElement(parent, name);
  AppendText(*element, text);
  return element;
}

}  // namespace

// --- Prologues ---

std::u16string SrmlDoctype() {
  std::u16string text = u"<!DOCTYPE sr-note SYSTEM \"";
  text += kSrmlDtdUrl;
  text += u"\">";
  return text;
}

std::u16string SrmlPrologueCrLf() {
  // The extra CRLF leaves a blank line after the doctype, which the LF form lacks.
  return Prologue(u"\r\n") + u"\r\n";
}

std::u16string SrmlPrologueLf() {
  return Prologue(u"\n");
}

std::u16string EmptyNoteContent() {
  return SrmlPrologueCrLf() + u"<sr-note bgcolor=\"#FFFFFF\"></sr-note>\r\n";
}

std::u16string NewInkNoteContent(std::u16string_view hash) {
  std::u16string text = SrmlPrologueLf();
  text += u"<sr-note><sr-media type=\"";
  text += kInkMimeType;
  text += u"\" hash=\"";
  // Escaped so a quote in the hash cannot end the attribute value early.
  xml::AppendEscaped(text, hash);
  text += u"\"/></sr-note>";
  return text;
}

// --- Content summary ---

uint32_t MediaTypeSummary(std::u16string_view type) {
  // "image/png" gives kSummaryImage alone, "application/pdf" gives kSummaryPdf |
  // kSummaryAttachment, and "application/zip" gives kSummaryOtherAttachment | kSummaryAttachment.
  const auto row = std::ranges::find_if(
      kMediaTypes, [&](const MediaTypeRow& r) { return type.starts_with(r.prefix); });
  return row != std::end(kMediaTypes) ? row->flags : kSummaryOtherAttachment | kSummaryAttachment;
}

bool CSRMLScanner::InMedia() const {
  // Only the innermost open element counts, so text in an element nested inside sr-media is
  // scanned as note text.
  return !open_.empty() && open_.back() == kMedia;
}

bool CSRMLScanner::OnStartTag(CXMLTokenizer& tokenizer) {
  const std::u16string_view name = tokenizer.Token();
  // Pushed before the tag's attributes arrive, so in OnAttrValue the back of open_ is the element
  // owning them.
  open_.emplace_back(name);
  if (name == u"sr-todo") flags_ |= kSummaryTodo;
  if (name == u"sr-crypt") flags_ |= kSummaryCrypt;
  return true;
}

bool CSRMLScanner::OnEndTag(CXMLTokenizer& tokenizer) {
  // A mismatched or unopened end tag returns false; the flags gathered so far stay in the result.
  if (open_.empty() || open_.back() != tokenizer.Token()) return false;
  open_.pop_back();
  return true;
}

bool CSRMLScanner::OnAttrName(CXMLTokenizer& tokenizer) {
  attribute_.assign(tokenizer.Token());
  return true;
}

bool CSRMLScanner::OnAttrValue(CXMLTokenizer& tokenizer) {
  if (InMedia() && attribute_ == u"type") {
    const uint32_t added = MediaTypeSummary(tokenizer.Token());
    // A second attachment, of whichever type, marks the note as holding several.
    if ((added & kSummaryAttachment) && (flags_ & kSummaryAttachment)) {
      flags_ |= kSummaryAttachments;
    }
    flags_ |= added;
  }
  // Cleared so a later value is never matched against a stale name.
  attribute_.clear();
  return true;
}

bool CSRMLScanner::OnText(CXMLTokenizer& tokenizer) {
  // Once text is found the flag cannot change, so later text is skipped; blank-only text such as
  // indentation does not count.
  if ((flags_ & kSummaryText) || InMedia()) return true;
  const std::u16string_view text = tokenizer.Token();
  if (!std::ranges::all_of(text, IsBlank)) flags_ |= kSummaryText;
  return true;
}

uint32_t ScanNoteSummary(std::u16string_view text) {
  if (text.empty()) return 0;
  CSRMLScanner scanner;
  CXMLTokenizer tokenizer(&scanner);
  // Feed's result is ignored, so a stopped scan still returns what it found.
  tokenizer.Feed(text);
  return scanner.flags();
}

uint32_t ScanNoteSummary(std::string_view utf8) {
  // Text that does not decode ends where the decoding stopped, as the
  // tokenizer would have stopped there.
  return ScanNoteSummary(std::u16string_view(Utf8ToUtf16(utf8)));
}

// --- Note header block and merged content ---

std::u16string MapLink(double latitude, double longitude) {
  // Six decimals with a point whatever the process locale says.
  const auto fixed = [](double value) {
    // Large enough for any finite double in fixed form with six decimals; if conversion still
    // fails, the number becomes empty.
    char digits[400];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    return std::string(digits, end.ec == std::errc() ? end.ptr : digits);
  };
  // For 48.8566 and 2.3522, the query is "/maps?z=6&q=48.856600,2.352200".
  const std::string query = "/maps?z=6&q=" + fixed(latitude) + "," + fixed(longitude);
  return std::u16string(kMapServiceUrl) + AsciiToUtf16(query);
}

void AppendNoteHeader(CXMLElement& parent, const NoteHeaderInfo& note) {
  CXMLElement* table = AppendElement(parent, u"table");
  table->SetAttribute(u"width", u"100%");
  table->SetAttribute(u"bgcolor", u"#D4DDE5");
  table->SetAttribute(u"border", u"0");
  CXMLElement& cell = *AppendElement(*AppendElement(*table, u"tr"), u"td");

  if (note.flags & kNoteFlagUserTitle) AppendTextElement(cell, u"h1", note.title);
  if (!note.source_url.empty()) {
    AppendTextElement(cell, u"b", u"SourceURL:");
    AppendText(cell, u" ");
    AppendTextElement(cell, u"a", note.source_url)->SetAttribute(u"href", note.source_url);
    AppendElement(cell, u"br");
  }
  if (!note.author.empty()) {
    AppendTextElement(cell, u"b", u"Author:");
    AppendText(cell, u" " + note.author);
    AppendElement(cell, u"br");
  }
  // Either coordinate non-zero counts as a location, so a point at exactly 0, 0 gets no map link.
  if (note.latitude != 0 || note.longitude != 0) {
    CXMLElement* link = AppendElement(cell, u"a");
    link->SetAttribute(u"href", MapLink(note.latitude, note.longitude));
    AppendTextElement(*link, u"b", u"Map");
    AppendElement(cell, u"br");
  }
}

bool AppendNoteBody(CXMLElement& parent, std::string_view content) {
  CXMLDocument document;
  // Content that does not parse, or whose root is not sr-note, adds nothing.
  if (!document.ParseUtf8(content, 0) || !document.root || document.root->name != kNote) {
    return false;
  }
  for (std::unique_ptr<CXMLNode>& child : document.root->children) {
    parent.Append(std::move(child));
  }
  // The moves left null pointers in the parsed root's list; clearing drops them before the
  // document is destroyed.
  document.root->children.clear();
  return true;
}

std::u16string BuildMergedContent(std::span<const MergeSource> notes) {
  CXMLElement root{std::u16string(kNote)};
  root.SetAttribute(u"bgcolor", u"#FFFFFF");
  CXMLElement& body = *AppendElement(root, u"div");
  for (const MergeSource& note : notes) {
    AppendNoteHeader(body, note.header);
    // A note whose body fails to parse still contributes its header.
    AppendNoteBody(body, note.content);
  }
  std::u16string text = SrmlPrologueCrLf();
  root.Write(text, 0, 0);
  return text;
}

}  // namespace scrivora
