// Export and import of notes with one 100 KB resource each. Export speed is
// set against serialising and writing the same note elements with the XML
// writer alone (no store); import speed against committing the same items
// in 32 MiB batches of one unit of work. Each run also reports the peak
// resident memory of its timed part (VmHWM, reset before it), which must not
// grow with the number of notes. Files live in /tmp.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/srml_document.h"
#include "content/xml_dom.h"
#include "content/xml_stream.h"
#include "interchange/export_format.h"
#include "interchange/export_writer.h"
#include "interchange/import_reader.h"
#include "runtime/text.h"
#include "search/database_root.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/stages/resource_data.h"
#include "store/tran.h"

namespace scrivora {
namespace {

// At 100 KiB per note, the 10,000-note runs carry about 1,000 MiB of resource data.
constexpr size_t kResourceBytes = 100 * 1024;
// 32 MiB divided by 100 KiB is 327.68, so the resource bytes alone pass the threshold on the 328th
// note of a batch.
constexpr size_t kBatchBytes = 32 * 1024 * 1024;

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / name;
}

// Peak resident memory since the last reset, in MiB.
void ResetPeak() {
  // On Linux, writing 5 to clear_refs resets the process's peak resident size, so the next VmHWM
  // reading covers only what follows.
  std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is given in kB. stod skips the spaces after the six-character label and stops at the
    // unit, and dividing by 1024 gives MiB. The function returns 0 when the line is absent.
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::vector<uint8_t> Bytes(uint32_t seed) {
  std::vector<uint8_t> bytes(kResourceBytes);
  // The sum wraps modulo 256. For seed 1, byte 0 is 31 and byte 1 is 38, so each note's resource
  // is distinct and the same on every run.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return bytes;
}

std::u16string Content(uint32_t i) {
  return SrmlPrologueCrLf() + u"<sr-note><div>Note " + AsciiToUtf16(std::to_string(i)) +
         u" with a picture</div></sr-note>";
}

// A fresh, opened store composed with every layer.
struct Store {
  explicit Store(const std::string& name) : path(TempPath(name)) {
    // Any leftover file is removed, and an empty one is created before the database opens it.
    std::filesystem::remove(path);
    std::ofstream(path).close();
    // The last argument, 1, overwrites any existing value, so every store uses the same
    // configuration folder in the temporary directory.
    setenv("SCRIVORA_CONFIG_DIR", TempPath("scrivora-bench-config").c_str(), 1);
    ComposeDatabase(db);
    db.Open(Utf8ToUtf16(path.string()));
    CTran tran(db);
    // The store gets a default notebook, and it is committed before any notes are created.
    SetDefaultNotebook(tran, CreateNotebook(tran, Guid{}, u"Bench")->uid());
    tran.Commit();
  }
  ~Store() {
    // The database is closed before its file is deleted.
    db.Close();
    std::filesystem::remove(path);
  }
  std::filesystem::path path;
  CSRBase db;
};

// Creates the notes in batches of 32 MiB; their uids.
std::vector<uint32_t> CommitNotes(CSRBase& db, uint32_t count) {
  std::vector<uint32_t> uids;
  // The transaction is held through a pointer so it can be replaced by a fresh one after each
  // batch commit.
  auto tran = std::make_unique<CTran>(db);
  for (uint32_t i = 0; i < count; ++i) {
    CItem* note = CreateNote(*tran, Guid{}, u"Note", 0);
    SetNoteContent(*tran, *note, Content(i));
    AddResourceToNote(*tran, note->uid(), u"", Bytes(i));
    uids.push_back(note->uid());
    // Size is checked after each note, so a batch commits on the first note that carries it over
    // the threshold.
    if (tran->Size() > kBatchBytes) {
      tran->Commit();
      tran = std::make_unique<CTran>(db);
    }
  }
  // The remainder is committed here; it is empty when the last note closed a batch.
  tran->Commit();
  return uids;
}

void Report(benchmark::State& state, uint64_t bytes, uint64_t notes, double peak) {
  // The totals are not multiplied by the iteration count, since every benchmark here is pinned to
  // one iteration.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(notes));
  state.counters["peak_MiB"] = peak;
}

void BM_BulkCommit(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // Creating the store is paused so that only the commits are timed. The peak is reset after
    // setup, so it reflects the commits alone.
    state.PauseTiming();
    Store store("scrivora-bench-commit.db");
    ResetPeak();
    state.ResumeTiming();
    CommitNotes(store.db, count);
    state.PauseTiming();
    // Reporting happens while timing is paused, so reading /proc stays out of the measured time.
    Report(state, uint64_t{count} * kResourceBytes, count, PeakMiB());
    state.ResumeTiming();
  }
}

void BM_Export(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  // The store and its notes are built once, outside the loop, so only the export is timed.
  Store store("scrivora-bench-export.db");
  const std::vector<uint32_t> uids = CommitNotes(store.db, count);
  const std::filesystem::path file = TempPath("scrivora-bench-export.xml");
  for (auto _ : state) {
    ResetPeak();
    CXMLFileStream stream;
    stream.Open(Utf8ToUtf16(file.string()), CXMLFileStream::Mode::Create);
    CSRExportFile out(stream);
    CSRExportWriter writer(store.db, out, nullptr);
    writer.Export(uids, false);
    // The byte count is the size of the file written.
    Report(state, std::filesystem::file_size(file), count, PeakMiB());
  }
  std::filesystem::remove(file);
}

// The same note elements, built without the store, serialised, converted
// and written the same way.
void BM_XmlWriterAlone(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::filesystem::path file = TempPath("scrivora-bench-writer.xml");
  for (auto _ : state) {
    ResetPeak();
    CXMLFileStream stream;
    stream.Open(Utf8ToUtf16(file.string()), CXMLFileStream::Mode::Create);
    std::string bytes;
    std::u16string text;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      CXMLElement note(u"note");
      note.AppendNew<CXMLElement>(u"title")->AppendNew<CXMLContent>(u"Note");
      note.AppendNew<CXMLElement>(u"content")->AppendNew<CXMLCData>(Content(i));
      CXMLElement* resource = note.AppendNew<CXMLElement>(u"resource");
      CXMLElement* data = resource->AppendNew<CXMLElement>(u"data");
      data->attributes.emplace(u"encoding", u"base64");
      std::u16string base64;
      AppendBase64Lines(base64, Bytes(i));
      data->AppendNew<CXMLContent>(std::move(base64));
      text.clear();
      note.Write(text, 0, 0);
      // The text goes out in pieces of 341 UTF-16 units, each converted to UTF-8 and then written.
      // One note's 136,536 base64 characters alone take about 400 writes.
      for (size_t at = 0; at < text.size(); at += 341) {
        bytes.clear();
        AppendUtf16ToUtf8(std::u16string_view(text).substr(at, 341), bytes);
        uint32_t written;
        stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
        // The count adds up the bytes the stream reports as written, not the bytes requested.
        total += written;
      }
    }
    Report(state, total, count, PeakMiB());
  }
  std::filesystem::remove(file);
}

void BM_Import(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::filesystem::path file = TempPath("scrivora-bench-import.xml");
  {
    Store source("scrivora-bench-import-source.db");
    const std::vector<uint32_t> uids = CommitNotes(source.db, count);
    CXMLFileStream stream;
    stream.Open(Utf8ToUtf16(file.string()), CXMLFileStream::Mode::Create);
    CSRExportFile out(stream);
    CSRExportWriter writer(source.db, out, nullptr);
    writer.Export(uids, false);
  }
  for (auto _ : state) {
    state.PauseTiming();
    Store store("scrivora-bench-import.db");
    CSRImportProgress derive({}, {}, {});
    CSRImporter importer(store.db, u"", &derive);
    CXMLFileStream stream;
    stream.Open(Utf8ToUtf16(file.string()), CXMLFileStream::Mode::Read);
    // The peak is reset only after the new store is open, so it covers the import alone.
    ResetPeak();
    state.ResumeTiming();
    importer.Import(stream);
    state.PauseTiming();
    // The items are the notes the importer reports as imported, not the count requested.
    Report(state, std::filesystem::file_size(file), importer.imported_notes().size(), PeakMiB());
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
}

// Each argument runs exactly once, because every iteration builds and fills a store of thousands
// of notes.
BENCHMARK(BM_BulkCommit)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Export)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_XmlWriterAlone)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Import)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace scrivora
