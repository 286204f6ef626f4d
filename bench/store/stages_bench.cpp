// The commit's store stages: committing new notes with every stage against the
// same commit without any stage (the items' own save), rebuilding note_attr
// and sorting a large note list. Files live in /tmp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "note_rows.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/stages/resource_data.h"
#include "store/stages/summary_tables.h"
#include "store/store_root.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora::bench {
namespace {

constexpr uint32_t kNotes = 10000;
constexpr uint32_t kListNotes = 100000;

// A database with the store's stages opened on a new file.
struct OpenedStore : OpenedDatabase {
  explicit OpenedStore(const std::string& file) : OpenedDatabase(file, ComposeStoreOnly) {}
};

std::u16string Content(uint32_t n, size_t size) {
  std::u16string text = u"<p>";
  while (text.size() < size - 4) text += u"word" + Utf8ToUtf16(std::to_string(n % 97)) + u" ";
  text.resize(size - 4);
  return text + u"</p>";
}

// The two tags and the notebook every note gets, committed beforehand (a
// unit of work cannot use items another one created after it was opened).
struct Shared {
  uint32_t tags[2] = {};
  uint32_t notebook = 0;
};

Shared MakeShared(CSRBase& db) {
  Shared shared;
  CTran setup(db);
  shared.tags[0] = CreateTag(setup, Guid{}, u"alpha")->uid();
  shared.tags[1] = CreateTag(setup, Guid{}, u"beta")->uid();
  shared.notebook = CreateSynchronizedNotebook(setup, Guid{}, u"Work")->uid();
  if (!setup.Commit()) std::abort();
  return shared;
}

// Builds `count` notes (title, content of `content_size` characters, two
// tags, a notebook, one resource of `resource_size` bytes) in a unit of work
// whose uid block covers them all.
void BuildNotes(CTran& tran, const Shared& shared, uint32_t count, size_t content_size,
                size_t resource_size) {
  tran.set_uid_block_size(count * 2 + 10);
  const std::vector<uint8_t> bytes(resource_size, 0x5A);
  for (uint32_t i = 0; i < count; ++i) {
    CItem* note = CreateNote(tran, Guid{}, u"Note " + Utf8ToUtf16(std::to_string(i)), 0);
    if (!note || !SetNoteContent(tran, *note, Content(i, content_size)) ||
        !SetNoteTags(tran, *note, shared.tags) || !SetNoteNotebook(tran, *note, shared.notebook)) {
      std::fprintf(stderr, "note %u: %s\n", i, LastErrorName());
      std::abort();
    }
    if (resource_size && !AddResourceToNote(tran, note->uid(), u"r.png", bytes)) std::abort();
  }
}

// The calling thread's CPU time in seconds: what the commit computes, without
// the waits for the disk (or for the other processes of a busy machine).
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct CommitTime {
  double wall = 0, cpu = 0;
};

CommitTime TimedCommit(uint32_t flags) {
  OpenedStore store(TempPath("scrivora-bench-stages.db"));
  const Shared shared = MakeShared(store.db);
  CTran tran(store.db);
  BuildNotes(tran, shared, kNotes, 2048, 4096);
  const auto start = Clock::now();
  const double cpu_start = ThreadCpuSeconds();
  if (!tran.Commit(flags)) std::abort();
  return {Seconds(start), ThreadCpuSeconds() - cpu_start};
}

// Alternates the two commits so both see the same machine speed; "ratio" is
// the commit with every stage over the commit without any in elapsed time,
// "cpu_ratio" the same in the committing thread's CPU time.
void BM_CommitWithEveryStage(benchmark::State& state) {
  CommitTime staged_total, bare_total;
  for (auto _ : state) {
    const CommitTime bare = TimedCommit(kCommitNoHooks);
    const CommitTime staged = TimedCommit(0);
    bare_total.wall += bare.wall;
    bare_total.cpu += bare.cpu;
    staged_total.wall += staged.wall;
    staged_total.cpu += staged.cpu;
    state.SetIterationTime(staged.wall);
  }
  state.counters["bare_s"] = bare_total.wall / static_cast<double>(state.iterations());
  state.counters["ratio"] = staged_total.wall / bare_total.wall;
  state.counters["cpu_ratio"] = staged_total.cpu / bare_total.cpu;
}
BENCHMARK(BM_CommitWithEveryStage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One store of 100,000 small notes shared by the rebuild and the sorts.
OpenedStore& ListStore() {
  static std::unique_ptr<OpenedStore> store = [] {
    auto made = std::make_unique<OpenedStore>(TempPath("scrivora-bench-list.db"));
    const Shared shared = MakeShared(made->db);
    CTran tran(made->db);
    BuildNotes(tran, shared, kListNotes, 200, 0);
    uint32_t n = 0;
    for (const auto& [uid, item] : tran.live_items()) {
      if (item->type() == kTypeNote) {
        item->SetDate(made->db.aid(Wk::DATE_UPDATED), 738000.0 + (n++ * 7919) % kListNotes);
      }
    }
    if (!tran.Commit()) std::abort();
    return made;
  }();
  return *store;
}

void BM_RebuildNoteAttr(benchmark::State& state) {
  OpenedStore& store = ListStore();
  ConnectionRef connection = store.db.Connection();
  for (auto _ : state) {
    if (!CNoteAttr().CreateTable(store.db, *connection)) std::abort();
  }
  state.counters["notes"] = kListNotes;
}
BENCHMARK(BM_RebuildNoteAttr)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SortNotes(benchmark::State& state) {
  OpenedStore& store = ListStore();
  std::vector<uint32_t> all;
  {
    CTran tran(store.db);
    all = ListMembers(tran, Wk::ACTIVE_NOTES);
  }
  const auto order = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<uint32_t> uids = all;
    if (!SortNotes(store.db, uids, order, false) || uids.size() != all.size()) std::abort();
  }
  state.counters["uids"] = static_cast<double>(all.size());
}
BENCHMARK(BM_SortNotes)
    ->Arg(static_cast<int>(NoteOrder::Title))
    ->Arg(static_cast<int>(NoteOrder::Updated))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora::bench
