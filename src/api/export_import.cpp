// The export file: writing notes to it and importing it, each reporting to
// the caller's three progress delegates and its error record.
#include <cstdio>
#include <string>
#include <vector>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/marshal.h"
#include "content/xml_stream.h"
#include "interchange/export_writer.h"
#include "interchange/import_reader.h"
#include "platform/sys_string.h"
#include "platform/system_error.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"

namespace scrivora::api {
namespace {

// Codes of the error record.
constexpr int32_t kRecordFailed = 3;
// Used only by SRExportExport, and only when the writer's error is CANT_WRITE_STREAM. Every other
// export failure records 3.
constexpr int32_t kRecordCantWrite = 9;
// Used only by SRImportImport, and only when the importer stopped with COMMIT_LIMIT_REACHED.
constexpr int32_t kRecordCommitLimit = 7;

// Overwrites the code and stores a newly allocated system string as the text, without freeing any
// text already in the record. With a null record every report does nothing, and the caller learns
// of a failure only from the zero result.
void Record(SR_ERROR_RECORD* error, int32_t code, std::u16string_view text) {
  if (!error) return;
  error->code = code;
  error->text = NewBstr(text);
}

// The caller's delegates as the progress objects' callbacks.
template <class Progress>
Progress MakeProgress(SR_INTERCHANGE_STEP_DELEGATE begin, SR_INTERCHANGE_STEP_DELEGATE end,
                      SR_INTERCHANGE_PROGRESS_DELEGATE progress) {
  // A missing delegate becomes an empty Step, so the progress object is handed nothing to call
  // instead of a wrapper around a null pointer.
  auto step = [](SR_INTERCHANGE_STEP_DELEGATE delegate) -> typename Progress::Step {
    if (!delegate) return {};
    return [delegate](int32_t percent) { delegate(percent); };
  };
  typename Progress::ProgressStep forward;
  if (progress) {
    // WithByteFlag converts the cancel flag: the library's bool becomes the caller's one-byte
    // SR_BOOL for the delegate. Any nonzero value the delegate leaves there reads back as true.
    forward = [progress](int32_t percent, bool* cancel) {
      WithByteFlag(cancel, [&](SR_BOOL* flag) { progress(percent, flag); });
    };
  }
  return Progress(step(begin), step(end), std::move(forward));
}

// Runs an export or import body; an exception fails the call with code 3 and
// its message in the record.
template <class F>
SR_BOOL ExchangeFrame(SR_ERROR_RECORD* error, F&& body) noexcept {
  // Only std::exception is caught here, and its what() text is recorded as UTF-16 under code 3.
  // Anything else that is thrown reaches Guarded, which reports it and returns zero but leaves the
  // record as it was.
  return Guarded([&]() -> SR_BOOL {
    try {
      return body();
    } catch (const std::exception& e) {
      ReportException(std::current_exception());
      Record(error, kRecordFailed, Utf8ToUtf16(e.what()));
      return 0;
    }
  });
}

}  // namespace
}  // namespace scrivora::api

namespace api = scrivora::api;

SR_API SR_BOOL SR_CALL SRExportExport(SR_DATABASE* database, const SR_WCHAR* path,
                                      SR_BOOL includeTags, const uint32_t* notes, uint32_t count,
                                      SR_INTERCHANGE_STEP_DELEGATE begin,
                                      SR_INTERCHANGE_STEP_DELEGATE end,
                                      SR_INTERCHANGE_PROGRESS_DELEGATE progress,
                                      SR_ERROR_RECORD* error) {
  return api::ExchangeFrame(error, [&]() -> SR_BOOL {
    scrivora::CSRBase* db = api::FromHandle(database);
    // A zero count with a null notes array passes this check and exports an empty list.
    if (!db || (!notes && count != 0)) return 0;
    scrivora::CXMLFileStream file;
    if (!file.Open(api::TextIn(path), scrivora::CXMLFileStream::Mode::Create)) {
      // The record text names the path and the stream's own error text, with a newline before and
      // after, under code 3.
      std::u16string text = u"\nCan't open file: \"";
      text += api::TextIn(path);
      text += u"\", error: ";
      text += file.LastErrorText();
      text += u"\n";
      api::Record(error, api::kRecordFailed, text);
      return 0;
    }
    auto callbacks = api::MakeProgress<scrivora::CSRExportProgress>(begin, end, progress);
    scrivora::CSRExportFile stream(file);
    scrivora::CSRExportWriter writer(*db, stream, &callbacks);
    writer.set_application(u"SRExportTest/Windows");
    writer.set_version(u"3.0");
    // The caller's array is copied, so it is read only during this call.
    const std::vector<uint32_t> list(notes, notes + count);
    // The writer's flag is the inverse of includeTags.
    const bool ok = writer.Export(list, !includeTags);
    const std::string name = scrivora::ExportErrorName(static_cast<int32_t>(writer.error()));
    // A failure that left no code counts as success.
    if (ok || name == "NONE") return 1;
    // The record text is the name of the writer's error converted to UTF-16. For example, a
    // CANT_WRITE_STREAM failure records code 9 with that error's name.
    api::Record(error,
                writer.error() == scrivora::ExportError::CANT_WRITE_STREAM ? api::kRecordCantWrite
                                                                           : api::kRecordFailed,
                scrivora::AsciiToUtf16(name));
    return 0;
  });
}

SR_API SR_BOOL SR_CALL SRImportImport(SR_DATABASE* database, const SR_WCHAR* path,
                                      const SR_WCHAR* notebook, SR_INTERCHANGE_STEP_DELEGATE begin,
                                      SR_INTERCHANGE_STEP_DELEGATE end,
                                      SR_INTERCHANGE_PROGRESS_DELEGATE progress,
                                      SR_ERROR_RECORD* error) {
  return api::ExchangeFrame(error, [&]() -> SR_BOOL {
    scrivora::CSRBase* db = api::FromHandle(database);
    if (!db) return 0;
    auto callbacks = api::MakeProgress<scrivora::CSRImportProgress>(begin, end, progress);
    scrivora::CSRImporter importer(*db, std::u16string(api::TextIn(notebook)), &callbacks);
    scrivora::CXMLFileStream file;
    // The importer is built before the file is opened. This lets an open failure be stored in it
    // as CANT_OPEN_FILE and reported through the same path as a failed import.
    if (!file.Open(api::TextIn(path), scrivora::CXMLFileStream::Mode::Read)) {
      importer.SetError(scrivora::ImportError::CANT_OPEN_FILE, file.LastErrorText());
    } else if (importer.Import(file)) {
      return 1;
    }
    // The record text is the error's name, followed by the importer's own text in parentheses when
    // there is any, as in NAME (details).
    std::u16string text =
        scrivora::AsciiToUtf16(scrivora::ImportErrorName(static_cast<int32_t>(importer.error())));
    if (!importer.error_text().empty()) text += u" (" + importer.error_text() + u")";
    api::Record(error,
                importer.error() == scrivora::ImportError::COMMIT_LIMIT_REACHED
                    ? api::kRecordCommitLimit
                    : api::kRecordFailed,
                text);
    return 0;
  });
}
