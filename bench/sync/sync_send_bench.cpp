// Sending 2,000 notes changed offline to the reference service on loopback:
// the send step of a run against the same updateNote calls made by a bare
// Thrift client in a loop. Reports service calls per note, notes per second
// of both, and their ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <thrift/Thrift.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "search/database_root.h"
#include "service/note_service.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/UserStore.h"
#include "sync/bounded_protocol.h"
#include "sync/consumer_credentials.h"
#include "sync/http_transport.h"
#include "sync/srapi_text.h"
#include "sync/sync_engine.h"
#include "sync/sync_service.h"

namespace {

using namespace scrivora;
using Clock = std::chrono::steady_clock;

constexpr const char* kMethods[] = {
    "getSyncState", "getSyncChunk",   "createNote",     "updateNote", "createTag",
    "updateTag",    "createNotebook", "updateNotebook", "getNote",    "expungeNotes",
};

std::string NoteContent(int i, const char* edit) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sr-note><div>Note " +
                     std::to_string(i) + " " + edit + "</div>";
  while (body.size() < 2000) body += "<div>Agenda item with some words in it.</div>";
  return body + "</sr-note>";
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    char pattern[] = "/tmp/scrivora-bench-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

struct Client {
  std::shared_ptr<CCurlHttpTransport> userHttp, noteHttp;
  std::unique_ptr<srapi::NoteStoreClient> note;
  std::string token;

  explicit Client(uint16_t port) {
    userHttp = std::make_shared<CCurlHttpTransport>("127.0.0.1", port,
                                                    std::string(srapi::kUserStorePath), "");
    userHttp->open();
    srapi::UserStoreClient user(MakeClientProtocol(userHttp));
    srapi::AuthenticationResult auth;
    user.authenticate(auth, "alice", "alice-pw", "key", "secret");
    token = auth.authenticationToken;
    noteHttp = std::make_shared<CCurlHttpTransport>("127.0.0.1", port,
                                                    srapi::NoteStorePath(auth.user.shardId), "");
    noteHttp->open();
    note = std::make_unique<srapi::NoteStoreClient>(MakeClientProtocol(noteHttp));
  }
};

uint64_t AllCalls(service::CNoteService& service) {
  uint64_t calls = 0;
  for (const char* method : kMethods) calls += service.CallCount(method);
  return calls;
}

void BM_SendChangedNotes(benchmark::State& state) {
  apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
  const int notes = static_cast<int>(state.range(0));
  Folder folder;
  setenv("SCRIVORA_CONFIG_DIR", (folder.path / "config").c_str(), 1);
  service::ServiceOptions options;
  options.databasePath = (folder.path / "service.db").string();
  service::ServiceConfig config;
  config.accounts.push_back(service::MakeAccount("alice", "alice-pw", 1, 0));
  service::CNoteService service(options, config);
  service.Start();

  // The account, with notes in a notebook with two tags, brought down once.
  Client other(service.Port());
  srapi::Notebook nb;
  nb.__set_name("Work");
  other.note->createNotebook(nb, other.token, nb);
  srapi::Tag one, two;
  one.__set_name("one");
  two.__set_name("two");
  other.note->createTag(one, other.token, one);
  other.note->createTag(two, other.token, two);
  std::vector<srapi::Note> remote;
  for (int i = 0; i < notes; ++i) {
    srapi::Note n;
    n.__set_title("Note " + std::to_string(i));
    n.__set_notebookGuid(nb.guid);
    n.__set_content(NoteContent(i, "first"));
    n.__set_tagGuids({one.guid, two.guid});
    other.note->createNote(n, other.token, n);
    remote.push_back(n);
  }
  CSRBase db;
  ComposeDatabase(db);
  const std::string store = (folder.path / "sync.db").string();
  std::ofstream(store).close();
  if (!db.Open(Utf8ToUtf16(store))) {
    state.SkipWithError("cannot open the store");
    return;
  }
  CSyncService sync(&db, "127.0.0.1:" + std::to_string(service.Port()), "Bench",
                    ScrambleConsumerCredential("key"), ScrambleConsumerCredential("secret"), "");
  CSync engine(db, sync, nullptr);
  if (!engine.Sync("alice", "alice-pw", kSyncReceiveOnly)) state.SkipWithError("first sync");

  for (auto _ : state) {
    // Every note's content edited offline.
    {
      CTran tran(db);
      for (uint32_t uid : ListMembers(tran, Wk::ACTIVE_NOTES)) {
        CItem* note = tran.GetItem(uid);
        std::u16string title;
        GetName(*note, title);
        SetNoteContent(
            tran, *note,
            Utf8ToUtf16(NoteContent(std::stoi(Utf16ToUtf8(title).substr(5)), "edited offline")));
      }
      tran.Commit();
    }
    const uint64_t callsBefore = AllCalls(service);
    const uint64_t updatesBefore = service.CallCount("updateNote");
    const auto start = Clock::now();
    const bool ok = engine.Sync("alice", "alice-pw", kSyncSendOnly);
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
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
      n.__set_content(NoteContent(i, "edited by a bare client"));
      n.__set_notebookGuid(nb.guid);
      n.__set_tagGuids({one.guid, two.guid});
      n.__set_created(remote[i].created);
      n.__set_updated(remote[i].updated);
      n.__set_active(true);
      srapi::Note out;
      other.note->updateNote(out, other.token, n);
    }
    const double bareSeconds = std::chrono::duration<double>(Clock::now() - bareStart).count();
    // The bare client's edits come back down before the next iteration.
    engine.Sync("alice", "alice-pw", kSyncReceiveOnly);

    state.SetIterationTime(sendSeconds);
    state.counters["service_calls_per_note"] = static_cast<double>(calls) / notes;
    state.counters["send_notes_per_s"] = notes / sendSeconds;
    state.counters["bare_notes_per_s"] = notes / bareSeconds;
    state.counters["send_vs_bare"] = bareSeconds / sendSeconds;
  }
  db.Close();
}
BENCHMARK(BM_SendChangedNotes)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
