// The note filter over a store of 100,000 notes (SCRIVORA_BENCH_NOTES
// changes the number): the latency of typical queries over every note as
// candidates, a full-text item with an expression over 10,000 candidates,
// and the full-text-only queries against the bare FTS3 SELECT of the same
// match expression. The store is built once per run in /tmp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "runtime/time.h"
#include "search/database_root.h"
#include "search/full_text_index.h"
#include "search/note_filter.h"
#include "search_words.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/tags.h"
#include "store/tran.h"
#include "support/bench_database.h"

namespace scrivora::bench {
namespace {

uint32_t NoteCount() {
  const char* text = std::getenv("SCRIVORA_BENCH_NOTES");
  const long n = text ? std::atol(text) : 0;
  return n > 0 ? static_cast<uint32_t>(n) : 100000;
}

// Body text of about 40 words; one note in 50 mentions paris, one in 40
// has the phrase "hotel booking".
std::u16string Body(uint32_t n) {
  std::string text;
  uint32_t r = n * 2654435761u + 1;
  for (int i = 0; i < 40; ++i, r = r * 1103515245 + 12345) {
    text += kWords[(r >> 16) % 16];
    text += ' ';
  }
  if (n % 50 == 0) text += "paris ";
  if (n % 40 == 7) text += "hotel booking ";
  return Utf8ToUtf16(text);
}

// Notes with a title, body text for the index, a creation date spread over
// two years back from now, and tags: work on one in ten, draft on one in
// twenty; one note in four is in the notebook inbox.
struct FilterStore {
  FilterStore() : opened(TempPath("scrivora-bench-filter.db"), ComposeDatabase) {
    CSRBase& db = opened.db;
    uint32_t work = 0, draft = 0;
    {
      CTran tran(db);
      work = CreateTag(tran, Guid{}, u"work")->uid();
      draft = CreateTag(tran, Guid{}, u"draft")->uid();
      inbox = CreateNotebook(tran, Guid{}, u"inbox")->uid();
      if (!tran.Commit()) std::abort();
    }
    const double now = Now();
    const uint32_t count = NoteCount();
    constexpr uint32_t kBatch = 5000;
    for (uint32_t first = 0; first < count; first += kBatch) {
      CTran tran(db);
      for (uint32_t n = first; n < std::min(count, first + kBatch); ++n) {
        CItem* note = CreateNote(tran, Guid{}, Utf8ToUtf16(kWords[n % 16]) + u" note", 0);
        if (!note) std::abort();
        tran.SetText(*note, db.aid(Wk::CONTENT_PLAIN), 0, std::u16string_view(Body(n)));
        tran.SetDate(*note, db.aid(Wk::DATE_CREATED), now - (n % 730));
        std::vector<uint32_t> tags;
        if (n % 10 == 0) tags.push_back(work);
        if (n % 20 == 3) tags.push_back(draft);
        if (!tags.empty()) AddNoteTags(tran, *note, tags);
        if (n % 4 == 1 && !SetNoteNotebook(tran, *note, inbox)) std::abort();
        notes.push_back(note->uid());
      }
      if (!tran.Commit(kCommitNoUploadSize | kCommitNoQuotaCheck | kCommitNoLimitCheck)) {
        std::abort();
      }
    }
  }
  OpenedDatabase opened;
  std::vector<uint32_t> notes;
  uint32_t inbox = 0;
};

FilterStore& Store() {
  static FilterStore store;
  return store;
}

void RunFilter(benchmark::State& state, std::u16string_view query, size_t candidates) {
  FilterStore& store = Store();
  CNoteFilter filter(store.opened.db);
  filter.SetQuery(query);
  const std::vector<uint32_t> uids(store.notes.begin(),
                                   store.notes.begin() + std::min(candidates, store.notes.size()));
  size_t found = 0;
  for (auto _ : state) found = filter.Filter(uids).size();
  state.counters["candidates"] = static_cast<double>(uids.size());
  state.counters["results"] = static_cast<double>(found);
}

constexpr size_t kEvery = SIZE_MAX;

void BM_FilterTwoWords(benchmark::State& s) {
  RunFilter(s, u"travel garden", kEvery);
}
void BM_FilterPhrase(benchmark::State& s) {
  RunFilter(s, u"\"hotel booking\"", kEvery);
}
void BM_FilterTag(benchmark::State& s) {
  RunFilter(s, u"tag:work", kEvery);
}
void BM_FilterDateTagWord(benchmark::State& s) {
  RunFilter(s, u"created:month-1 -tag:draft paris", kEvery);
}
void BM_FilterAnyMode(benchmark::State& s) {
  RunFilter(s, u"any: paris tag:work", kEvery);
}
void BM_FilterWordAndTag10k(benchmark::State& s) {
  RunFilter(s, u"travel tag:work", 10000);
}
void BM_FilterNotebookId(benchmark::State& s) {
  RunFilter(s, u"id:" + AsciiToUtf16(std::to_string(Store().inbox)), kEvery);
}
BENCHMARK(BM_FilterTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterDateTagWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterAnyMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterWordAndTag10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterNotebookId)->Unit(benchmark::kMillisecond);

// The bare FTS3 statement for each match expression the full-text-only
// queries make ("travel* garden*" runs as two searches in the filter, so
// its baseline is the two SELECTs).
void BareFts(benchmark::State& state, std::vector<std::string> expressions) {
  BareFtsQuery query(Store().opened.path);
  size_t count = 0;
  for (auto _ : state) {
    for (const std::string& expression : expressions) count = query.Run(expression);
  }
  state.counters["results"] = static_cast<double>(count);
}

void BM_BareTwoWords(benchmark::State& s) {
  BareFts(s, {"travel*", "garden*"});
}
void BM_BarePhrase(benchmark::State& s) {
  BareFts(s, {"\"hotel booking\""});
}
void BM_BareTwoWordsOneSelect(benchmark::State& s) {
  BareFts(s, {"travel* garden*"});
}
BENCHMARK(BM_BareTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTwoWordsOneSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePhrase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora::bench
