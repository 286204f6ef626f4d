// Opening a store: a 100,000-note store that needs no repair (the common
// start of the program) and the first open of an empty file, which creates
// the tables and the well-known items. Files live in /tmp.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "support/bench_database.h"

namespace scrivora::bench {
namespace {

constexpr uint32_t kNotes = 100000;
constexpr uint32_t kNotesPerCommit = 5000;

void MakeEmptyFile(const std::string& path) {
  std::filesystem::remove(path);
  std::ofstream(path).close();
}

// Builds the large store once per run: notes with a title, content (with its
// length and digest) and two tags, in a few notebooks.
const std::string& LargeStore() {
  static const std::string path = [] {
    const std::string file = TempPath("scrivora-bench-open-100k.db");
    MakeEmptyFile(file);
    CSRBase db;
    if (!db.Open(Utf8ToUtf16(file))) return file;
    std::vector<uint32_t> tags;
    uint32_t notebook = 0;
    {
      CTran tran(db);
      for (int i = 0; i < 20; ++i) tags.push_back(CreateTag(tran, Guid{}, u"tag")->uid());
      notebook = CreateNotebook(tran, Guid{}, u"notebook")->uid();
      tran.Commit();
    }
    for (uint32_t done = 0; done < kNotes; done += kNotesPerCommit) {
      CTran tran(db);
      tran.set_uid_block_size(kNotesPerCommit);
      for (uint32_t i = 0; i < kNotesPerCommit; ++i) {
        CItem* note = CreateNote(tran, Guid{}, u"A note title of ordinary length", 0);
        SetNoteContent(tran, *note,
                       u"<sr-note><div>Some text of a note, a line or two.</div></sr-note>");
        const uint32_t two[] = {tags[i % 20], tags[(i + 7) % 20]};
        tran.Link(*note, db.aid(Wk::CATEGORY), kNoteTagSide, two);
        tran.Link(*note, db.aid(Wk::NOTEBOOK), kNoteNotebookSide, std::span(&notebook, 1));
      }
      tran.Commit();
    }
    db.Close();
    return file;
  }();
  return path;
}

void BM_OpenLargeStore(benchmark::State& state) {
  const std::string& path = LargeStore();
  CSRBase db;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = db.Open(Utf8ToUtf16(path));
    state.SetIterationTime(Seconds(start));
    if (!ok) state.SkipWithError("open failed");
    db.Close();
  }
  state.counters["notes"] = kNotes;
}
BENCHMARK(BM_OpenLargeStore)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_OpenEmptyFile(benchmark::State& state) {
  const std::string path = TempPath("scrivora-bench-open-empty.db");
  CSRBase db;
  for (auto _ : state) {
    MakeEmptyFile(path);
    const auto start = Clock::now();
    const bool ok = db.Open(Utf8ToUtf16(path));
    state.SetIterationTime(Seconds(start));
    if (!ok) state.SkipWithError("open failed");
    db.Close();
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenEmptyFile)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora::bench
