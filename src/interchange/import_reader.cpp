/*
 * Reads an export document back into the store. CSRImporter::Import parses the stream with a
 * CXMLDocument driven by CSRDocumentLoader, through a CCheckedStream that lets the loader refuse
 * oversized pending text before each read. When a note element directly under sr-export ends, the
 * loader imports it into a pending CTran and destroys its subtree; the batch is committed past 32
 * MiB and at the end of the root. The importer holds the shared state: target notebook, tag cache,
 * imported and created items, and the last error with its text. A child's error is recorded and
 * the import goes on, a note over a service limit is dropped whole, and only fatal failures stop
 * the parse.
 */
#include "interchange/import_reader.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "content/srml_document.h"
#include "content/xml_document.h"
#include "content/xml_stream.h"
#include "content/xml_tokenizer.h"
#include "interchange/export_format.h"
#include "interchange/export_writer.h"
#include "platform/text_case.h"
#include "runtime/base64.h"
#include "runtime/block_timer.h"
#include "runtime/digest.h"
#include "runtime/error_code.h"
#include "runtime/global.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/note_content.h"
#include "store/notes.h"
#include "store/stages/limits.h"
#include "store/stages/resource_data.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora {
namespace {

// Names by code; an empty entry has no name (40-47).
constexpr std::string_view kImportErrorNames[] = {"NONE",
                                                  "NO_MEMORY",
                                                  "INVALID_REF",
                                                  "INVALID_DOC",
                                                  "INVALID_ROOT",
                                                  "INCOMPLETE_DOC",
                                                  "UNEXPECTED_CHAR",
                                                  "DUPLICATE_ATTR",
                                                  "UNKNOWN_ERROR",
                                                  "CANCELLED",
                                                  "CANT_OPEN_FILE",
                                                  "CANT_SEEK_FILE",
                                                  "CANT_SIZE_FILE",
                                                  "CANT_READ_FILE",
                                                  "CANT_WRITE_FILE",
                                                  "INVALID_UTF8_DATA",
                                                  "BASE_NOT_OPEN",
                                                  "MISSING_TARGET_NOTEBOOK",
                                                  "INVALID_NOTEBOOK_NAME",
                                                  "CANT_CREATE_NOTEBOOK",
                                                  "CANT_SET_NOTEBOOK",
                                                  "CANT_CREATE_NOTE_ITEM",
                                                  "MISSING_NOTE_TITLE",
                                                  "INVALID_NOTE_TITLE",
                                                  "CANT_SET_NOTE_TITLE",
                                                  "MISSING_NOTE_CONTENT",
                                                  "INVALID_NOTE_CONTENT",
                                                  "CANT_SET_NOTE_CONTENT",
                                                  "MISSING_NOTE_CREATED_DATE",
                                                  "INVALID_NOTE_CREATED_DATE",
                                                  "CANT_SET_NOTE_CREATED_DATE",
                                                  "MISSING_NOTE_UPDATED_DATE",
                                                  "INVALID_NOTE_UPDATED_DATE",
                                                  "CANT_SET_NOTE_UPDATED_DATE",
                                                  "MISSING_NOTE_TAG",
                                                  "INVALID_NOTE_TAG",
                                                  "CANT_SET_NOTE_TAG",
                                                  "MISSING_NOTE_ATTRIBUTE",
                                                  "INVALID_NOTE_ATTRIBUTE",
                                                  "CANT_SET_NOTE_ATTRIBUTE",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "",
                                                  "CANT_ADD_NOTE_RESOURCE",
                                                  "CANT_ADD_ALT_RESOURCE",
                                                  "MISSING_RESOURCE_DATA_ENCODING",
                                                  "INVALID_RESOURCE_DATA_ENCODING",
                                                  "MISSING_RESOURCE_DATA",
                                                  "INVALID_RESOURCE_DATA",
                                                  "MISSING_RESOURCE_MIME",
                                                  "INVALID_RESOURCE_MIME",
                                                  "CANT_SET_RESOURCE_MIME",
                                                  "MISSING_RESOURCE_WIDTH",
                                                  "INVALID_RESOURCE_WIDTH",
                                                  "CANT_SET_RESOURCE_WIDTH",
                                                  "MISSING_RESOURCE_HEIGHT",
                                                  "INVALID_RESOURCE_HEIGHT",
                                                  "CANT_SET_RESOURCE_HEIGHT",
                                                  "MISSING_RESOURCE_DURATION",
                                                  "INVALID_RESOURCE_DURATION",
                                                  "CANT_SET_RESOURCE_DURATION",
                                                  "MISSING_RESOURCE_RECOGNITION",
                                                  "INVALID_RESOURCE_RECOGNITION",
                                                  "CANT_SET_RESOURCE_RECOGNITION",
                                                  "MISSING_RESOURCE_ATTRIBUTE",
                                                  "INVALID_RESOURCE_ATTRIBUTE",
                                                  "CANT_SET_RESOURCE_ATTRIBUTE",
                                                  "INVALID_RESOURCE_SOURCEURL",
                                                  "INVALID_RESOURCE_TIMESTAMP",
                                                  "INVALID_RESOURCE_LATITUDE",
                                                  "INVALID_RESOURCE_LONGITUDE",
                                                  "INVALID_RESOURCE_ALTITUDE",
                                                  "INVALID_RESOURCE_CAMERAMAKE",
                                                  "INVALID_RESOURCE_CAMERAMODEL",
                                                  "INVALID_RESOURCE_RECOTYPE",
                                                  "INVALID_RESOURCE_FILENAME",
                                                  "INVALID_RESOURCE_ATTACHMENT",
                                                  "CANT_CREATE_TAG_ITEM",
                                                  "COMMIT_FAILED",
                                                  "COMMIT_LIMIT_REACHED",
                                                  "IMPORT_CANCELLED"};

// A batch is committed once its items exceed this size.
constexpr size_t kBatchBytes = 32 * 1024 * 1024;
// Text the tokenizer holds beyond what the largest value the service takes
// needs is refused as it arrives: in a data element the base64 of the
// largest resource, in content the longest content, anywhere else the
// larger of the two. The slack leaves room for surrounding white space.
constexpr uint64_t kTextSlack = 4096;
// Not constexpr because Base64LinesLength is an ordinary function; computed at static
// initialisation from the largest resource the store takes.
const uint64_t kMaxDataText = Base64LinesLength(limits::kResourceDataSize) + kTextSlack;
// Counted in UTF-16 units, the unit ImportNote also measures content in.
constexpr uint64_t kMaxContentText = limits::kNoteContentMax + kTextSlack;

// Only the four XML white space characters; other Unicode spaces are kept.
constexpr bool IsWhite(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

// The trimmed text and CDATA of an element.
std::u16string ValueOf(const CXMLElement& element) {
  // Text nodes come first and CDATA after; the joined text is trimmed at its two ends only.
  std::u16string text = element.CollectText(false);
  text += element.CollectCData(false);
  return std::u16string(Trim(text));
}

// A decimal number using the whole text.
bool ParseUInt(std::u16string_view text, uint32_t& value) {
  // At most ten digits, so n, held in 64 bits, cannot overflow before the range check:
  // "4294967296" passes the length test and fails the check, while a sign, space or decimal point
  // fails the digit test.
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  if (n > UINT32_MAX) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

double ParseDouble(std::u16string_view text) {
  double value = 0;
  // sscanf takes the longest leading number and ignores the rest, so "12.5m" gives 12.5; text with
  // no leading number gives 0.
  return std::sscanf(Utf16ToUtf8(text).c_str(), "%lf", &value) == 1 ? value : 0.0;
}

double ParseDateOrZero(std::u16string_view text) {
  double day = 0;
  // A date that does not parse becomes 0 rather than an error.
  return ParseExportDate(text, day) ? day : 0.0;
}

// The file as the parser reads it: before each block is read, the loader
// may refuse the text held so far; the read then fails and the parse stops
// with the loader's error.
class CCheckedStream final : public IXMLStream {
 public:
  CCheckedStream(IXMLStream& stream, std::function<bool()> check)
      : stream_(stream), check_(std::move(check)) {}
  // Only reads consult the check; a refusal reports nothing read, which ends the parse with the
  // error the loader recorded.
  bool Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (!check_()) {
      if (read) *read = 0;
      return false;
    }
    return stream_.Read(buffer, count, read);
  }
  bool Write(const void* buffer, uint32_t count, uint32_t* written) override {
    // Every call other than Read goes straight to the wrapped stream.
    return stream_.Write(buffer, count, written);
  }
  bool Seek(int64_t offset, XmlSeekOrigin origin, uint64_t* position) override {
    return stream_.Seek(offset, origin, position);
  }
  bool SetSize(uint64_t size) override { return stream_.SetSize(size); }
  bool GetSize(uint64_t* size) override { return stream_.GetSize(size); }
  bool GetPosition(uint64_t* position) override { return stream_.GetPosition(position); }
  bool Flush() override { return stream_.Flush(); }
  std::u16string Name() const override { return stream_.Name(); }
  std::u16string LastErrorText() const override { return stream_.LastErrorText(); }

 private:
  IXMLStream& stream_;
  std::function<bool()> check_;
};

// What became of one note.
enum class NoteOutcome { Imported, Dropped, Failed };

}  // namespace

// Codes past the table and the unnamed codes 40 to 47 come back in decimal, e.g. "40".
std::string ImportErrorName(int32_t code) {
  if (code >= 0 && static_cast<size_t>(code) < std::size(kImportErrorNames) &&
      !kImportErrorNames[code].empty()) {
    return std::string(kImportErrorNames[code]);
  }
  return std::to_string(code);
}

bool CSRImporter::NoCase::operator()(const std::u16string& a, const std::u16string& b) const {
  // Orders by the platform's case-insensitive comparison, so names differing only in case compare
  // as equal.
  return platform::CompareNoCase(a, b) < 0;
}

// --- Progress ---

void CSRImportProgress::Begin(CSRImporter&) {
  if (begin_) begin_(0);
}

bool CSRImportProgress::OnNote(CSRImporter&, CTran& tran, CItem& note) {
  // Recomputes the attributes the store derives from the note's content within the same batch;
  // this hook never fails a note.
  UpdateNoteContentAttributes(tran, note.uid());
  return true;
}

void CSRImportProgress::Progress(CSRImporter& importer, int32_t percent, int32_t, bool* cancel) {
  if (!progress_) return;
  progress_(percent, cancel);
  // The loader stops too, since it checks the same flag after this call returns.
  if (*cancel) importer.SetError(ImportError::IMPORT_CANCELLED);
}

void CSRImportProgress::End(CSRImporter&) {
  if (end_) end_(100);
}

// --- The loader ---

// Builds the DOM of the export file one note at a time: each `note`
// subtree is imported into the pending unit of work as soon as it ends and
// then destroyed; the batch is committed whenever it grows past 32 MiB and
// at the end of the root.
//
// When the parse stops early (a broken file, a value too long to hold, a
// note that cannot be made, a failed commit, a cancel) the pending batch is
// dropped without a commit: its notes are not stored, the notes of earlier
// batches stay.
class CSRDocumentLoader final : public CXMLDocumentLoader {
 public:
  // A stream that cannot report its size gets 0, which makes every progress report 100.
  CSRDocumentLoader(CSRImporter& importer, IXMLStream& stream)
      : CXMLDocumentLoader(LoadSkipIndent), importer_(importer), stream_(stream) {
    if (!stream_.GetSize(&size_)) size_ = 0;
  }

  bool OnStartTag(CXMLTokenizer& tokenizer) override;
  bool OnEndTag(CXMLTokenizer& tokenizer) override;

  // Called before each block of the file is read: false (the import
  // stopped) when the text the tokenizer holds has grown past its limit.
  bool CheckPendingText();

 private:
  CSRBase& db() { return importer_.database_; }
  uint32_t Aid(Wk wk) { return db().aid(wk); }
  // Records an error of the note being imported, with its line.
  void NoteError(ImportError error);
  bool Stop(ImportError error, std::u16string text = {});
  bool ReportProgress(bool force);
  bool CommitStep(bool force);
  void ReadRootAttributes();

  bool ResolveNotebook();
  NoteOutcome ImportNote(const CXMLElement& note);
  bool ImportTag(CItem& note, std::u16string_view name);
  void ImportNoteAttributes(CItem& note, const CXMLElement& attributes);
  void ImportResource(CItem& note, const CXMLElement& resource);
  void ImportResourceAttributes(CItem& resource, const CXMLElement& attributes);
  // Decodes a data element; false (the error recorded) when it cannot be.
  bool DecodeData(const CXMLElement& data, std::string& bytes);
  // Whether every resource the content names by hash came with the note;
  // each resource that came without bytes may account for one hash.
  bool ContentHashesMatch(const CItem& note);
  void DropNote(CItem& note);

  CSRImporter& importer_;
  IXMLStream& stream_;
  // The parse's tokenizer, known from the first start tag on.
  const CXMLTokenizer* tokenizer_ = nullptr;
  uint64_t size_ = 0;
  // The pending batch; made for the first note after the start or after a commit, and empty
  // between a commit and the next note.
  std::unique_ptr<CTran> tran_;
  // -1 so the first report always goes out.
  int32_t last_percent_ = -1;
  bool root_read_ = false;
  bool notebook_resolved_ = false;
  // Per note: whether it broke (it is then dropped whole), the tags it
  // created.
  bool broken_ = false;
  // Resources of the current note whose data decoded to no bytes; ContentHashesMatch lets each
  // account for one missing hash.
  uint32_t empty_resources_ = 0;
  // Names of tags this note created, not those it only linked, so DropNote removes only its own.
  std::vector<std::u16string> note_tags_;
};

// Records the error in the importer, whose text then survives: Import only builds a parser message
// when the importer has no error.
bool CSRDocumentLoader::Stop(ImportError error, std::u16string text) {
  importer_.SetError(error, std::move(text));
  // The document needs an error of its own so the parse reports a stop.
  return Error(static_cast<int>(error), u"");
}

// Records without stopping; a later error replaces it. The line is the parser's current one, which
// during ImportNote is at the note's end tag rather than at the failing child.
void CSRDocumentLoader::NoteError(ImportError error) {
  char text[48];
  std::snprintf(text, sizeof text, "line %d", document_->line);
  importer_.SetError(error, AsciiToUtf16(text));
}

// The percent comes from the byte position of the underlying stream, which reads ahead of the
// tokens: at 512 KiB of a 2 MiB file it is 25. An unchanged percent is skipped unless forced.
bool CSRDocumentLoader::ReportProgress(bool force) {
  ISRImportProgress* progress = importer_.progress_;
  if (!progress) return true;
  uint64_t position = 0;
  if (!stream_.GetPosition(&position)) position = 0;
  const int32_t percent = ProgressPercent(position, size_);
  if (percent == last_percent_ && !force) return true;
  last_percent_ = percent;
  bool cancel = false;
  progress->Progress(importer_, percent, 100, &cancel);
  if (cancel) return Stop(ImportError::IMPORT_CANCELLED);
  return true;
}

void CSRDocumentLoader::ReadRootAttributes() {
  // The root only exists after the base loader's OnStartTag, so on the sr-export tag itself this
  // returns early; the attributes are read at the next start or end tag, once.
  if (root_read_ || !document_->root) return;
  root_read_ = true;
  const CXMLElement& root = *document_->root;
  if (const std::u16string* value = root.GetAttribute(u"application"))
    importer_.application_ = *value;
  if (const std::u16string* value = root.GetAttribute(u"version")) importer_.version_ = *value;
  if (const std::u16string* value = root.GetAttribute(u"export-date")) {
    ParseExportDate(*value, importer_.export_date_);
  }
}

bool CSRDocumentLoader::OnStartTag(CXMLTokenizer& tokenizer) {
  // Kept for CheckPendingText, which runs between reads with no tokenizer at hand.
  tokenizer_ = &tokenizer;
  if (!ReportProgress(false)) return false;
  // Only the first element is checked; the error goes to the document alone, so Import turns the
  // parser's code and token into the importer's error.
  if (!document_->root && tokenizer.Token() != u"sr-export") {
    return Error(static_cast<int>(ImportError::INVALID_ROOT), tokenizer.Token());
  }
  ReadRootAttributes();
  return CXMLDocumentLoader::OnStartTag(tokenizer);
}

// The tokenizer holds a text, CDATA section or comment whole until it ends,
// so a value far over its limit is refused here, between the blocks of the
// file, and never held whole.
bool CSRDocumentLoader::CheckPendingText() {
  // The limit follows the innermost open element: text inside content may reach kNoteContentMax +
  // 4096 units, any other text the data limit.
  const std::vector<CXMLElement*>& open = OpenElements();
  if (!tokenizer_ || open.empty()) return true;
  const uint64_t size = tokenizer_->Token().size();
  const std::u16string& name = open.back()->name;
  const bool data = name == u"data" || name == u"alternate-data";
  const bool content = name == u"content";
  if (size <= (content ? kMaxContentText : kMaxDataText)) return true;
  char text[96];
  if (data) {
    std::snprintf(text, sizeof text, "resource data over %u bytes, line %d",
                  limits::kResourceDataSize, document_->line);
  } else {
    std::snprintf(text, sizeof text, "%s over %llu characters, line %d",
                  content ? "note content" : "text",
                  static_cast<unsigned long long>(content ? limits::kNoteContentMax : kMaxDataText),
                  document_->line);
  }
  // The code names what grew too large: resource data, note content, or the document for any other
  // text.
  return Stop(data      ? ImportError::INVALID_RESOURCE_DATA
              : content ? ImportError::INVALID_NOTE_CONTENT
                        : ImportError::INVALID_DOC,
              AsciiToUtf16(text));
}

bool CSRDocumentLoader::OnEndTag(CXMLTokenizer& tokenizer) {
  if (!ReportProgress(false)) return false;
  ReadRootAttributes();
  if (!CXMLDocumentLoader::OnEndTag(tokenizer)) return false;
  const std::vector<CXMLElement*>& open = OpenElements();
  // The final commit is forced whatever the batch size.
  if (open.empty()) return CommitStep(true);  // the root ended
  // Only a note directly under the root is imported; its descendants stay in the tree until that
  // note ends.
  if (open.size() != 1 || tokenizer.Token() != u"note") return true;

  CXMLElement& root = *open.front();
  // A batch is begun lazily for the first note after the start or after a commit.
  if (!tran_) {
    try {
      tran_ = std::make_unique<CTran>(db());
    } catch (const std::bad_alloc&) {
      return Stop(ImportError::NO_MEMORY);
    }
  }
  // The note that just ended is the root's last child, since earlier children were destroyed after
  // their own notes.
  const NoteOutcome outcome = ImportNote(static_cast<const CXMLElement&>(*root.children.back()));
  // Only the note being read is ever held: its subtree and the text
  // between notes go.
  DestroyNodes(root.children);
  // A dropped note goes on like an imported one; only Failed stops the parse, with the code
  // ImportNote recorded.
  if (outcome == NoteOutcome::Failed) return Error(static_cast<int>(importer_.error_), u"");
  return CommitStep(false);
}

bool CSRDocumentLoader::CommitStep(bool force) {
  if (!tran_) return true;
  // Forced, so the progress hook is called after every note even when the percent has not changed.
  if (!ReportProgress(true)) return false;
  // Example: with 20 MiB pending the batch stays open; once it passes 32 MiB it is committed.
  if (!force && tran_->Size() <= kBatchBytes) return true;
  // tran_ is emptied before the commit, so a failed batch is discarded with the local and never
  // committed twice.
  std::unique_ptr<CTran> tran = std::move(tran_);
  bool committed;
  {
    CBlockTimer timer(true, u"CSRDocumentLoader::CommitTran: transaction committed in ");
    committed = tran->Commit();
  }
  if (committed) return true;
  // Read right after Commit so the code reflects that commit's failure.
  const ImportError error = LastError() == ErrorCode::TRAN_LIMIT_CHECK_FAILED
                                ? ImportError::COMMIT_LIMIT_REACHED
                                : ImportError::COMMIT_FAILED;
  return Stop(error, tran->error_text());
}

// --- One note ---

bool CSRDocumentLoader::ResolveNotebook() {
  // Resolved once per import: later notes reuse the result, and after a failure each note fails
  // without a new error being set.
  if (notebook_resolved_) return importer_.notebook_ != 0;
  notebook_resolved_ = true;
  CTran& tran = *tran_;
  const std::u16string& name = importer_.notebook_name_;
  if (name.empty()) {
    // An empty notebook name means the store's default notebook.
    importer_.notebook_ = GetDefaultNotebook(tran);
    if (!importer_.notebook_) importer_.SetError(ImportError::MISSING_TARGET_NOTEBOOK);
    return importer_.notebook_ != 0;
  }
  // An existing notebook is matched by exact, case-sensitive name; the first listed match wins.
  for (uint32_t uid : ListMembers(tran, Wk::NOTEBOOKS)) {
    std::u16string existing;
    CItem* notebook = tran.GetItem(uid);
    if (notebook && GetName(*notebook, existing) && existing == name) {
      importer_.notebook_ = uid;
      return true;
    }
  }
  if (CheckText(name, limits::kNotebookName) != LimitCheck::Ok) {
    importer_.SetError(ImportError::INVALID_NOTEBOOK_NAME);
    return false;
  }
  // A new notebook is made in the pending batch and given the local type bits.
  CItem* notebook = CreateNotebook(tran, Guid{}, name);
  if (!notebook ||
      !SetFlagBits(tran, *notebook, Aid(Wk::FLAGS), kNotebookTypeMask, kNotebookLocal)) {
    importer_.SetError(ImportError::CANT_CREATE_NOTEBOOK);
    return false;
  }
  importer_.notebook_ = notebook->uid();
  return true;
}

NoteOutcome CSRDocumentLoader::ImportNote(const CXMLElement& element) {
  if (!ResolveNotebook()) return NoteOutcome::Failed;
  CTran& tran = *tran_;
  // The note exists in the batch before its children are read, so a note whose every child fails
  // is still kept unless it breaks.
  CItem* note = CreateNote(tran, Guid{}, u"", 0);
  if (!note) {
    importer_.SetError(ImportError::CANT_CREATE_NOTE_ITEM);
    return NoteOutcome::Failed;
  }
  if (!SetNoteNotebook(tran, *note, importer_.notebook_)) {
    importer_.SetError(ImportError::CANT_SET_NOTEBOOK);
    return NoteOutcome::Failed;
  }
  // Per-note state is reset only once the notebook and the note exist.
  broken_ = false;
  empty_resources_ = 0;
  note_tags_.clear();
  for (const auto& node : element.children) {
    if (!node->IsElement()) continue;
    const CXMLElement& child = static_cast<const CXMLElement&>(*node);
    const std::u16string& name = child.name;
    if (name == u"title") {
      const std::u16string title = ValueOf(child);
      // A title error is recorded and the note goes on; a stored title also sets the user-title
      // flag.
      if (title.empty()) {
        NoteError(ImportError::MISSING_NOTE_TITLE);
      } else if (CheckText(title, limits::kNoteTitle) != LimitCheck::Ok) {
        NoteError(ImportError::INVALID_NOTE_TITLE);
      } else if (!tran.SetText(*note, 0, 0, title) ||
                 !SetFlagBits(tran, *note, Aid(Wk::FLAGS), kNoteFlagUserTitle,
                              kNoteFlagUserTitle)) {
        NoteError(ImportError::CANT_SET_NOTE_TITLE);
      }
    } else if (name == u"content") {
      const std::u16string content = ValueOf(child);
      if (content.empty()) {
        NoteError(ImportError::MISSING_NOTE_CONTENT);
      } else if (content.size() > limits::kNoteContentMax) {
        // Content the service would refuse: the note cannot be stored whole.
        NoteError(ImportError::INVALID_NOTE_CONTENT);
        broken_ = true;
      } else if (!SetNoteContent(tran, *note, content)) {
        NoteError(ImportError::CANT_SET_NOTE_CONTENT);
      }
    } else if (name == u"created" || name == u"updated") {
      const bool created = name == u"created";
      double day = 0;
      const std::u16string text = ValueOf(child);
      if (ParseExportDate(text, day)) {
        tran.SetDate(*note, Aid(created ? Wk::DATE_CREATED : Wk::DATE_UPDATED), day);
      } else if (!text.empty()) {
        // Not stored, and no error: the import of everything else succeeds,
        // and a failure would invite importing the same file again. The
        // log keeps a trace.
        AppLogPrintf("Import: a wrong %s date \"%s\" is ignored, line %d",
                     Utf16ToUtf8(name).c_str(), Utf16ToUtf8(text).c_str(), document_->line);
      }
    } else if (name == u"tag") {
      // ImportTag's result is not needed here; its error is already recorded.
      ImportTag(*note, ValueOf(child));
    } else if (name == u"note-attributes") {
      ImportNoteAttributes(*note, child);
    } else if (name == u"resource") {
      ImportResource(*note, child);
    }
  }
  // More tags or resources than the service takes: the note cannot be
  // stored whole.
  if (GetNoteTags(tran, *note).size() > limits::kTagsPerNote) {
    NoteError(ImportError::INVALID_NOTE_TAG);
    broken_ = true;
  }
  if (GetNoteResources(tran, *note).size() > limits::kResourcesPerNote) {
    NoteError(ImportError::CANT_ADD_NOTE_RESOURCE);
    broken_ = true;
  }
  // The file carries no hashes of its own: a resource the content names
  // but the note lacks is worth a warning, not the note.
  if (!broken_ && !ContentHashesMatch(*note)) NoteError(ImportError::INVALID_RESOURCE_DATA);
  if (broken_) {
    DropNote(*note);
    return NoteOutcome::Dropped;
  }
  // The hook only runs for notes that are kept; a false result stops the whole import without an
  // error of its own.
  if (importer_.progress_ && !importer_.progress_->OnNote(importer_, tran, *note)) {
    return NoteOutcome::Failed;
  }
  std::u16string ignored;
  // These read back what was stored: a note without a stored title or content stops the import,
  // unlike the per-child errors above.
  if (!GetName(*note, ignored)) {
    importer_.SetError(ImportError::MISSING_NOTE_TITLE);
    return NoteOutcome::Failed;
  }
  std::string content;
  if (!GetNoteContent(tran, *note, content)) {
    importer_.SetError(ImportError::MISSING_NOTE_CONTENT);
    return NoteOutcome::Failed;
  }
  // Collects kept notes as they are imported, including notes in a batch whose commit may still
  // fail.
  importer_.imported_notes_.push_back(note->uid());
  return NoteOutcome::Imported;
}

// A note that broke leaves nothing behind: its resources and the tags it
// created go with it, and the import goes on with the next note.
void CSRDocumentLoader::DropNote(CItem& note) {
  CTran& tran = *tran_;
  const uint32_t uid = note.uid();
  for (uint32_t resource : GetNoteResources(tran, note)) {
    if (CItem* item = tran.GetItem(resource)) {
      // Alternates hang off each resource, not the note, so they are killed through that link
      // before their resource.
      for (uint32_t alternate : LinkTargets(*item, Aid(Wk::ALT_RESOURCE), kListSide)) {
        tran.KillItem(alternate);
      }
    }
    tran.KillItem(resource);
  }
  tran.KillItem(uid);
  // Only tags created for this note are removed, from the batch, the cache and created_tags_
  // alike, so a later note with the same name creates it again; existing tags stay.
  for (const std::u16string& name : note_tags_) {
    auto it = importer_.tags_.find(name);
    if (it == importer_.tags_.end()) continue;
    tran.KillItem(it->second);
    std::erase(importer_.created_tags_, it->second);
    importer_.tags_.erase(it);
  }
}

bool CSRDocumentLoader::ImportTag(CItem& note, std::u16string_view text) {
  // Empty and too long names are refused before any item is made; false always comes with the
  // error recorded.
  if (text.empty()) {
    NoteError(ImportError::MISSING_NOTE_TAG);
    return false;
  }
  const std::u16string name(text);
  if (CheckText(name, limits::kTagName) != LimitCheck::Ok) {
    NoteError(ImportError::INVALID_NOTE_TAG);
    return false;
  }
  CTran& tran = *tran_;
  // The cache holds the store's tags and those created in this import, so a known name is reused
  // rather than created again.
  auto it = importer_.tags_.find(name);
  if (it == importer_.tags_.end()) {
    CItem* tag = CreateTag(tran, Guid{}, name);
    if (!tag) {
      NoteError(ImportError::CANT_CREATE_TAG_ITEM);
      return false;
    }
    it = importer_.tags_.emplace(name, tag->uid()).first;
    importer_.created_tags_.push_back(tag->uid());
    note_tags_.push_back(name);
  }
  const uint32_t tag = it->second;
  const std::vector<uint32_t> tags = GetNoteTags(tran, note);
  // A tag named twice in one note is linked once.
  if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return true;
  if (!AddNoteTags(tran, note, std::span(&tag, 1))) {
    NoteError(ImportError::CANT_SET_NOTE_TAG);
    return false;
  }
  return true;
}

// Failures of note attributes are ignored.
void CSRDocumentLoader::ImportNoteAttributes(CItem& note, const CXMLElement& attributes) {
  CTran& tran = *tran_;
  // Values are stored as they come: a bad date or coordinate stores 0, and no store result is
  // checked.
  for (const auto& node : attributes.children) {
    if (!node->IsElement()) continue;
    const CXMLElement& child = static_cast<const CXMLElement&>(*node);
    const std::u16string value = ValueOf(child);
    const std::u16string& name = child.name;
    if (name == u"subject-date") {
      tran.SetDate(note, Aid(Wk::SUBJECT_DATE), ParseDateOrZero(value));
    } else if (name == u"latitude" || name == u"longitude" || name == u"altitude") {
      const Wk wk = name == u"latitude"    ? Wk::LATITUDE
                    : name == u"longitude" ? Wk::LONGITUDE
                                           : Wk::ALTITUDE;
      SetCoordinate(tran, note, Aid(wk), ParseDouble(value));
    } else if (name == u"author") {
      tran.SetText(note, Aid(Wk::AUTHOR), 0, value);
    } else if (name == u"source") {
      tran.SetText(note, Aid(Wk::SOURCE), 0, value);
    } else if (name == u"source-url") {
      tran.SetText(note, Aid(Wk::SOURCEURL), 0, value);
    } else if (name == u"source-application") {
      tran.SetText(note, Aid(Wk::SOURCEAPP), 0, value);
    }
  }
}

bool CSRDocumentLoader::DecodeData(const CXMLElement& data, std::string& bytes) {
  const std::u16string* encoding = data.GetAttribute(u"encoding");
  // A missing encoding attribute is taken as base64.
  if (encoding && *encoding != u"base64") {
    NoteError(ImportError::INVALID_RESOURCE_DATA_ENCODING);
    return false;
  }
  // Only text nodes are decoded; a decoding failure skips the resource without breaking the note.
  if (!Base64DecodeRuns(data.CollectText(false), bytes)) {
    NoteError(ImportError::INVALID_RESOURCE_DATA);
    return false;
  }
  // Data over the resource limit breaks the note, which is then dropped whole.
  if (bytes.size() > limits::kResourceDataSize) {
    NoteError(ImportError::INVALID_RESOURCE_DATA);
    broken_ = true;
    return false;
  }
  return true;
}

void CSRDocumentLoader::ImportResource(CItem& note, const CXMLElement& element) {
  CTran& tran = *tran_;
  const CXMLElement* data = element.ChildElement(u"data");
  // A resource without a data element is skipped and the note is kept.
  if (!data) {
    NoteError(ImportError::MISSING_RESOURCE_DATA);
    return;
  }
  std::string bytes;
  if (!DecodeData(*data, bytes)) return;
  // A resource exported without its bytes (they were never downloaded or
  // could not be read) arrives empty.
  if (bytes.empty()) ++empty_resources_;
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  // A resource is named by the hexadecimal MD5 of its data, as the note's
  // content refers to it.
  const uint32_t uid =
      AddResourceToNote(tran, note.uid(), DigestToText16(Md5(bytes)), std::span(raw, bytes.size()));
  // A zero uid or an item missing from the batch skips the resource.
  CItem* resource = uid ? tran.GetItem(uid) : nullptr;
  if (!resource) {
    NoteError(ImportError::CANT_ADD_NOTE_RESOURCE);
    return;
  }
  // The first failing child stops the resource.
  for (const auto& node : element.children) {
    if (!node->IsElement()) continue;
    const CXMLElement& child = static_cast<const CXMLElement&>(*node);
    const std::u16string& name = child.name;
    // The resource stays attached when a child fails; only the children after that one are
    // skipped.
    const std::u16string value = ValueOf(child);
    if (name == u"mime") {
      if (value.empty()) return NoteError(ImportError::MISSING_RESOURCE_MIME);
      if (!tran.SetText(*resource, Aid(Wk::RESOURCE_DATA_TYPE), 0, value)) {
        return NoteError(ImportError::CANT_SET_RESOURCE_MIME);
      }
    } else if (name == u"width" || name == u"height" || name == u"duration") {
      // MISSING, INVALID and CANT_SET of width, height and duration are
      // consecutive codes in that order.
      const int32_t base =
          static_cast<int32_t>(ImportError::MISSING_RESOURCE_WIDTH) + (name == u"width"    ? 0
                                                                       : name == u"height" ? 3
                                                                                           : 6);
      const Wk wk = name == u"width"    ? Wk::RESOURCE_WIDTH
                    : name == u"height" ? Wk::RESOURCE_HEIGHT
                                        : Wk::RESOURCE_DURATION;
      uint32_t number = 0;
      // Example: for height, an empty value gives base, MISSING_RESOURCE_HEIGHT; a value that is
      // not a whole number up to 4294967295 gives base + 1, and a failed store base + 2.
      if (value.empty()) return NoteError(static_cast<ImportError>(base));
      if (!ParseUInt(value, number)) return NoteError(static_cast<ImportError>(base + 1));
      if (!tran.SetUInt(*resource, Aid(wk), number)) {
        return NoteError(static_cast<ImportError>(base + 2));
      }
    } else if (name == u"recognition") {
      if (value.empty()) return NoteError(ImportError::MISSING_RESOURCE_RECOGNITION);
      if (!SetRecognition(tran, *resource, 0, value)) {
        return NoteError(ImportError::CANT_SET_RESOURCE_RECOGNITION);
      }
    } else if (name == u"resource-attributes") {
      ImportResourceAttributes(*resource, child);
    } else if (name == u"alternate-data") {
      std::string alternate;
      // Decoded like the main data, size limit included; an empty alternate stores no data blob,
      // only size 0 and the MD5 of empty input.
      if (!DecodeData(child, alternate)) return;
      CItem* item = CreateResource(tran, Guid{}, u"");
      const auto* alt = reinterpret_cast<const uint8_t*>(alternate.data());
      const uint32_t alt_uid = item ? item->uid() : 0;
      if (!item ||
          (!alternate.empty() &&
           !tran.SetBlob(*item, Aid(Wk::RESOURCE_DATA), 0, std::span(alt, alternate.size()))) ||
          !tran.SetUInt(*item, Aid(Wk::RESOURCE_DATA_SIZE),
                        static_cast<uint32_t>(alternate.size())) ||
          !tran.SetBlob(*item, Aid(Wk::RESOURCE_DATA_MD5), 0, Md5(alternate)) ||
          !tran.Link(*resource, Aid(Wk::ALT_RESOURCE), kListSide, std::span(&alt_uid, 1))) {
        // A half-built alternate is removed before the error is recorded, so no unlinked item
        // remains in the batch.
        if (alt_uid) tran.KillItem(alt_uid);
        return NoteError(ImportError::CANT_ADD_ALT_RESOURCE);
      }
    }
  }
}

// A failed store skips that element; the element never fails the resource.
void CSRDocumentLoader::ImportResourceAttributes(CItem& resource, const CXMLElement& attributes) {
  CTran& tran = *tran_;
  struct TextAttribute {
    std::u16string_view name;
    Wk wk;
  };
  // Text attributes are stored as given, empty values included.
  static constexpr TextAttribute kTexts[] = {{u"source-url", Wk::SOURCEURL},
                                             {u"camera-make", Wk::CAMERA_MAKE},
                                             {u"camera-model", Wk::CAMERA_MODEL},
                                             {u"reco-type", Wk::RECO_TYPE},
                                             {u"file-name", Wk::FILE_NAME}};
  for (const auto& node : attributes.children) {
    if (!node->IsElement()) continue;
    const CXMLElement& child = static_cast<const CXMLElement&>(*node);
    const std::u16string value = ValueOf(child);
    const std::u16string& name = child.name;
    for (const TextAttribute& text : kTexts) {
      if (name == text.name) tran.SetText(resource, Aid(text.wk), 0, value);
    }
    if (name == u"timestamp") {
      tran.SetDate(resource, Aid(Wk::TIMESTAMP), ParseDateOrZero(value));
    } else if (name == u"latitude" || name == u"longitude" || name == u"altitude") {
      const Wk wk = name == u"latitude"    ? Wk::LATITUDE
                    : name == u"longitude" ? Wk::LONGITUDE
                                           : Wk::ALTITUDE;
      SetCoordinate(tran, resource, Aid(wk), ParseDouble(value));
    } else if (name == u"attachment" && (value == u"true" || value == u"false")) {
      tran.SetUInt(resource, Aid(Wk::ATTACHMENT), value == u"true" ? 1 : 0);
    }
  }
}

bool CSRDocumentLoader::ContentHashesMatch(const CItem& note) {
  CTran& tran = *tran_;
  std::string content;
  // Content that cannot be read raises no warning.
  if (!GetNoteContent(tran, note, content)) return true;
  // Every sr-media hash="..." of the content.
  static constexpr std::string_view kMedia = "<sr-media";
  static constexpr std::string_view kHash = "hash=\"";
  uint32_t unmatched = 0;
  // Each search resumes one past the previous hit, so every sr-media tag is seen once.
  for (size_t at = content.find(kMedia); at != std::string::npos;
       at = content.find(kMedia, at + 1)) {
    const size_t end = content.find('>', at);
    const size_t hash = content.find(kHash, at);
    // A hash attribute past the tag's closing bracket belongs to a later element and is skipped
    // here.
    if (hash == std::string::npos || hash > end) continue;
    Md5Digest digest;
    if (!DigestFromText(std::string_view(content).substr(hash + kHash.size()), digest)) continue;
    if (!NoteHasResourceWithMd5(tran, note.uid(), digest)) ++unmatched;
  }
  // Example: three hashes, one not found among the note's resources, still match when the note
  // brought at least one resource with empty data.
  return unmatched <= empty_resources_;
}

// --- The importer ---

CSRImporter::CSRImporter(CSRBase& database, std::u16string notebook, ISRImportProgress* progress)
    : database_(database), notebook_name_(std::move(notebook)), progress_(progress) {
  // A closed database leaves the tag cache empty; Import then fails with BASE_NOT_OPEN.
  if (!database_.IsOpen()) return;
  // Existing tags are read once through a transaction of their own; for a duplicate name the first
  // uid listed is kept.
  CTran tran(database_);
  for (uint32_t uid : ListMembers(tran, Wk::CATEGORIES)) {
    std::u16string name;
    CItem* tag = tran.GetItem(uid);
    if (tag && GetName(*tag, name)) tags_.emplace(std::move(name), uid);
  }
}

CSRImporter::~CSRImporter() = default;

// Replaces both the code and the text; the last error of the import is the one reported.
void CSRImporter::SetError(ImportError error, std::u16string text) {
  error_ = error;
  error_text_ = std::move(text);
}

bool CSRImporter::Import(IXMLStream& stream) {
  if (!database_.IsOpen()) {
    SetError(ImportError::BASE_NOT_OPEN);
    return false;
  }
  if (progress_) progress_->Begin(*this);
  CXMLDocument document;
  CSRDocumentLoader loader(*this, stream);
  // The check lambda borrows the loader, which lives until the parse returns.
  CCheckedStream checked(stream, [&loader] { return loader.CheckPendingText(); });
  const bool parsed = document.Parse(checked, &loader);
  // A parse that stopped without an importer error, such as a syntax error or the INVALID_ROOT
  // check, is reported with the parser's code, line and token.
  if (!parsed && error_ == ImportError::NONE) {
    char line[32];
    std::snprintf(line, sizeof line, "%d", document.line);
    error_ = static_cast<ImportError>(document.error);
    error_text_ =
        u"Error in line " + AsciiToUtf16(line) + u", token \"" + document.error_text + u"\"";
  }
  if (progress_) progress_->End(*this);
  // True only when the parse completed and no error was ever recorded, so a single note-level
  // error reports failure even though the notes were committed.
  return parsed && error_ == ImportError::NONE;
}

}  // namespace scrivora
