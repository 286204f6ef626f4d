// Loading the records of 10,000 notes through the exported note loader
// (content and tag text) against reading the same data bare: the note_attr
// columns with one SELECT, and each note's attribute rows with one bare
// prepared statement. The store is built through the store library, then
// opened through libscrivora.so as the user interface opens it. Files live
// in /tmp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "note_rows.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "scrivora/scrivora.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/store_root.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora::bench {
namespace {

constexpr uint32_t kNotes = 10000;
constexpr uint32_t kFlags = 0x3;  // content and tag text

// Writes a store of kNotes notes (title, about 1 KB of content, an author,
// two tags, a notebook, an updated date) and returns their uids.
std::vector<uint32_t> BuildStore(const std::string& path) {
  std::filesystem::remove(path);
  std::ofstream(path).close();
  CSRBase db;
  ComposeStore(db);
  if (!db.Open(Utf8ToUtf16(path))) std::abort();
  uint32_t tags[2] = {}, notebook = 0;
  {
    CTran setup(db);
    tags[0] = CreateTag(setup, Guid{}, u"beta")->uid();
    tags[1] = CreateTag(setup, Guid{}, u"Alpha")->uid();
    notebook = CreateSynchronizedNotebook(setup, Guid{}, u"Work")->uid();
    if (!setup.Commit()) std::abort();
  }
  std::vector<uint32_t> uids;
  CTran tran(db);
  tran.set_uid_block_size(kNotes + 10);
  for (uint32_t i = 0; i < kNotes; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    CItem* note = CreateNote(tran, Guid{}, u"Note " + n, 0);
    std::u16string content = u"<p>";
    while (content.size() < 1000) content += u"word" + n + u" ";
    content += u"</p>";
    if (!note || !SetNoteContent(tran, *note, content) || !SetNoteTags(tran, *note, tags) ||
        !SetNoteNotebook(tran, *note, notebook) ||
        !tran.SetText(*note, db.aid(Wk::AUTHOR), 0, u"Author " + n) ||
        !tran.SetDate(*note, db.aid(Wk::DATE_UPDATED), 738000.5 + i)) {
      std::fprintf(stderr, "note %u: %s\n", i, LastErrorName());
      std::abort();
    }
    uids.push_back(note->uid());
  }
  if (!tran.Commit()) std::abort();
  db.Close();
  db.CloseThreadConnection();
  return uids;
}

// The store opened through the exported functions, with a loader.
struct ExportedStore {
  ExportedStore() {
    const std::filesystem::path folder = TempPath("scrivora-bench-loader");
    std::filesystem::create_directories(folder);
    setenv("SCRIVORA_CONFIG_DIR", (folder / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    path = (folder / "store.db").string();
    uids = BuildStore(path);
    db = CSRBaseCreateInstance();
    int error = 0;
    const std::u16string path16 = Utf8ToUtf16(path);
    if (!CSRBaseOpen(db, path16.c_str(), nullptr, &error)) std::abort();
    loader = CNoteLoaderCreateInstance(db);
  }
  ~ExportedStore() {
    CNoteLoaderDeleteInstance(loader);
    int error = 0;
    CSRBaseCloseThreadConnection(db, &error);
    CSRBaseClose(db, &error);
    CSRBaseDeleteInstance(db);
  }
  std::string path;
  std::vector<uint32_t> uids;
  SR_DATABASE* db = nullptr;
  SR_NOTE_LOADER* loader = nullptr;
};

ExportedStore& Store() {
  static ExportedStore store;
  return store;
}

// Every record through CNoteLoaderLoadNotes, each string touched, all freed.
size_t LoadThroughLoader(ExportedStore& store) {
  int error = 0;
  SR_NOTE_SUMMARY** records = CNoteLoaderLoadNotes(
      store.loader, store.uids.data(), static_cast<uint32_t>(store.uids.size()), kFlags, &error);
  if (!records || error) std::abort();
  size_t touched = 0;
  for (size_t i = 0; i < store.uids.size(); ++i) {
    touched += records[i]->title[0] + records[i]->tags[0] + records[i]->content[0];
    FreeMem(records[i]);
  }
  CoTaskMemFree(records);
  return touched;
}

// The same notes' note_attr columns with one SELECT on a bare connection,
// each text read as UTF-16.
size_t SelectNoteAttr(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT uid, notebook, title, author, tags, date_created, date_updated, "
                     "date_deleted, date_subject, source, source_url, source_app, latitude, "
                     "longitude, altitude, is_deleted, sync, size FROM note_attr",
                     -1, &st, nullptr);
  size_t touched = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(st); ++column) {
      if (sqlite3_column_type(st, column) == SQLITE_TEXT) {
        touched += sqlite3_column_bytes16(st, column);
        touched += static_cast<const char16_t*>(sqlite3_column_text16(st, column))[0];
      } else {
        touched += static_cast<size_t>(sqlite3_column_double(st, column));
      }
    }
  }
  sqlite3_finalize(st);
  return touched;
}

// Each note's attribute rows through one bare prepared statement, in one
// read transaction (the file is locked once, as the loader does).
size_t ReadAttrRows(sqlite3* db, const std::vector<uint32_t>& uids) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT data, aid, afl, csn FROM attrs WHERE uid = ? ORDER BY aid, afl",
                     -1, &st, nullptr);
  size_t touched = 0;
  for (uint32_t uid : uids) {
    sqlite3_bind_int64(st, 1, uid);
    while (sqlite3_step(st) == SQLITE_ROW) {
      touched += static_cast<size_t>(sqlite3_column_bytes(st, 0)) + sqlite3_column_int64(st, 2);
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return touched;
}

// Alternates the three reads so all see the same machine speed. The time is
// the loader's; "records_per_s" its rate, "ratio_note_attr" and
// "ratio_attr_rows" its time over each bare read's.
void BM_LoadNotesAgainstBareReads(benchmark::State& state) {
  ExportedStore& store = Store();
  sqlite3* bare = nullptr;
  sqlite3_open_v2(store.path.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
  double loader_s = 0, note_attr_s = 0, attr_rows_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(SelectNoteAttr(bare));
    note_attr_s += Seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(ReadAttrRows(bare, store.uids));
    attr_rows_s += Seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(LoadThroughLoader(store));
    const double loaded = Seconds(start);
    loader_s += loaded;
    state.SetIterationTime(loaded);
  }
  sqlite3_close(bare);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["records_per_s"] = kNotes * iterations / loader_s;
  state.counters["ratio_note_attr"] = loader_s / note_attr_s;
  state.counters["ratio_attr_rows"] = loader_s / attr_rows_s;
}
BENCHMARK(BM_LoadNotesAgainstBareReads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace scrivora::bench
