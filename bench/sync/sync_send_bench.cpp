// Sending 2,000 notes changed offline to the reference service on loopback:
// the send step of a run against the same updateNote calls made by a bare
// Thrift client in a loop. Reports service calls per note, notes per second
// of both, and their ratio.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/text.h"
#include "search/database_root.h"
#include "service/note_service.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "support/bench_database.h"
#include "support/bench_sync.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace {

using namespace scrivora;
using bench::BenchNoteContent;
using bench::Clock;
using bench::Seconds;

constexpr const char* kMethods[] = {
    "getSyncState", "getSyncChunk",   "createNote",     "updateNote", "createTag",
    "updateTag",    "createNotebook", "updateNotebook", "getNote",    "expungeNotes",
};

uint64_t AllCalls(service::CNoteService& service) {
  uint64_t calls = 0;
  for (const char* method : kMethods) calls += service.CallCount(method);
  return calls;
}

void BM_SendChangedNotes(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  bench::SyncBenchService local;
  service::CNoteService& service = local.service();

  // The account, with notes in a notebook with two tags, brought down once.
  const auto other = local.Connect();
  const bench::SeededAccount seeded = bench::SeedAccount(
      *other, notes, [](int i, srapi::Note& n) { n.__set_content(BenchNoteContent(i, "first")); });
  const std::vector<srapi::Note>& remote = seeded.notes;
  bench::OpenedDatabase store(local.folder() / "sync.db", ComposeDatabase);
  CSRBase& db = store.db;
  const auto sync = test::LoopbackSyncService(&db, local.Port(), "", "Bench");
  CSync engine(db, *sync, nullptr);
  if (!engine.Sync("alice", "alice-pw", kSyncReceiveOnly)) state.SkipWithError("first sync");

  for (auto _ : state) {
    // Every note's content edited offline.
    {
      CTran tran(db);
      for (uint32_t uid : ListMembers(tran, Wk::ACTIVE_NOTES)) {
        CItem* note = tran.GetItem(uid);
        std::u16string title;
        GetName(*note, title);
        SetNoteContent(tran, *note,
                       Utf8ToUtf16(BenchNoteContent(std::stoi(Utf16ToUtf8(title).substr(5)),
                                                    "edited offline")));
      }
      tran.Commit();
    }
    const uint64_t callsBefore = AllCalls(service);
    const uint64_t updatesBefore = service.CallCount("updateNote");
    const auto start = Clock::now();
    const bool ok = engine.Sync("alice", "alice-pw", kSyncSendOnly);
    const double sendSeconds = Seconds(start);
    const uint64_t calls = AllCalls(service) - callsBefore;
    if (!ok || service.CallCount("updateNote") - updatesBefore != static_cast<uint64_t>(notes)) {
      state.SkipWithError("the send did not update every note");
    }

    // The same updates from a bare client in a loop.
    const auto bareStart = Clock::now();
    for (int i = 0; i < notes; ++i) {
      srapi::Note n;
      n.__set_guid(remote[i].guid);
      n.__set_title(remote[i].title);
      n.__set_content(BenchNoteContent(i, "edited by a bare client"));
      n.__set_notebookGuid(seeded.notebook.guid);
      n.__set_tagGuids({seeded.one.guid, seeded.two.guid});
      n.__set_created(remote[i].created);
      n.__set_updated(remote[i].updated);
      n.__set_active(true);
      srapi::Note out;
      other->note->updateNote(out, other->token(), n);
    }
    const double bareSeconds = Seconds(bareStart);
    // The bare client's edits come back down before the next iteration.
    engine.Sync("alice", "alice-pw", kSyncReceiveOnly);

    state.SetIterationTime(sendSeconds);
    state.counters["service_calls_per_note"] = static_cast<double>(calls) / notes;
    state.counters["send_notes_per_s"] = notes / sendSeconds;
    state.counters["bare_notes_per_s"] = notes / bareSeconds;
    state.counters["send_vs_bare"] = bareSeconds / sendSeconds;
  }
}
BENCHMARK(BM_SendChangedNotes)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
