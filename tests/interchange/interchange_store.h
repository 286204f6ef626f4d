/*
 * Test helpers that open a freshly composed store in a temporary folder and run the importer
 * against it. InterchangeStore sets the configuration-folder environment variable to a sibling of
 * the store before opening, and closes the database when destroyed. Tests reach the database
 * through db() and a scratch folder through folder(). StringStream gathers exported bytes in
 * memory. ImportText writes its text to a fixed file name and passes it to ImportFile, which runs
 * one import and copies the importer's result, error, message and imported note uids into an
 * ImportOutcome.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/xml_stream.h"
#include "interchange/export_writer.h"
#include "interchange/import_reader.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "search/database_root.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/tags.h"
#include "store/tran.h"
#include "support/temp_store.h"

namespace scrivora::test {

// An opened store composed with every layer.
class InterchangeStore {
 public:
  InterchangeStore() {
    const std::string config =
        (std::filesystem::path(store_.path()).parent_path() / "config").string();
    setenv("SCRIVORA_CONFIG_DIR", config.c_str(), 1);
    // EXPECT rather than ASSERT: a failed open is recorded with the thread's last error name, and
    // construction still completes.
    EXPECT_TRUE(db().Open(Utf8ToUtf16(store_.path()))) << LastErrorName();
  }
  ~InterchangeStore() { db().Close(); }

  CSRBase& db() { return store_.db(); }
  std::filesystem::path folder() const {
    return std::filesystem::path(store_.path()).parent_path();
  }
  uint32_t aid(Wk wk) { return db().aid(wk); }

  // The uids of every note in ACTIVE_NOTES.
  std::vector<uint32_t> Notes() {
    // A fresh CTran, scoped to this call, reads the membership list.
    CTran tran(db());
    return ListMembers(tran, Wk::ACTIVE_NOTES);
  }

 private:
  // Constructed before the constructor body runs, so path() and db() are ready when the variable
  // is set and Open is called.
  TempStore store_{/*create_tables=*/false, ComposeDatabase};
};

// An export stream into memory.
class StringStream final : public ISRExportStream {
 public:
  // Appends each chunk and reports success every time, so the writer never sees a failed write.
  bool Write(CSRExportWriter&, const void* bytes, size_t count) override {
    text.append(static_cast<const char*>(bytes), count);
    return true;
  }
  std::string text;
};

// Binary mode writes the bytes unchanged, and the temporary stream is flushed and closed at the
// end of the statement.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Imports a file into the store; the importer's outcome.
struct ImportOutcome {
  bool ok = false;
  ImportError error = ImportError::NONE;
  std::string text;
  std::vector<uint32_t> notes;
};

inline ImportOutcome ImportFile(CSRBase& db, const std::filesystem::path& path,
                                std::u16string notebook = u"",
                                ISRImportProgress* progress = nullptr) {
  // Used only when the caller passes no progress object. It is declared before the importer, so it
  // stays alive as long as the importer does.
  CSRImportProgress derive({}, {}, {});
  CSRImporter importer(db, std::move(notebook), progress ? progress : &derive);
  CXMLFileStream file;
  // A file that fails to open is recorded as a test failure, but Import is still called with it.
  EXPECT_TRUE(file.Open(Utf8ToUtf16(path.string()), CXMLFileStream::Mode::Read));
  ImportOutcome outcome;
  // The remaining fields are read whatever Import returned, so a failed import still yields its
  // error code and text.
  outcome.ok = importer.Import(file);
  outcome.error = importer.error();
  outcome.text = Utf16ToUtf8(importer.error_text());
  outcome.notes = importer.imported_notes();
  return outcome;
}

inline ImportOutcome ImportText(CSRBase& db, const std::filesystem::path& folder,
                                const std::string& text) {
  // Every call overwrites the same import.xml, so calls sharing one folder must not overlap.
  const std::filesystem::path path = folder / "import.xml";
  WriteFile(path, text);
  return ImportFile(db, path);
}

}  // namespace scrivora::test
