#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The export file reader: every note of an export file becomes a new note
// of one notebook, with its tags (existing ones reused by name), attributes
// and resources. The file is parsed as a stream and each note's subtree is
// dropped once imported, so memory holds one note and the pending batch of
// store changes. An importer serves one import on one thread; it is not
// thread-safe.
namespace scrivora {

class CItem;
class CSRBase;
class CTran;
class IXMLStream;
class CSRImporter;
class CSRDocumentLoader;

// Why an import failed; the last failure wins. 1-8 are the XML loader's.
enum class ImportError : int32_t {
  NONE = 0,
  NO_MEMORY = 1,
  INVALID_REF = 2,
  INVALID_DOC = 3,
  INVALID_ROOT = 4,
  INCOMPLETE_DOC = 5,
  UNEXPECTED_CHAR = 6,
  DUPLICATE_ATTR = 7,
  UNKNOWN_ERROR = 8,
  CANCELLED = 9,
  CANT_OPEN_FILE = 10,
  INVALID_UTF8_DATA = 15,
  BASE_NOT_OPEN = 16,
  MISSING_TARGET_NOTEBOOK = 17,
  INVALID_NOTEBOOK_NAME = 18,
  CANT_CREATE_NOTEBOOK = 19,
  CANT_SET_NOTEBOOK = 20,
  CANT_CREATE_NOTE_ITEM = 21,
  MISSING_NOTE_TITLE = 22,
  INVALID_NOTE_TITLE = 23,
  CANT_SET_NOTE_TITLE = 24,
  MISSING_NOTE_CONTENT = 25,
  INVALID_NOTE_CONTENT = 26,
  CANT_SET_NOTE_CONTENT = 27,
  INVALID_NOTE_CREATED_DATE = 29,
  INVALID_NOTE_UPDATED_DATE = 32,
  MISSING_NOTE_TAG = 34,
  INVALID_NOTE_TAG = 35,
  CANT_SET_NOTE_TAG = 36,
  CANT_ADD_NOTE_RESOURCE = 48,
  CANT_ADD_ALT_RESOURCE = 49,
  INVALID_RESOURCE_DATA_ENCODING = 51,
  MISSING_RESOURCE_DATA = 52,
  INVALID_RESOURCE_DATA = 53,
  MISSING_RESOURCE_MIME = 54,
  CANT_SET_RESOURCE_MIME = 56,
  MISSING_RESOURCE_WIDTH = 57,
  MISSING_RESOURCE_RECOGNITION = 66,
  CANT_SET_RESOURCE_RECOGNITION = 68,
  CANT_CREATE_TAG_ITEM = 82,
  COMMIT_FAILED = 83,
  COMMIT_LIMIT_REACHED = 84,
  IMPORT_CANCELLED = 85,
};

// The code's name ("NONE", "NO_MEMORY", …); a code without one as "%d".
std::string ImportErrorName(int32_t code);

// The importer's progress and note hooks, in slot order.
class ISRImportProgress {
 public:
  virtual ~ISRImportProgress() = default;
  virtual void Begin(CSRImporter& importer) = 0;
  // A note is built in the pending unit of work; false fails it.
  virtual bool OnNote(CSRImporter& importer, CTran& tran, CItem& note) = 0;
  virtual void Progress(CSRImporter& importer, int32_t percent, int32_t total, bool* cancel) = 0;
  virtual void End(CSRImporter& importer) = 0;
};

// Forwards to three caller callbacks as the export's progress does (0 at
// begin, the percent, 100 at end); a cancel sets IMPORT_CANCELLED. OnNote
// derives the note's title and index text from its content.
class CSRImportProgress final : public ISRImportProgress {
 public:
  using Step = std::function<void(int32_t percent)>;
  using ProgressStep = std::function<void(int32_t percent, bool* cancel)>;
  CSRImportProgress(Step begin, Step end, ProgressStep progress)
      : begin_(std::move(begin)), end_(std::move(end)), progress_(std::move(progress)) {}

  void Begin(CSRImporter& importer) override;
  bool OnNote(CSRImporter& importer, CTran& tran, CItem& note) override;
  void Progress(CSRImporter& importer, int32_t percent, int32_t total, bool* cancel) override;
  void End(CSRImporter& importer) override;

 private:
  Step begin_;
  Step end_;
  ProgressStep progress_;
};

// The import context: the open database, the target notebook, the outcome
// and what the import created. The database and progress object are
// borrowed (progress may be null).
class CSRImporter {
 public:
  // Reads the names of the store's tags; `notebook` empty means the default
  // notebook.
  CSRImporter(CSRBase& database, std::u16string notebook, ISRImportProgress* progress);
  ~CSRImporter();

  // Imports every note of the stream. True when the whole file was read and
  // nothing failed; otherwise error() and error_text() say what failed last.
  bool Import(IXMLStream& stream);

  ImportError error() const { return error_; }
  const std::u16string& error_text() const { return error_text_; }
  void SetError(ImportError error, std::u16string text = {});

  const std::u16string& application() const { return application_; }
  const std::u16string& version() const { return version_; }
  double export_date() const { return export_date_; }
  const std::vector<uint32_t>& imported_notes() const { return imported_notes_; }
  const std::vector<uint32_t>& created_tags() const { return created_tags_; }

 private:
  friend class CSRDocumentLoader;
  struct NoCase {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };

  CSRBase& database_;
  std::u16string notebook_name_;
  uint32_t notebook_ = 0;
  ISRImportProgress* progress_;
  ImportError error_ = ImportError::NONE;
  std::u16string error_text_;
  std::u16string application_;
  std::u16string version_;
  double export_date_ = 0;
  std::vector<uint32_t> imported_notes_;
  std::vector<uint32_t> created_tags_;
  std::map<std::u16string, uint32_t, NoCase> tags_;
};

}  // namespace scrivora
