// Receiving: the download of the changes made at the service, saved as they
// arrive, and their consolidation and application in three phases.
#include <thrift/Thrift.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/debug_output.h"
#include "runtime/block_timer.h"
#include "runtime/text.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/consumer_credentials.h"
#include "sync/http_transport.h"
#include "sync/note_prefetch.h"
#include "sync/sync_apply.h"
#include "sync/sync_engine.h"
#include "sync/sync_exception.h"
#include "sync/sync_state.h"

namespace scrivora {
namespace {

constexpr int32_t kMaxChunkEntries = 256;
// Connections that fetch new notes ahead of their apply: while one waits for
// the service, the other's answer is read.
constexpr int kFetchAheadConnections = 2;

const char* KindWord(size_t count, const char* singular, const char* plural) {
  return count == 1 ? singular : plural;
}

// The chunks of one download as consolidation and the apply see them: in
// the saved-changes file, read back one object at a time, so that memory
// holds their guids and where they begin rather than the objects; or, when
// that file could not be written, held in memory.
class CDownload {
 public:
  explicit CDownload(const std::string& storePath) : file_(storePath) {}

  // Keeps the chunks in memory from now on: the file is not written.
  void HoldInMemory() { inMemory_ = true; }
  bool inMemory() const { return inMemory_; }
  void Hold(srapi::SyncChunk&& chunk) { held_.push_back(std::move(chunk)); }
  // How many chunks the file holds once the download is saved.
  void set_saved(int chunks) { saved_ = chunks; }

  // Hands the index of every chunk to `each`, oldest first. Throws
  // CSyncException when the file does not read back whole.
  void Index(const std::function<void(CSavedChanges::ChunkIndex&)>& each) {
    if (inMemory_) {
      for (size_t c = 0; c < held_.size(); ++c) {
        CSavedChanges::ChunkIndex index;
        srapi::SyncChunk& chunk = held_[c];
        IndexList(c, chunk.notes, index.notes);
        IndexList(c, chunk.notebooks, index.notebooks);
        IndexList(c, chunk.tags, index.tags);
        IndexList(c, chunk.searches, index.searches);
        IndexList(c, chunk.resources, index.resources);
        index.expungedNotes = std::move(chunk.expungedNotes);
        index.expungedNotebooks = std::move(chunk.expungedNotebooks);
        index.expungedTags = std::move(chunk.expungedTags);
        index.expungedSearches = std::move(chunk.expungedSearches);
        each(index);
      }
      return;
    }
    srapi::SyncState state;
    ExpectChunks(Reading([&] { return file_.Scan(state, each, true).chunks; }), saved_);
  }

  // Holds the chunks an earlier download left in the file, in memory. Throws
  // CSyncException unless all `chunks` of them read back.
  void HoldSaved(int chunks) {
    srapi::SyncState state;
    file_.Load(state, held_);
    ExpectChunks(static_cast<int>(held_.size()), chunks);
  }

  // The object `where` (from the index of `guid`) names; each is read once.
  // Throws CSyncException unless it is that object.
  template <class T>
  void Read(const std::string& guid, uint64_t where, T& out) {
    if (!inMemory_) {
      Reading([&] { file_.ReadObject(where, out); });
    } else {
      auto& list = ListOf(held_.at(where >> 32), static_cast<T*>(nullptr));
      T& held = list.at(where & 0xFFFFFFFF);
      out = std::move(held);
      held = T();
    }
    if (out.guid != guid) {
      Fail("the object at " + std::to_string(where) + " is " + out.guid + ", not " + guid);
    }
  }

 private:
  template <class T>
  static void IndexList(size_t chunk, const std::vector<T>& list,
                        std::vector<CSavedChanges::ChunkIndex::Object>& out) {
    for (size_t i = 0; i < list.size(); ++i) out.push_back({list[i].guid, (chunk << 32) | i});
  }
  static std::vector<srapi::Note>& ListOf(srapi::SyncChunk& c, srapi::Note*) { return c.notes; }
  static std::vector<srapi::Notebook>& ListOf(srapi::SyncChunk& c, srapi::Notebook*) {
    return c.notebooks;
  }
  static std::vector<srapi::Tag>& ListOf(srapi::SyncChunk& c, srapi::Tag*) { return c.tags; }
  static std::vector<srapi::SavedSearch>& ListOf(srapi::SyncChunk& c, srapi::SavedSearch*) {
    return c.searches;
  }
  static std::vector<srapi::Resource>& ListOf(srapi::SyncChunk& c, srapi::Resource*) {
    return c.resources;
  }

  // A file that stops reading is a local failure, not one of the service's
  // connection.
  template <class F>
  auto Reading(F&& read) -> decltype(read()) {
    try {
      return read();
    } catch (const apache::thrift::TException& e) {
      Fail(e.what());
    }
  }
  void ExpectChunks(int read, int expected) {
    if (read != expected) {
      Fail("it holds " + std::to_string(read) + " of " + std::to_string(expected));
    }
  }
  [[noreturn]] void Fail(const std::string& why) {
    throw CSyncException(CSyncException::Error, "Can't read back the downloaded changes from " +
                                                    file_.path() + ": " + why);
  }

  CSavedChanges file_;  // reads only, and logs nothing
  bool inMemory_ = false;
  int saved_ = 0;
  std::vector<srapi::SyncChunk> held_;
};

// The latest version of each object of a download (where it is read back
// from), and what it expunged.
struct Consolidated {
  std::map<std::string, uint64_t> notebooks;
  std::map<std::string, uint64_t> notes;
  ResourceMap resources;
  std::map<std::string, uint64_t> tags;
  std::map<std::string, uint64_t> searches;
  std::set<std::string> expungedNotebooks;
  std::set<std::string> expungedNotes;
  std::set<std::string> expungedTags;
  std::set<std::string> expungedSearches;
  // The guids of the objects that no stored item has.
  std::vector<Guid> newGuids;
};

// Phase I: each object keeps its newest version unless it was deleted
// locally.
Consolidated Consolidate(CSRBase& database, CDownload& download) {
  CBlockTimer timer(true, u"CSync::RecvChanges: Phase I (consolidate) executed in ");
  Consolidated out;
  const auto take = [](auto& list, auto& map) {
    for (auto& object : list) map.insert_or_assign(std::move(object.guid), object.offset);
  };
  const auto expunge = [](std::vector<std::string>& list, std::set<std::string>& set, auto& map) {
    for (std::string& guid : list) {
      map.erase(guid);
      set.insert(std::move(guid));
    }
  };
  // The file is read without the store's lock.
  download.Index([&](CSavedChanges::ChunkIndex& chunk) {
    take(chunk.notebooks, out.notebooks);
    take(chunk.notes, out.notes);
    take(chunk.resources, out.resources);
    take(chunk.tags, out.tags);
    take(chunk.searches, out.searches);
    expunge(chunk.expungedNotebooks, out.expungedNotebooks, out.notebooks);
    expunge(chunk.expungedNotes, out.expungedNotes, out.notes);
    expunge(chunk.expungedTags, out.expungedTags, out.tags);
    expunge(chunk.expungedSearches, out.expungedSearches, out.searches);
  });
  // An object deleted locally is left out whatever its version, so one
  // look-up per guid decides; all of them in one read transaction.
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  CDBTransaction reads(*connection);
  const auto dropDeletedLocally = [&](std::map<std::string, uint64_t>& map) {
    std::erase_if(map, [&](const auto& entry) {
      const Guid guid = GuidFromService(entry.first);
      uint32_t type = 0;
      uint32_t csn = 0;
      return !guid.IsZero() && item_store::LookupExpunged(*connection, guid, type, csn);
    });
  };
  dropDeletedLocally(out.notebooks);
  dropDeletedLocally(out.notes);
  dropDeletedLocally(out.resources);
  dropDeletedLocally(out.tags);
  dropDeletedLocally(out.searches);
  const auto collectNew = [&](const std::map<std::string, uint64_t>& map) {
    for (const auto& entry : map) {
      const Guid guid = GuidFromService(entry.first);
      uint32_t uid = 0;
      if (!guid.IsZero() && !item_store::UidOfGuid(*connection, guid, uid)) {
        out.newGuids.push_back(guid);
      }
    }
  };
  collectNew(out.notebooks);
  collectNew(out.notes);
  collectNew(out.resources);
  collectNew(out.tags);
  collectNew(out.searches);
  return out;
}

// Applies each object of a map in guid order, reading it back only now and
// emptying the map as it goes. Objects are read up to `depth` ahead of their
// apply, and `ahead` sees each one once read, in order, until it answers
// false (no room now: it sees that one again after the next apply).
template <class T, class Apply, class Ahead>
bool ApplyAll(CSync& engine, CDownload& download, std::map<std::string, uint64_t>& map,
              const char* singular, const char* plural, Apply&& apply, size_t depth,
              Ahead&& ahead) {
  if (map.empty()) return false;
  engine.Log(kSyncApplyingChanges, "Synchronizing %u %s", static_cast<uint32_t>(map.size()),
             KindWord(map.size(), singular, plural));
  std::deque<T> read;
  size_t seen = 0;  // how many of `read` (from the front) `ahead` took
  for (;;) {
    while (read.size() < depth && !map.empty()) {
      auto node = map.extract(map.begin());
      download.Read(node.key(), node.mapped(), read.emplace_back());
    }
    while (seen < read.size() && ahead(std::as_const(read[seen]))) ++seen;
    if (read.empty()) return true;
    T object = std::move(read.front());
    read.pop_front();
    if (seen > 0) --seen;
    apply(object);
    engine.ProgressStep(1);
  }
}
template <class T, class Apply>
bool ApplyAll(CSync& engine, CDownload& download, std::map<std::string, uint64_t>& map,
              const char* singular, const char* plural, Apply&& apply) {
  return ApplyAll<T>(engine, download, map, singular, plural, std::forward<Apply>(apply), 1,
                     [](const T&) { return true; });
}

// Hands the note fetcher to the engine for as long as it lives.
class CNotePrefetchScope {
 public:
  CNotePrefetchScope(CSync& engine, CNotePrefetch* prefetch) : engine_(engine) {
    engine_.set_notePrefetch(prefetch);
  }
  ~CNotePrefetchScope() {
    if (CNotePrefetch* prefetch = engine_.notePrefetch()) {
      prefetch->Stop();
      engine_.AddTransferredBytes(prefetch->BytesSent(), prefetch->BytesReceived());
    }
    engine_.set_notePrefetch(nullptr);
  }
  CNotePrefetchScope(const CNotePrefetchScope&) = delete;
  CNotePrefetchScope& operator=(const CNotePrefetchScope&) = delete;

 private:
  CSync& engine_;
};

// Hands the new guids of a download to the engine for as long as it lives.
class CNewGuidsScope {
 public:
  CNewGuidsScope(CSync& engine, std::vector<Guid> guids)
      : engine_(engine), guids_(std::move(guids)) {
    engine_.set_newGuids(&guids_);
  }
  ~CNewGuidsScope() { engine_.set_newGuids(nullptr); }
  CNewGuidsScope(const CNewGuidsScope&) = delete;
  CNewGuidsScope& operator=(const CNewGuidsScope&) = delete;

 private:
  CSync& engine_;
  CNewGuids guids_;
};

bool StoreHoldsAny(CSRBase& database, Wk list) {
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  size_t count = 0;
  return item_store::ReadLinkCount(*connection, database.aid(list), database.aid(list), kListSide,
                                   count) &&
         count > 0;
}

// Downloads the chunks after `start` into the saved-changes file, after the
// chunks an earlier download left there (`prior`), each appended as it
// arrives; without the file they are held in memory.
void DownloadChunks(CSync& engine, CSavedChanges& saved, const CSavedChanges::Extent& prior,
                    int32_t start, CDownload& download) {
  // A failed write of the file (a full disk) is a local failure, not one of
  // the service's connection: it ends the run with its own message.
  const auto write = [&](auto&& step) {
    try {
      step();
    } catch (const apache::thrift::TException& e) {
      throw CSyncException(CSyncException::Error, "Can't save the downloaded changes to " +
                                                      saved.path() + ", error: " + e.what());
    }
  };
  srapi::SyncState& serverState = engine.serverState();
  // The chunks of an earlier download go first into the new file; each new
  // one follows as soon as it arrives. Without the file the download goes
  // on, but an interruption then starts it again from the beginning.
  bool begun = false;
  write([&] { begun = saved.Begin(serverState); });
  int chunks = prior.chunks;
  if (!begun) {
    engine.LogMore("* can't create %s, the download can't be resumed", saved.path().c_str());
    download.HoldInMemory();
    if (prior.chunks > 0) download.HoldSaved(prior.chunks);
  } else {
    write([&] { saved.AppendSaved(prior); });
  }
  engine.SetProgress(0, 0);
  int32_t first = 0;
  while (start < serverState.updateCount) {
    srapi::SyncChunk chunk;
    engine.CallService("getSyncChunk",
                       [&](srapi::NoteStoreClient& client, const std::string& token) {
                         client.getSyncChunk(chunk, token, start, kMaxChunkEntries, false);
                       });
    // A chunk that does not move on while the service's count says there is
    // more would leave changes behind for good once that count is stored:
    // the download fails instead, keeping the chunks saved so far.
    if (!chunk.__isset.chunkHighUSN || chunk.chunkHighUSN <= start) {
      throw CSyncException(
          CSyncException::Error,
          "The service sent no changes after updateCount=" + std::to_string(start) +
              " although its updateCount is " + std::to_string(chunk.updateCount));
    }
    const int32_t high = chunk.chunkHighUSN;
    const int32_t updateCount = chunk.updateCount;
    if (begun) {
      write([&] { saved.Append(chunk); });
    } else {
      download.Hold(std::move(chunk));
    }
    ++chunks;
    if (first == 0) first = high;
    const uint32_t total = updateCount > first ? static_cast<uint32_t>(updateCount - first) : 0;
    engine.SetProgress(high > first ? static_cast<uint32_t>(high - first) : 0, total);
    if (engine.callback()) {
      engine.callback()->OnProgress(engine.progressDone(), engine.progressTotal(),
                                    engine.CancelFlag());
    }
    if (engine.Cancelled() || !engine.CanContinue()) {
      throw CSyncException(CSyncException::Cancelled, "");
    }
    start = high;
    serverState.updateCount = updateCount;
  }
  write([&] { saved.Finish(); });
  download.set_saved(chunks);
}

void ApplyChunks(CSync& engine, CDownload& download) {
  Consolidated changes = Consolidate(engine.database(), download);
  {
    CBlockTimer timer(true, u"CSync::RecvChanges: Phase II (expunge) executed in ");
    engine.SetProgress(
        0, static_cast<uint32_t>(changes.expungedNotebooks.size() + changes.expungedNotes.size() +
                                 changes.expungedTags.size() + changes.expungedSearches.size()));
    const auto expunge = [&](const std::set<std::string>& guids, ExpungedKind kind,
                             std::initializer_list<Wk> lists, const char* singular,
                             const char* plural) {
      if (guids.empty()) return;
      bool any = false;
      for (Wk list : lists) any = any || StoreHoldsAny(engine.database(), list);
      if (!any) {
        engine.SetProgress(engine.progressDone() + static_cast<uint32_t>(guids.size()),
                           engine.progressTotal());
        return;
      }
      engine.Log(kSyncApplyingChanges, "Expunging %u %s", static_cast<uint32_t>(guids.size()),
                 KindWord(guids.size(), singular, plural));
      for (const std::string& guid : guids) {
        ExpungeLocally(engine, kind, guid);
        engine.ProgressStep(1);
      }
    };
    expunge(changes.expungedNotebooks, ExpungedKind::Notebook, {Wk::NOTEBOOKS}, "notebook",
            "notebooks");
    expunge(changes.expungedNotes, ExpungedKind::Note, {Wk::ACTIVE_NOTES, Wk::DELETED_NOTES},
            "note", "notes");
    expunge(changes.expungedTags, ExpungedKind::Tag, {Wk::CATEGORIES}, "tag", "tags");
    expunge(changes.expungedSearches, ExpungedKind::SavedSearch, {Wk::SAVED_SEARCHES},
            "saved search", "saved searches");
  }

  CBlockTimer timer(true, u"CSync::RecvChanges: Phase III (create/update) executed in ");
  const CNewGuidsScope newGuidsScope(engine, std::move(changes.newGuids));
  engine.SetProgress(0, static_cast<uint32_t>(changes.notebooks.size() + changes.tags.size() +
                                              changes.searches.size() + changes.notes.size() +
                                              changes.resources.size()));
  if (ApplyAll<srapi::Notebook>(engine, download, changes.notebooks, "notebook", "notebooks",
                                [&](srapi::Notebook& o) { ApplyNotebook(engine, o); })) {
    engine.CommitTran(0x1);
  }
  if (ApplyAll<srapi::Tag>(engine, download, changes.tags, "tag", "tags",
                           [&](srapi::Tag& o) { ApplyTag(engine, o); })) {
    engine.CommitTran(0x1);
  }
  if (ApplyAll<srapi::SavedSearch>(engine, download, changes.searches, "saved search",
                                   "saved searches",
                                   [&](srapi::SavedSearch& o) { ApplySavedSearch(engine, o); })) {
    engine.CommitTran(0x1);
  }
  {
    // New notes are fetched whole ahead of their apply, on connections of
    // their own; without them they are fetched as they are applied.
    const CNewGuids& newGuids = *engine.newGuids();
    const auto newNotes =
        std::count_if(changes.notes.begin(), changes.notes.end(),
                      [&](const auto& n) { return newGuids.IsNew(GuidFromService(n.first)); });
    std::unique_ptr<CNotePrefetch> prefetch;
    if (newNotes > 1) {
      std::string token = engine.ServiceToken();
      try {
        std::vector<std::shared_ptr<CCurlHttpTransport>> transports;
        for (int i = 0; i < kFetchAheadConnections; ++i) {
          transports.push_back(engine.OpenNoteTransport());
        }
        prefetch = std::make_unique<CNotePrefetch>(std::move(transports), std::move(token));
      } catch (const std::exception& e) {
        WipeString(token);
        platform::DebugOutput(u"CSync::RecvChanges: notes are not fetched ahead: " +
                              Utf8ToUtf16(e.what()) + u"\n");
      }
    }
    const CNotePrefetchScope scope(engine, prefetch.get());
    ApplyAll<srapi::Note>(
        engine, download, changes.notes, "note", "notes",
        [&](srapi::Note& o) {
          const std::string guid = o.guid;
          ApplyNote(engine, o, changes.resources);
          if (prefetch) prefetch->Forget(guid);
        },
        prefetch ? CNotePrefetch::kMaxNotes + 1 : 1,
        [&](const srapi::Note& o) {
          if (!prefetch || !newGuids.IsNew(GuidFromService(o.guid))) return true;
          prefetch->set_token(engine.ServiceToken());
          const NoteFetch fetch = NoteFetchFor(o);
          return !fetch.needed() || prefetch->Ask(o.guid, fetch);
        });
  }
  ApplyAll<srapi::Resource>(engine, download, changes.resources, "resource", "resources",
                            [&](srapi::Resource& o) { ApplyResource(engine, o); });
  engine.CommitTran(0x1);
}

}  // namespace

std::unique_ptr<CSavedChanges> CSync::SavedChanges() {
  return std::make_unique<CSavedChanges>(Utf16ToUtf8(database_.path()),
                                         [this](uint32_t status, const std::string& line) {
                                           if (status) {
                                             Log(status, "%s", line.c_str());
                                           } else {
                                             LogMore("%s", line.c_str());
                                           }
                                         });
}

void CSync::RecvChanges() {
  CBlockTimer timer(true, u"CSync::RecvChanges: executed in ");
  try {
    const std::unique_ptr<CSavedChanges> file = SavedChanges();
    CSavedChanges& saved = *file;
    srapi::SyncState savedState;
    CSavedChanges::Extent prior = saved.Scan(savedState, nullptr);
    CallService("getSyncState", [&](srapi::NoteStoreClient& client, const std::string& token) {
      client.getSyncState(serverState_, token);
    });
    const bool full = fullDownload_ || (clientState_.currentTime != 0 &&
                                        clientState_.currentTime < serverState_.fullSyncBefore);
    int32_t start = clientState_.updateCount;
    if (full) {
      prior = {};
      start = 0;
    } else if (prior.chunks > 0) {
      // A download cut short goes on after its last saved chunk.
      start = prior.resumeUsn;
    }
    if (serverState_.updateCount == clientState_.updateCount) {
      Log(kSyncRetrievingChanges, "Client is up to date with the server, updateCount=%d",
          serverState_.updateCount);
    } else {
      Log(kSyncRetrievingChanges, "Client updateCount=%d, server updateCount=%d",
          clientState_.updateCount, serverState_.updateCount);
      LogMore("Retrieving list of changes from the server");
      CDownload download(Utf16ToUtf8(database_.path()));
      DownloadChunks(*this, saved, prior, start, download);
      ApplyChunks(*this, download);
    }
    OpenTran();
    StoreStateWhenChanged(tran_.get());
    RecordUploaded(serverState_);
    CommitTran(0x1 | 0x2);
    saved.Delete();
  } catch (const srapi::SRAPIUserException&) {
    throw;
  } catch (const srapi::SRAPISystemException&) {
    throw;
  } catch (const srapi::SRAPINotFoundException&) {
    throw;
  } catch (const apache::thrift::TException&) {
    FallBack(std::current_exception());
  }
}

}  // namespace scrivora
