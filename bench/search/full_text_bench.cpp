// Derived note text and the full-text index: updating the derived attributes
// of a large note; adding index entries through the index against the bare
// FTS3 statements; committing 10,000 notes with and without the index; and
// a prefix search over 100,000 indexed notes through the index against the
// bare FTS3 query of the same expression. Files live in /tmp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "search/database_root.h"
#include "search/full_text_index.h"
#include "search_words.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/note_content.h"
#include "store/notes.h"
#include "store/store_root.h"
#include "store/tran.h"
#include "support/bench_database.h"

namespace scrivora::bench {
namespace {

// A database opened on a new file in the temporary folder, composed with or
// without the index.
struct NewDatabase : OpenedDatabase {
  NewDatabase(const char* name, bool with_index)
      : OpenedDatabase(TempPath(name), with_index ? ComposeDatabase : ComposeStoreOnly) {}
};

// Markup of about `size` characters: paragraphs of words with inline
// formatting and references, as an editor writes them.
std::u16string Markup(size_t size, uint32_t seed) {
  std::u16string text = u"<div>Note title line</div>";
  uint32_t n = seed;
  while (text.size() < size) {
    text += u"<div>";
    for (int i = 0; i < 12; ++i, n = n * 1103515245 + 12345) {
      text += Utf8ToUtf16(kWords[(n >> 16) % 16]);
      text += i % 5 == 4 ? u" <b>bold</b> &amp; " : u" ";
    }
    text += u"</div>";
  }
  return text;
}

std::string PlainText(size_t size, uint32_t seed) {
  std::string text;
  for (uint32_t n = seed; text.size() < size; n = n * 1103515245 + 12345) {
    text += kWords[(n >> 16) % 16];
    text += ' ';
  }
  return text;
}

void BM_UpdateNoteContentAttributes(benchmark::State& state) {
  NewDatabase store("scrivora-bench-notetext.db", true);
  CTran tran(store.db);
  CItem* note = CreateNote(tran, Guid{}, u"", 0);
  const std::u16string content = u"<sr-note>" + Markup(state.range(0), 1) + u"</sr-note>";
  if (!SetNoteContent(tran, *note, content)) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(UpdateNoteContentAttributes(tran, note->uid()));
  }
  state.SetBytesProcessed(state.iterations() * content.size() * 2);
}
BENCHMARK(BM_UpdateNoteContentAttributes)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

constexpr uint32_t kCommitNotes = 10000;

// Adds 10,000 entries of ~1.5 KB in one transaction through the index.
void BM_IndexAdd(benchmark::State& state) {
  NewDatabase store("scrivora-bench-ftsadd.db", true);
  CFullTextIndex& index = *FullTextIndexOf(store.db);
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 64; ++i) texts.push_back(PlainText(1500, i));
  uint32_t uid = 1;
  for (auto _ : state) {
    ConnectionRef connection = store.db.Connection();
    CDBTransaction transaction(*connection);
    for (uint32_t i = 0; i < kCommitNotes; ++i, ++uid) index.AddText(uid, 1, texts[i % 64]);
    transaction.Commit();
  }
  state.counters["notes/s"] =
      benchmark::Counter(state.iterations() * kCommitNotes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexAdd)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same rows through bare SQLite: the floor of the index add.
void BM_BareFtsAdd(benchmark::State& state) {
  NewDatabase store("scrivora-bench-ftsbare.db", true);
  sqlite3* db = nullptr;
  if (sqlite3_open(store.path.c_str(), &db) != SQLITE_OK) std::abort();
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 64; ++i) texts.push_back(PlainText(1500, i));
  sqlite3_stmt* aux = nullptr;
  sqlite3_stmt* fts = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO fts_aux (uid, type) VALUES (?, ?)", -1, &aux, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO fts (rowid, text) VALUES (last_insert_rowid(), ?)", -1, &fts,
                     nullptr);
  uint32_t uid = 1;
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t i = 0; i < kCommitNotes; ++i, ++uid) {
      sqlite3_bind_int64(aux, 1, uid);
      sqlite3_bind_int64(aux, 2, 1);
      sqlite3_step(aux);
      sqlite3_reset(aux);
      const std::string& text = texts[i % 64];
      sqlite3_bind_blob(fts, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_step(fts);
      sqlite3_reset(fts);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(aux);
  sqlite3_finalize(fts);
  sqlite3_close(db);
  state.counters["notes/s"] =
      benchmark::Counter(state.iterations() * kCommitNotes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareFtsAdd)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One unit of work of 10,000 new notes (~2 KB of markup, derived attributes
// updated beforehand) committed with every stage; arg 1 with the index, 0
// without it. The time covers the commit only.
void BM_CommitNotes(benchmark::State& state) {
  const bool with_index = state.range(0) != 0;
  std::unique_ptr<NewDatabase> store;
  std::unique_ptr<CTran> tran;
  for (auto _ : state) {
    state.PauseTiming();
    tran.reset();
    store.reset();
    store = std::make_unique<NewDatabase>("scrivora-bench-ftscommit.db", with_index);
    tran = std::make_unique<CTran>(store->db);
    for (uint32_t i = 0; i < kCommitNotes; ++i) {
      CItem* note = CreateNote(*tran, Guid{}, u"", 0);
      SetNoteContent(*tran, *note, u"<sr-note>" + Markup(2000, i) + u"</sr-note>");
      UpdateNoteContentAttributes(*tran, note->uid());
    }
    state.ResumeTiming();
    if (!tran->Commit()) std::abort();
  }
  state.counters["notes/s"] =
      benchmark::Counter(state.iterations() * kCommitNotes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CommitNotes)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr uint32_t kSearchNotes = 100000;
constexpr const char* kPrefix = "wor*";

// 100,000 notes' body entries, made once for both search benchmarks.
struct SearchStore {
  SearchStore() : store("scrivora-bench-ftssearch.db", true) {
    CFullTextIndex& index = *FullTextIndexOf(store.db);
    ConnectionRef connection = store.db.Connection();
    CDBTransaction transaction(*connection);
    for (uint32_t uid = 1; uid <= kSearchNotes; ++uid) {
      index.AddText(uid, 1, PlainText(300, uid));
    }
    transaction.Commit();
  }
  NewDatabase store;
};

SearchStore& Searched() {
  static SearchStore searched;
  return searched;
}

void BM_IndexSearch(benchmark::State& state) {
  CFullTextIndex& index = *FullTextIndexOf(Searched().store.db);
  std::vector<uint32_t> uids;
  for (auto _ : state) index.Search(kPrefix, uids);
  state.counters["results"] = static_cast<double>(uids.size());
}
BENCHMARK(BM_IndexSearch)->Unit(benchmark::kMillisecond);

void BM_BareFtsSearch(benchmark::State& state) {
  BareFtsQuery query(Searched().store.path);
  const std::string prefix = kPrefix;
  size_t count = 0;
  for (auto _ : state) count = query.Run(prefix);
  state.counters["results"] = static_cast<double>(count);
}
BENCHMARK(BM_BareFtsSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scrivora::bench
