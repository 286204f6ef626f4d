#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/xml_dom.h"
#include "content/xml_tokenizer.h"

// SRML documents as the system writes them, the content scan behind the note
// list's summary icons, and the merged content of several notes. Everything
// here is pure or works on objects the caller owns; thread-safe.
namespace scrivora {

// --- Configuration: the addresses written into documents ---

// The public address of the SRML DTD. Documents name it in their document type
// declaration; the DTD loader maps it to the local srml.dtd, so it is never
// fetched.
inline constexpr std::u16string_view kSrmlDtdUrl = u"https://xml.scrivora.com/pub/srml.dtd";
// The map service a note header links a note's position to ("/maps?z=6&q=").
inline constexpr std::u16string_view kMapServiceUrl = u"https://maps.scrivora.com";

// --- Prologues ---

// `<!DOCTYPE sr-note SYSTEM "` the DTD address `">`.
std::u16string SrmlDoctype();
// The XML declaration and the document type declaration, each ended by CR LF,
// then an empty line (merged notes, notes written without content on export).
std::u16string SrmlPrologueCrLf();
// The same two lines each ended by LF only (HTML converted to SRML, ink notes).
std::u16string SrmlPrologueLf();
// The content an export writes for a note without content: the CR LF prologue,
// an empty `sr-note` with a white background and CR LF.
std::u16string EmptyNoteContent();
// The content of a new ink note: the LF prologue and an `sr-note` holding one
// ink `sr-media` with the ink resource's hash (hexadecimal MD5).
std::u16string NewInkNoteContent(std::u16string_view hash);

// The MIME type of ink resources.
inline constexpr std::u16string_view kInkMimeType = u"application/vnd.scrivora.ink";

// --- Content summary ---

// Flags of the content summary word.
enum NoteSummaryFlags : uint32_t {
  kSummaryText = 0x1,               // text outside sr-media other than tab, LF, CR, space
  kSummaryImage = 0x2,              // an image/… sr-media
  kSummaryAudio = 0x4,              // an audio/… sr-media
  kSummaryInk = 0x8,                // an ink sr-media
  kSummaryCrypt = 0x10,             // an sr-crypt element
  kSummaryTodo = 0x20,              // an sr-todo element
  kSummaryAttachment = 0x40,        // an sr-media of any other type
  kSummaryAttachments = 0x80,       // a second attachment
  kSummaryTextFile = 0x100,         // a text/… attachment
  kSummaryPdf = 0x200,              // a PDF attachment
  kSummaryDocument = 0x1000,        // a word-processing document
  kSummarySpreadsheet = 0x2000,     // a spreadsheet
  kSummaryPresentation = 0x4000,    // a presentation
  kSummaryOtherAttachment = 0x8000  // an attachment of a type outside the table
};

// The summary flags an sr-media `type` adds: the first table row whose prefix
// the type starts with (case-sensitive); 0x8040 for a type no row matches.
uint32_t MediaTypeSummary(std::u16string_view type);

// The tokenizer sink of the content scan: gathers summary flags from start
// tags, sr-media types and text, and stops at an end tag that does not close
// the most recent open element. One scanner serves one scan; not thread-safe.
class CSRMLScanner : public CXMLParserCallback {
 public:
  bool OnStartTag(CXMLTokenizer& tokenizer) override;
  bool OnEndTag(CXMLTokenizer& tokenizer) override;
  bool OnAttrName(CXMLTokenizer& tokenizer) override;
  bool OnAttrValue(CXMLTokenizer& tokenizer) override;
  bool OnText(CXMLTokenizer& tokenizer) override;

  uint32_t flags() const { return flags_; }

 private:
  bool InMedia() const;

  uint32_t flags_ = 0;
  // Open element names, the most recent last.
  std::vector<std::u16string> open_;
  std::u16string attribute_;
};

// The summary flags of stored note content (UTF-8). Malformed markup ends the
// scan; the flags found before it are the result. 0 for empty content.
uint32_t ScanNoteSummary(std::string_view utf8);
uint32_t ScanNoteSummary(std::u16string_view text);

// --- Note header block and merged content ---

// FLAGS bit of a note whose title the user chose.
inline constexpr uint32_t kNoteFlagUserTitle = 1u << 28;

// What a note header block shows of a note (read from its attributes by the
// caller).
struct NoteHeaderInfo {
  uint32_t flags = 0;  // the note's FLAGS
  std::u16string title;
  std::u16string source_url;
  std::u16string author;
  double latitude = 0;
  double longitude = 0;
};

// The map link of a position: the map service, "/maps?z=6&q=", latitude and
// longitude each written with "%f", joined by a comma.
std::u16string MapLink(double latitude, double longitude);

// Appends to `parent` a one-cell table (width 100%, background #D4DDE5, no
// border) holding the user-chosen title as `h1`, the source address, the
// author and a map link, each only when the note has it.
void AppendNoteHeader(CXMLElement& parent, const NoteHeaderInfo& note);

// Parses stored content (UTF-8); when it is a well-formed document rooted in
// sr-note, moves the root's children to the end of `parent`'s children. False
// otherwise (nothing is moved).
bool AppendNoteBody(CXMLElement& parent, std::string_view content);

// One note of a merge, in merge order.
struct MergeSource {
  NoteHeaderInfo header;
  std::string content;  // stored content, UTF-8 (empty for none)
};

// The SRML of a note merged from `notes`: under an sr-note with a white
// background, one div holding each note's header block followed by its body
// (a note whose content does not parse contributes its header only). The CR
// LF prologue precedes the root, written without line breaks.
std::u16string BuildMergedContent(std::span<const MergeSource> notes);

}  // namespace scrivora
