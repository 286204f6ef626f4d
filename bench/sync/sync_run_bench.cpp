// A first sync of a large account from the reference service on loopback:
// notes of 2 KB content with two tags and one 4 KB resource each. Reports
// the download and the apply time, the apply rate against a bare commit of
// the same items, and the peak resident memory of the run (measured in a
// child process, so the seeding and the service do not count).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "runtime/text.h"
#include "search/database_root.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/srbase.h"
#include "store/stages/resource_data.h"
#include "store/tags.h"
#include "store/tran.h"
#include "support/bench_sync.h"
#include "sync/consumer_credentials.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace {

using namespace scrivora;
using Clock = std::chrono::steady_clock;

std::string ResourceBytes(int i) {
  std::string bytes(4096, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 131 + i) & 0xFF);
  return bytes;
}

// Attachments carry their file name, as those a user adds do.
std::string AttachmentName(int i) {
  return "attachment-" + std::to_string(i) + ".bin";
}

// Each seeded note: 2 KB of content and one 4 KB attachment.
void ShapeNote(int i, srapi::Note& n) {
  n.__set_content(bench::BenchNoteContent(i));
  srapi::Resource r;
  r.__set_mime("application/octet-stream");
  srapi::Data d;
  d.__set_body(ResourceBytes(i));
  r.__set_data(d);
  srapi::ResourceAttributes attributes;
  attributes.__set_fileName(AttachmentName(i));
  r.__set_attributes(attributes);
  n.__set_resources({r});
}

// The resident memory of this process now, in kB (0 when unknown).
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Processor seconds the calling thread used so far.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Records when the download ended and the apply began.
class Timing final : public CSync::ICallback {
 public:
  void OnSyncStarted(CSync* engine, uint32_t) override { engine_ = engine; }
  void OnSyncFinished(CSync*, uint32_t) override {}
  void OnBeforeCommit(CSync*, CTran*, uint32_t) override {}
  void OnCommitted(CSync*, CTran*, uint32_t) override {}
  void OnProgress(uint32_t, uint32_t, uint8_t*) override {}
  void OnLogLine(uint32_t status, const char16_t* text) override {
    const std::string line = Utf16ToUtf8(text);
    if (line.find("Retrieving list of changes") != std::string::npos) downloadStart = Clock::now();
    if (status == kSyncApplyingChanges && applyStart == Clock::time_point()) {
      applyStart = Clock::now();
      downloadServiceSeconds = engine_->serviceSeconds();
      afterDownloadKb = ResidentKb();
      applyStartCpu = ThreadCpuSeconds();
    }
    if (line.find("Session terminated normally") != std::string::npos) {
      end = Clock::now();
      endCpu = ThreadCpuSeconds();
    }
  }
  void OnStatus(uint32_t) override {}
  void OnError(uint32_t) override {}

  Clock::time_point downloadStart, applyStart, end;
  double applyStartCpu = 0, endCpu = 0;
  // Service-call seconds spent before the apply began.
  double downloadServiceSeconds = 0;
  long afterDownloadKb = 0;

 private:
  CSync* engine_ = nullptr;
};

struct RunFigures {
  double download = 0, apply = 0, service = 0, applyService = 0, applyCpu = 0;
  // Peak of the run, and what the child had at its start: the pages it
  // shares with the parent (the service and the seeding) count in both.
  long peakKb = 0, startKb = 0, afterDownloadKb = 0;
  bool ok = false;
};

// The first sync, in a child process; figures come back through a pipe.
RunFigures FirstSync(uint16_t port, const std::string& storePath) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    RunFigures f;
    // Heap the parent freed (the seeding) would otherwise count in the
    // child's pages at its start and be reused silently.
    malloc_trim(0);
    f.startKb = ResidentKb();
    {
      CSRBase db;
      ComposeDatabase(db);
      if (db.Open(Utf8ToUtf16(storePath))) {
        CSyncService service(&db, "127.0.0.1:" + std::to_string(port), "Bench",
                             ScrambleConsumerCredential("key"),
                             ScrambleConsumerCredential("secret"), "");
        Timing timing;
        CSync engine(db, service, &timing);
        f.ok = engine.Sync("alice", "alice-pw", kSyncReceiveOnly);
        f.download =
            std::chrono::duration<double>(timing.applyStart - timing.downloadStart).count();
        f.apply = std::chrono::duration<double>(timing.end - timing.applyStart).count();
        f.service = engine.serviceSeconds();
        f.applyService = f.service - timing.downloadServiceSeconds;
        f.applyCpu = timing.endCpu - timing.applyStartCpu;
        f.afterDownloadKb = timing.afterDownloadKb;
        db.Close();
      }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.peakKb = usage.ru_maxrss;
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  RunFigures f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f = {};
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return f;
}

struct BareFigures {
  double seconds = 0, cpu = 0;
};

// The same items made and committed in one unit of work of a fresh store.
BareFigures BareCommit(const std::string& storePath, int notes) {
  CSRBase db;
  ComposeDatabase(db);
  if (!db.Open(Utf8ToUtf16(storePath))) return {};
  const auto start = Clock::now();
  const double startCpu = ThreadCpuSeconds();
  {
    CTran tran(db);
    CItem* nb = CreateNotebook(tran, Guid{}, u"Work");
    const uint32_t tags[] = {CreateTag(tran, Guid{}, u"one")->uid(),
                             CreateTag(tran, Guid{}, u"two")->uid()};
    tran.set_uid_block_size(static_cast<uint32_t>(notes) * 2 + 16);
    for (int i = 0; i < notes; ++i) {
      CItem* note = CreateNote(tran, Guid{}, Utf8ToUtf16("Note " + std::to_string(i)), 0);
      SetNoteNotebook(tran, *note, nb->uid());
      SetNoteContent(tran, *note, Utf8ToUtf16(bench::BenchNoteContent(i)));
      SetNoteTags(tran, *note, tags);
      const std::string bytes = ResourceBytes(i);
      const uint32_t resource = AddResourceToNote(
          tran, note->uid(), u"r", {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      if (CItem* item = tran.GetItem(resource)) {
        tran.SetText(*item, db.aid(Wk::FILE_NAME), 0, std::string_view(AttachmentName(i)));
      }
    }
    tran.Commit(kCommitNoCsn | kCommitNoUploadSize | kCommitNoQuotaCheck | kCommitNoLimitCheck);
  }
  const BareFigures figures{std::chrono::duration<double>(Clock::now() - start).count(),
                            ThreadCpuSeconds() - startCpu};
  db.Close();
  return figures;
}

void BM_FirstSync(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  bench::SyncBenchService service;
  bench::SeedAccount(*service.Connect(), notes, ShapeNote);
  const std::filesystem::path folder = service.folder().path();
  for (auto _ : state) {
    const std::string store = (folder / "sync.db").string();
    std::ofstream(store).close();
    const RunFigures f = FirstSync(service.Port(), store);
    const std::string bare = (folder / "bare.db").string();
    std::ofstream(bare).close();
    const BareFigures bareFigures = BareCommit(bare, notes);
    const double bareSeconds = bareFigures.seconds;
    if (!f.ok) state.SkipWithError("the sync run failed");
    state.SetIterationTime(f.download + f.apply);
    state.counters["download_s"] = f.download;
    state.counters["apply_s"] = f.apply;
    state.counters["service_calls_s"] = f.service;
    // The apply's own service calls (the notes fetched whole) and its time
    // without them.
    state.counters["apply_service_calls_s"] = f.applyService;
    state.counters["apply_local_s"] = f.apply - f.applyService;
    state.counters["apply_notes_per_s"] = f.apply > 0 ? notes / f.apply : 0;
    state.counters["bare_commit_notes_per_s"] = bareSeconds > 0 ? notes / bareSeconds : 0;
    state.counters["apply_vs_bare"] = f.apply > 0 ? bareSeconds / f.apply : 0;
    // Processor time of the run's thread, which a busy machine disturbs
    // less: the apply's local work (the notes fetched ahead come from
    // another thread) against the commit's.
    state.counters["apply_cpu_s"] = f.applyCpu;
    state.counters["bare_commit_cpu_s"] = bareFigures.cpu;
    state.counters["apply_vs_bare_cpu"] = f.applyCpu > 0 ? bareFigures.cpu / f.applyCpu : 0;
    state.counters["peak_rss_mb"] = f.peakKb / 1024.0;
    state.counters["start_rss_mb"] = f.startKb / 1024.0;
    state.counters["rss_after_download_mb"] = f.afterDownloadKb / 1024.0;
    // What the run itself added on top of the pages it began with.
    state.counters["run_rss_mb"] = (f.peakKb - f.startKb) / 1024.0;
  }
}
BENCHMARK(BM_FirstSync)
    ->Arg(10000)
    ->Arg(40000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
