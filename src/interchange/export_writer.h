#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/xml_stream.h"

// The export file writer: notes of the local store, with their tags,
// attributes and resources (bytes in base64), written one note at a time as
// one XML document rooted in sr-export. A writer serves one export on one
// thread; it is not thread-safe.
namespace scrivora {

class CSRBase;
class CXMLElement;
class CSRExportWriter;

// Why an export failed; the last failure wins.
enum class ExportError : int32_t {
  NONE = 0,
  BASE_NOT_OPEN = 1,
  ITEM_NOT_FOUND = 2,
  INVALID_ITEM_TYPE = 3,
  INVALID_ATTR_DATA = 4,
  INVALID_ATTR_TYPE = 5,
  CANT_WRITE_STREAM = 6,
  CANT_ADD_ELEMENT = 7,
  EXPORT_CANCELLED = 8,
};

// "NONE", "BASE_NOT_OPEN", … ; a code outside the table as "%d".
std::string ExportErrorName(int32_t code);

// Where the file's bytes go.
class ISRExportStream {
 public:
  virtual ~ISRExportStream() = default;
  virtual bool Write(CSRExportWriter& writer, const void* bytes, size_t count) = 0;
  // Writes whatever is still held; called once, after the end tag.
  virtual bool Finish(CSRExportWriter&) { return true; }
};

// ISRExportStream over an open file stream (borrowed). Bytes are gathered in
// a buffer of its own and written in large pieces; Finish writes the rest. A
// failure keeps the stream's system error (a write cut short counts as a
// full disk) and sets CANT_WRITE_STREAM.
class CSRExportFile final : public ISRExportStream {
 public:
  explicit CSRExportFile(CXMLFileStream& file) : file_(file) {}
  bool Write(CSRExportWriter& writer, const void* bytes, size_t count) override;
  bool Finish(CSRExportWriter& writer) override;
  // errno of the last failure, 0 when none.
  int error() const { return error_; }

 private:
  bool Drain(CSRExportWriter& writer);

  CXMLFileStream& file_;
  std::string buffer_;
  int error_ = 0;
};

// The writer's progress and note hooks, in slot order.
class ISRExportProgress {
 public:
  virtual ~ISRExportProgress() = default;
  virtual void Begin(CSRExportWriter& writer) = 0;
  // The complete, ordered note element before it is serialised; the
  // receiver may change it.
  virtual void OnNote(CSRExportWriter& writer, CXMLElement& note, uint32_t uid) = 0;
  virtual void Progress(CSRExportWriter& writer, uint32_t index, uint32_t total, bool* cancel) = 0;
  virtual void End(CSRExportWriter& writer) = 0;
};

// index × 100 / total to the nearest integer, an exact half going down; 100
// when total is 0.
int32_t ProgressPercent(uint64_t index, uint64_t total);

// Forwards to three caller callbacks (each may be empty): begin with 0,
// progress with the percent and the cancel flag, end with 100. A cancel
// sets the writer's EXPORT_CANCELLED.
class CSRExportProgress final : public ISRExportProgress {
 public:
  using Step = std::function<void(int32_t percent)>;
  using ProgressStep = std::function<void(int32_t percent, bool* cancel)>;
  CSRExportProgress(Step begin, Step end, ProgressStep progress)
      : begin_(std::move(begin)), end_(std::move(end)), progress_(std::move(progress)) {}

  void Begin(CSRExportWriter& writer) override;
  void OnNote(CSRExportWriter&, CXMLElement&, uint32_t) override {}
  void Progress(CSRExportWriter& writer, uint32_t index, uint32_t total, bool* cancel) override;
  void End(CSRExportWriter& writer) override;

 private:
  Step begin_;
  Step end_;
  ProgressStep progress_;
};

// Writes notes of an open database to a stream. The database, stream and
// progress object are borrowed (progress may be null).
class CSRExportWriter {
 public:
  CSRExportWriter(CSRBase& database, ISRExportStream& stream, ISRExportProgress* progress)
      : database_(database), stream_(stream), progress_(progress) {}

  // Writes the document with the notes in list order, then finishes the
  // stream. False when anything failed (see error()); a note that fails,
  // even by an exception, is recorded and the next one written, so the
  // document is complete even then, unless the database is not open
  // (nothing is written).
  bool Export(std::span<const uint32_t> notes, bool exclude_tags);

  ExportError error() const { return error_; }
  void set_error(ExportError error) { error_ = error; }
  const std::u16string& application() const { return application_; }
  void set_application(std::u16string text) { application_ = std::move(text); }
  const std::u16string& version() const { return version_; }
  void set_version(std::u16string text) { version_ = std::move(text); }

 private:
  class NoteBuilder;

  // A uid that names no note fails with ITEM_NOT_FOUND or
  // INVALID_ITEM_TYPE.
  bool WriteNote(uint32_t uid, bool exclude_tags);
  // WriteNote; an exception fails the note with CANT_ADD_ELEMENT (logged).
  bool WriteNoteOrRecord(uint32_t uid, bool exclude_tags);
  // UTF-16 text as UTF-8 in pieces of at most 1024 bytes.
  bool WriteText(std::u16string_view text);
  bool WriteBytes(std::string_view bytes);

  CSRBase& database_;
  ISRExportStream& stream_;
  ISRExportProgress* progress_;
  ExportError error_ = ExportError::NONE;
  std::u16string application_ = u"Scrivora/Windows";
  std::u16string version_ = u"3.0";
  std::string piece_;  // reused conversion buffer
};

}  // namespace scrivora
