// Receiving: the download of the changes made at the service, saved as they
// arrive, and their consolidation and application in three phases.
#include <thrift/Thrift.h>

#include <map>
#include <set>
#include <string>

#include "runtime/block_timer.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/sync_apply.h"
#include "sync/sync_engine.h"
#include "sync/sync_exception.h"
#include "sync/sync_state.h"

namespace scrivora {
namespace {

constexpr int32_t kMaxChunkEntries = 256;

const char* KindWord(size_t count, const char* singular, const char* plural) {
  return count == 1 ? singular : plural;
}

// The latest version of each object of a download, and what it expunged.
struct Consolidated {
  std::map<std::string, srapi::Notebook> notebooks;
  std::map<std::string, srapi::Note> notes;
  ResourceMap resources;
  std::map<std::string, srapi::Tag> tags;
  std::map<std::string, srapi::SavedSearch> searches;
  std::set<std::string> expungedNotebooks;
  std::set<std::string> expungedNotes;
  std::set<std::string> expungedTags;
  std::set<std::string> expungedSearches;
};

// Phase I: each object keeps its newest version unless it was deleted
// locally; the chunks are emptied as they are read.
Consolidated Consolidate(CSRBase& database, std::vector<srapi::SyncChunk>& chunks) {
  CBlockTimer timer(true, u"CSync::RecvChanges: Phase I (consolidate) executed in ");
  Consolidated out;
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  const auto deletedLocally = [&](const std::string& text) {
    const Guid guid = GuidFromService(text);
    uint32_t type = 0;
    uint32_t csn = 0;
    return !guid.IsZero() && item_store::LookupExpunged(*connection, guid, type, csn);
  };
  const auto take = [&](auto& list, auto& map) {
    for (auto& object : list) {
      if (deletedLocally(object.guid)) continue;
      const std::string guid = object.guid;
      map.insert_or_assign(guid, std::move(object));
    }
    list.clear();
    list.shrink_to_fit();
  };
  const auto expunge = [](std::vector<std::string>& list, std::set<std::string>& set, auto& map) {
    for (const std::string& guid : list) {
      set.insert(guid);
      map.erase(guid);
    }
  };
  for (srapi::SyncChunk& chunk : chunks) {
    take(chunk.notebooks, out.notebooks);
    take(chunk.notes, out.notes);
    take(chunk.resources, out.resources);
    take(chunk.tags, out.tags);
    take(chunk.searches, out.searches);
    expunge(chunk.expungedNotebooks, out.expungedNotebooks, out.notebooks);
    expunge(chunk.expungedNotes, out.expungedNotes, out.notes);
    expunge(chunk.expungedTags, out.expungedTags, out.tags);
    expunge(chunk.expungedSearches, out.expungedSearches, out.searches);
  }
  chunks.clear();
  chunks.shrink_to_fit();
  return out;
}

bool StoreHoldsAny(CSRBase& database, Wk list) {
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  size_t count = 0;
  return item_store::ReadLinkCount(*connection, database.aid(list), database.aid(list), kListSide,
                                   count) &&
         count > 0;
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

void CSync::DownloadChunks(int32_t start, std::vector<srapi::SyncChunk>& chunks) {
  const std::unique_ptr<CSavedChanges> file = SavedChanges();
  CSavedChanges& saved = *file;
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
  // The chunks of an earlier download go first into the new file; each new
  // one follows as soon as it arrives. Without the file the download goes
  // on, but an interruption then starts it again from the beginning.
  bool begun = false;
  write([&] { begun = saved.Begin(serverState_); });
  if (!begun) {
    LogMore("* can't create %s, the download can't be resumed", saved.path().c_str());
  }
  write([&] {
    for (const srapi::SyncChunk& chunk : chunks) saved.Append(chunk);
  });
  SetProgress(0, 0);
  int32_t first = 0;
  while (start < serverState_.updateCount) {
    srapi::SyncChunk chunk;
    CallService("getSyncChunk", [&](srapi::NoteStoreClient& client, const std::string& token) {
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
    write([&] { saved.Append(chunk); });
    const int32_t high = chunk.chunkHighUSN;
    const int32_t updateCount = chunk.updateCount;
    chunks.push_back(std::move(chunk));
    if (first == 0) first = high;
    const uint32_t total = updateCount > first ? static_cast<uint32_t>(updateCount - first) : 0;
    SetProgress(high > first ? static_cast<uint32_t>(high - first) : 0, total);
    if (callback_) callback_->OnProgress(done_, total_, CancelFlag());
    if (Cancelled() || !CanContinue()) throw CSyncException(CSyncException::Cancelled, "");
    start = high;
    serverState_.updateCount = updateCount;
  }
  write([&] { saved.Finish(); });
}

void CSync::ApplyChunks(std::vector<srapi::SyncChunk>& chunks) {
  Consolidated changes = Consolidate(database_, chunks);
  {
    CBlockTimer timer(true, u"CSync::RecvChanges: Phase II (expunge) executed in ");
    SetProgress(
        0, static_cast<uint32_t>(changes.expungedNotebooks.size() + changes.expungedNotes.size() +
                                 changes.expungedTags.size() + changes.expungedSearches.size()));
    const auto expunge = [&](const std::set<std::string>& guids, ExpungedKind kind,
                             std::initializer_list<Wk> lists, const char* singular,
                             const char* plural) {
      if (guids.empty()) return;
      bool any = false;
      for (Wk list : lists) any = any || StoreHoldsAny(database_, list);
      if (!any) {
        SetProgress(done_ + static_cast<uint32_t>(guids.size()), total_);
        return;
      }
      Log(kSyncApplyingChanges, "Expunging %u %s", static_cast<uint32_t>(guids.size()),
          KindWord(guids.size(), singular, plural));
      for (const std::string& guid : guids) {
        ExpungeLocally(*this, kind, guid);
        ProgressStep(1);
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
  SetProgress(0, static_cast<uint32_t>(changes.notebooks.size() + changes.tags.size() +
                                       changes.searches.size() + changes.notes.size() +
                                       changes.resources.size()));
  // Applies each object of a map in guid order, emptying the map as it goes.
  const auto applyAll = [&](auto& map, const char* singular, const char* plural, auto&& apply) {
    if (map.empty()) return false;
    Log(kSyncApplyingChanges, "Synchronizing %u %s", static_cast<uint32_t>(map.size()),
        KindWord(map.size(), singular, plural));
    while (!map.empty()) {
      auto node = map.extract(map.begin());
      apply(node.mapped());
      ProgressStep(1);
    }
    return true;
  };
  if (applyAll(changes.notebooks, "notebook", "notebooks",
               [&](srapi::Notebook& o) { ApplyNotebook(*this, o); })) {
    CommitTran(0x1);
  }
  if (applyAll(changes.tags, "tag", "tags", [&](srapi::Tag& o) { ApplyTag(*this, o); })) {
    CommitTran(0x1);
  }
  if (applyAll(changes.searches, "saved search", "saved searches",
               [&](srapi::SavedSearch& o) { ApplySavedSearch(*this, o); })) {
    CommitTran(0x1);
  }
  applyAll(changes.notes, "note", "notes",
           [&](srapi::Note& o) { ApplyNote(*this, o, changes.resources); });
  applyAll(changes.resources, "resource", "resources",
           [&](srapi::Resource& o) { ApplyResource(*this, o); });
  CommitTran(0x1);
}

void CSync::RecvChanges() {
  CBlockTimer timer(true, u"CSync::RecvChanges: executed in ");
  try {
    const std::unique_ptr<CSavedChanges> file = SavedChanges();
    CSavedChanges& saved = *file;
    std::vector<srapi::SyncChunk> chunks;
    srapi::SyncState savedState;
    saved.Load(savedState, chunks);
    CallService("getSyncState", [&](srapi::NoteStoreClient& client, const std::string& token) {
      client.getSyncState(serverState_, token);
    });
    const bool full = fullDownload_ || (clientState_.currentTime != 0 &&
                                        clientState_.currentTime < serverState_.fullSyncBefore);
    int32_t start = clientState_.updateCount;
    if (full) {
      chunks.clear();
      start = 0;
    } else if (!chunks.empty()) {
      // A download cut short goes on after its last saved chunk.
      start = SavedChangesResumeUsn(savedState, chunks);
    }
    if (serverState_.updateCount == clientState_.updateCount) {
      Log(kSyncRetrievingChanges, "Client is up to date with the server, updateCount=%d",
          serverState_.updateCount);
    } else {
      Log(kSyncRetrievingChanges, "Client updateCount=%d, server updateCount=%d",
          clientState_.updateCount, serverState_.updateCount);
      LogMore("Retrieving list of changes from the server");
      DownloadChunks(start, chunks);
      ApplyChunks(chunks);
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
