// Sending local changes: what is collected and in which order it goes, the
// update-counter check after each accepted change, local deletions, tags,
// saved searches and notebooks with their name clashes, the pending marks
// cleared at the end, and the report of what the service refused.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/text_case.h"
#include "runtime/block_timer.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/stages/uid_set.h"
#include "store/stages/upload_accounting.h"
#include "store/tags.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/srapi_text.h"
#include "sync/sync_apply.h"
#include "sync/sync_engine.h"
#include "sync/sync_exception.h"
#include "sync/sync_send.h"

namespace scrivora {
namespace {

// Rows come ordered by uid, so CollectChanges lists each item once by comparing with the previous
// uid. csn > 0 marks an attribute not yet sent, and FinishSend clears it to 0.
constexpr SqlText kChangedAttrRows =
    "SELECT a.uid, a.aid, a.afl, a.csn, i.type FROM attrs a LEFT OUTER JOIN items i ON a.uid = "
    "i.uid WHERE i.type > 0 AND a.csn > 0 ORDER BY a.uid, a.aid, a.afl";
// Used for a full download: every attribute row counts, sent or not.
constexpr SqlText kAllAttrRows =
    "SELECT a.uid, a.aid, a.afl, a.csn, i.type FROM attrs a LEFT OUTER JOIN items i ON a.uid = "
    "i.uid WHERE i.type > 0 ORDER BY a.uid, a.aid, a.afl";
constexpr SqlText kChangedExpunged =
    "SELECT guid, type, csn FROM expunged_items WHERE type > 0 AND csn > 0";
constexpr SqlText kAllExpunged = "SELECT guid, type, csn FROM expunged_items WHERE type > 0";
// Only columns 1 and 2 (aid, afl) are read by ReadAttrKeys.
constexpr SqlText kChangedAttrs =
    "SELECT data, aid, afl FROM attrs WHERE uid = ? AND csn > 0 ORDER BY aid, afl";
constexpr SqlText kAllAttrs = "SELECT data, aid, afl FROM attrs WHERE uid = ? ORDER BY aid, afl";
// Without an afl, every row of the aid is checked.
constexpr SqlText kAttrCsn = "SELECT csn FROM attrs WHERE uid = ? AND aid = ?";
constexpr SqlText kAttrCsnOfAfl = "SELECT csn FROM attrs WHERE uid = ? AND aid = ? AND afl = ?";
// Clears the unsent mark of every attribute of the items in the uid set bound as parameter 1.
constexpr SqlText kClearCsn = "UPDATE attrs SET csn = 0 WHERE UIDIN(uid, ?)";

// Of five lists, one per kind that is sent, the one for items of `type`;
// null for the kinds that are not sent.
template <class List>
List* ListOfType(uint32_t type, List& notes, List& tags, List& resources, List& notebooks,
                 List& searches) {
  // Serves both the uid lists and the guid lists of SendLists; items of any kind not handled here
  // are skipped by the callers.
  switch (type) {
    case kTypeNote:
      return &notes;
    case kTypeTag:
      return &tags;
    case kTypeResource:
      return &resources;
    case kTypeNotebook:
      return &notebooks;
    case kTypeSavedSearch:
      return &searches;
    default:
      return nullptr;
  }
}

// Note deletions go to expungeNotes in groups of at most this many guids.
constexpr size_t kNoteExpungeBatch = 100;
// Attempts at a name the service takes: the attempt number runs from 1
// while it is below this.
constexpr uint32_t kNameAttempts = 99;
constexpr std::u16string_view kUnsyncedNotebookName = u"Unsynced Notes";
// ReportUnsynced ORs this bit into the local flags of a note the service refused.
constexpr uint32_t kUnsyncableNoteFlag = 0x4;

// The texts and calls of each kind of deletion and each named kind.
struct KindTexts {
  const char16_t* expungeTimer;
  const char* expungeLine;
  const char16_t* sendTimer;
  const char* creating;
  const char* updating;
  const char* newConflict;
  const char* conflict;
  const char* nameParameter;
};

// Indexed with static_cast<int>(kind). The rows are ordered tags, saved searches, notebooks,
// notes, and this order has to follow SendKind's values. The note row has only expunge texts.
const KindTexts& TextsOf(int kind) {
  static const KindTexts kTexts[] = {
      {u"CSync::SendExpungedTags: executed in ", "Expunging server tag \"%s\"",
       u"CSync::SendChangedTags: executed in ", "Creating server tag \"%s\"",
       "Updating server tag \"%s\"", "New tag name conflict \"%s\", guid=%s",
       "Tag name conflict \"%s\", guid=%s", "Tag.name"},
      {u"CSync::SendExpungedSearches: executed in ", "Expunging server search \"%s\"",
       u"CSync::SendChangedSearches: executed in ", "Creating server saved search \"%s\"",
       "Updating server saved search \"%s\"", "New saved search name conflict \"%s\", guid=%s",
       "Saved search name conflict \"%s\", guid=%s", "SavedSearch.name"},
      {u"CSync::SendExpungedNotebooks: executed in ", "Expunging server notebook \"%s\"",
       u"CSync::SendChangedNotebooks: executed in ", "Creating server notebook \"%s\"",
       "Updating server notebook \"%s\"", "New notebook name conflict \"%s\", guid=%s",
       "Notebook name conflict \"%s\", guid=%s", "Notebook.name"},
      {u"CSync::SendExpungedNotes: executed in ", "Expunging server note \"%s\"", nullptr, nullptr,
       nullptr, nullptr, nullptr, nullptr},
  };
  return kTexts[kind];
}

bool NameEquals(std::u16string_view a, std::u16string_view b) {
  return platform::CompareNoCase(a, b) == 0;
}

// Only spaces are stripped, not tabs or other blanks. Example: "  Work " becomes "Work", and a
// name of only spaces becomes empty.
void StripBlanks(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
}

// One service object of a named kind, built from the local item.
struct NamedObject {
  // All three objects are filled with the same name and guid; only the one matching the kind is
  // passed to the service.
  srapi::Tag tag;
  srapi::SavedSearch search;
  srapi::Notebook notebook;
};

// True only when one key has both the aid and the afl; HasAid checks the aid alone.
bool ColumnsEqual(const std::vector<AttrKey>& keys, uint32_t aid, uint32_t afl) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const AttrKey& k) { return k.aid == aid && k.afl == afl; });
}

// A missing attribute reads as an empty string.
std::string StoredText(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kTextAfl);
  return attr ? std::string(attr->GetTextUtf8()) : std::string();
}

}  // namespace

// --- Shared helpers ---

std::string ServiceGuidText(const Guid& guid) {
  // The first and last characters of the text form are dropped and the hex letters A–F are
  // lowercased. The log lines put braces back around the result.
  std::string text = GuidToTextUtf8(guid);
  text = text.substr(1, text.size() - 2);
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Takes its own read lock and connection. all picks every attribute of the item; otherwise only
// those with an unsent change.
std::vector<AttrKey> ReadAttrKeys(CSRBase& database, uint32_t uid, bool all) {
  std::vector<AttrKey> keys;
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  CStatement st = connection->Statement(all ? kAllAttrs : kChangedAttrs);
  if (!st.BindUInt(1, uid)) ThrowBindFailure("uid=%u", uid);
  while (st.Step() == SQLITE_ROW) keys.push_back({st.ColumnUInt(1), st.ColumnUInt(2)});
  return keys;
}

bool HasAid(const std::vector<AttrKey>& keys, uint32_t aid) {
  return std::any_of(keys.begin(), keys.end(), [&](const AttrKey& k) { return k.aid == aid; });
}

bool HasLinkKey(const std::vector<AttrKey>& keys, uint32_t aid, uint32_t side) {
  return std::any_of(keys.begin(), keys.end(), [&](const AttrKey& k) {
    // Only the link-side bits of afl are compared, so other afl bits do not matter.
    return k.aid == aid && (k.afl & kLinkSideMask) == (side & kLinkSideMask);
  });
}

// True when any matching row has a nonzero csn. With afl 0, every afl of the aid is checked.
bool HasUnsentChange(CSRBase& database, uint32_t uid, uint32_t aid, uint32_t afl) {
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  CStatement st = connection->Statement(afl ? kAttrCsnOfAfl : kAttrCsn);
  if (!st.BindUInt(1, uid) || !st.BindUInt(2, aid) || (afl && !st.BindUInt(3, afl))) {
    ThrowBindFailure("uid=%u aid=%u", uid, aid);
  }
  while (st.Step() == SQLITE_ROW) {
    if (st.ColumnUInt(0) != 0) return true;
  }
  return false;
}

std::string SentName(const CItem& item) {
  std::u16string name;
  // If GetName fails, the name stays empty, and so does the result.
  GetName(item, name);
  std::string utf8 = Utf16ToUtf8(name);
  StripBlanks(utf8);
  return utf8;
}

// --- The run's send state ---

void CSync::ResetSendState() {
  send_ = SendLists{};
  unsynced_.clear();
  unsyncedNotebook_ = 0;
  quotaReported_ = false;
}

// emplace keeps the first entry recorded for a uid; later refusals of the same item are ignored.
void CSync::AddUnsynced(uint32_t uid, int32_t code, const std::string& parameter) {
  unsynced_.emplace(uid, UnsyncedEntry{code, parameter});
}

bool CSync::CheckUpdateCount(int32_t updateCount, uint32_t changed, bool restart) {
  // A count of 0 means the call returned none, and it is accepted unchecked.
  if (updateCount == 0) return true;
  const int32_t current = serverState_.updateCount;
  LogMore("* updateCount: %u --> %u", static_cast<uint32_t>(current),
          static_cast<uint32_t>(updateCount));
  // Compared in 64 bits so current + changed cannot overflow. Example: current 40 and one change
  // accept 41, which becomes the new count. 43 means others changed the account meanwhile.
  if (static_cast<int64_t>(updateCount) == static_cast<int64_t>(current) + changed) {
    serverState_.updateCount = updateCount;
    return true;
  }
  LogMore("Server database has been updated, resyncing...");
  // A mismatch throws ServiceChanged so the exchange restarts, or returns false when restart is
  // off.
  if (restart) throw CResyncException(CResyncException::ServiceChanged);
  return false;
}

void CSync::CollectChanges() {
  send_ = SendLists{};
  // settled_ is rebuilt here; SendNamedItem fills it with items that had nothing to send.
  settled_.clear();
  CTran& tran = OpenTran();
  ReadLockGuard guard(database_.lock());
  // Local notebooks, their notes and those notes' resources stay here.
  std::set<uint32_t> excluded;
  const uint32_t flagsAid = database_.aid(Wk::FLAGS);
  const uint32_t resourceAid = database_.aid(Wk::RESOURCE);
  for (uint32_t uid : ListMembers(tran, Wk::NOTEBOOKS)) {
    CItem* notebook = tran.GetItem(uid);
    // Only notebooks whose flags carry kNotebookLocal are excluded, along with their notes and
    // resources.
    if (!notebook || !(GetFlags(*notebook, flagsAid) & kNotebookLocal)) continue;
    excluded.insert(uid);
    std::vector<uint32_t> notes =
        LinkTargets(*notebook, database_.aid(Wk::NOTEBOOK), kNotebookNoteSide);
    // The NOTEBOOKOLD links are read only when the notebook has no NOTEBOOK links.
    if (notes.empty()) {
      notes = LinkTargets(*notebook, database_.aid(Wk::NOTEBOOKOLD), kNotebookNoteSide);
    }
    for (uint32_t note : notes) {
      excluded.insert(note);
      if (CItem* item = tran.GetItem(note)) {
        for (uint32_t resource : LinkTargets(*item, resourceAid, kListSide)) {
          excluded.insert(resource);
        }
      }
    }
  }
  send_.excluded.assign(excluded.begin(), excluded.end());

  ConnectionRef connection = database_.Connection();
  {
    CStatement st = connection->Statement(fullDownload_ ? kAllAttrRows : kChangedAttrRows);
    uint32_t last = 0;
    while (st.Step() == SQLITE_ROW) {
      const uint32_t uid = st.ColumnUInt(0);
      // Skips the rest of an item already listed, local-only rows and excluded items. last changes
      // only when an item is listed, so an item whose first row is local can still be listed by a
      // later row.
      if (uid == last || (st.ColumnUInt(2) & kAflLocal) || excluded.count(uid)) continue;
      std::vector<uint32_t>* list = ListOfType(st.ColumnUInt(4), send_.notes, send_.tags,
                                               send_.resources, send_.notebooks, send_.searches);
      if (!list) continue;
      list->push_back(uid);
      last = uid;
    }
  }
  CStatement st = connection->Statement(fullDownload_ ? kAllExpunged : kChangedExpunged);
  while (st.Step() == SQLITE_ROW) {
    const auto bytes = st.ColumnBlob(0);
    // Only 16-byte guids are taken; any other blob is skipped.
    if (bytes.size() != 16) continue;
    const Guid guid = Guid::FromBytes(bytes.data());
    std::vector<Guid>* set =
        ListOfType(st.ColumnUInt(1), send_.expungedNotes, send_.expungedTags,
                   send_.expungedResources, send_.expungedNotebooks, send_.expungedSearches);
    if (set) set->push_back(guid);
  }
}

void CSync::FinishSend() {
  // Opened so StoreStateWhenChanged has a unit of work to write into before the forced commit.
  OpenTran();
  StoreStateWhenChanged(tran_.get());
  CommitTran(0x1 | 0x2);
  // The write lock covers the guid checks and the clearing of the unsent marks.
  WriteLockGuard guard(database_.lock());
  ConnectionRef connection = database_.Connection();
  // An accepted item has a guid. When the commit of the guids failed, the
  // store still holds it without one: its change stays pending, and the next
  // run makes it again (a named kind meets its service object by name).
  std::vector<uint32_t> uids;
  for (uint32_t uid : sent_) {
    Guid guid;
    // A uid is kept when the store has no guid row for it, or when its guid is nonzero.
    if (!item_store::GuidOfUid(*connection, uid, guid) || !guid.IsZero()) uids.push_back(uid);
  }
  // Settled items had nothing to send, so their marks are cleared too.
  uids.insert(uids.end(), settled_.begin(), settled_.end());
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.empty()) return;
  CDBTransaction transaction(*connection);
  CStatement st = connection->Statement(kClearCsn);
  if (!st.BindBlob(1, UidSetBytes(uids))) {
    ThrowBindFailure("uidCollection.size()=%u", static_cast<uint32_t>(uids.size()));
  }
  // A statement that does not complete leaves the transaction to roll back.
  if (st.StepDone()) {
    transaction.Commit();
  } else {
    LogMore("Can't clear the marks of the sent changes, error: %s",
            sqlite3_errmsg(connection->handle()));
  }
}

void CSync::SendChanges() {
  CBlockTimer timer(true, u"CSync::SendChanges: executed in ");
  // Over the upload limit nothing is collected or sent, not even deletions, and FinishSend is not
  // called.
  if (IsOverUploadLimit(database_)) {
    Log(kSyncSendingChanges, "Server items update skipped due to exceeded quota");
    return;
  }
  try {
    CollectChanges();
    const SendLists& s = send_;
    const size_t expunged = s.expungedTags.size() + s.expungedSearches.size() +
                            s.expungedNotebooks.size() + s.expungedNotes.size() +
                            s.expungedResources.size();
    const size_t changed = s.tags.size() + s.searches.size() + s.notebooks.size() + s.notes.size() +
                           s.resources.size();
    // The progress total is every deletion plus every change collected.
    SetProgress(0, static_cast<uint32_t>(expunged + changed));
    if (expunged) {
      Log(kSyncSendingChanges, "Expunging server items");
      SendExpungedTags();
      SendExpungedSearches();
      // Runs before the notes and notebooks are expunged, and only when some deletion was
      // collected.
      FixExpungedNotebookConflicts();
      SendExpungedNotes();
      SendExpungedResources();
    }
    if (changed) {
      Log(kSyncSendingChanges, "Updating server items");
      SendChangedTags();
      SendChangedSearches();
      SendChangedNotebooks();
      SendChangedNotes();
      SendChangedResources();
    }
    // Notebooks go after every note was sent, so no note still needs them.
    SendExpungedNotebooks();
  } catch (...) {
    // What the service accepted before the failure keeps its mark.
    try {
      FinishSend();
    } catch (const std::exception& e) {
      LogMore("%s", e.what());
    }
    throw;
  }
  FinishSend();
}

// --- Local deletions ---

void CSync::ForgetExpunged(const std::vector<Guid>& done) {
  // An empty list does nothing; otherwise the write lock is held while the store forgets the
  // guids.
  if (done.empty()) return;
  WriteLockGuard guard(database_.lock());
  ConnectionRef connection = database_.Connection();
  item_store::ForgetExpunged(*connection, done);
}

void CSync::SendExpunged(SendKind kind, const std::vector<Guid>& guids) {
  if (guids.empty()) return;
  const KindTexts& texts = TextsOf(static_cast<int>(kind));
  // Notes come here only from their own step, which is timed already.
  CBlockTimer timer(kind != SendKind::Note, texts.expungeTimer);
  std::vector<Guid> done;
  try {
    for (const Guid& guid : guids) {
      const std::string text = ServiceGuidText(guid);
      LogMore(texts.expungeLine, text.c_str());
      try {
        // The call name given to CallService matches the call the lambda makes.
        const int32_t count = CallService(kind == SendKind::Tag           ? "expungeTag"
                                          : kind == SendKind::SavedSearch ? "expungeSearch"
                                          : kind == SendKind::Notebook    ? "expungeNotebook"
                                                                          : "expungeNote",
                                          [&](srapi::NoteStoreClient& c, const std::string& t) {
                                            switch (kind) {
                                              case SendKind::Tag:
                                                return c.expungeTag(t, text);
                                              case SendKind::SavedSearch:
                                                return c.expungeSearch(t, text);
                                              case SendKind::Notebook:
                                                return c.expungeNotebook(t, text);
                                              case SendKind::Note:
                                                break;
                                            }
                                            return c.expungeNote(t, text);
                                          });
        // Recorded before CheckUpdateCount, so a ServiceChanged throw still forgets this guid.
        done.push_back(guid);
        CheckUpdateCount(count, 1);
      } catch (const srapi::SRAPINotFoundException& e) {
        LogMore("* SRAPINotFoundException: id=\"%s\" key=\"%s\"", e.id.c_str(), e.key.c_str());
        done.push_back(guid);
      } catch (const srapi::SRAPIUserException& e) {
        // A permission refusal also counts as done, so the guid is forgotten and not sent again;
        // other user errors propagate.
        if (e.errorCode != srapi::SRAPIErrorCode::PERMISSION_DENIED) throw;
        LogMore("* SRAPIUserException: errorCode=%s parameter=\"%s\"",
                srapi::ErrorCodeName(e.errorCode).c_str(), e.parameter.c_str());
        done.push_back(guid);
      }
      ProgressStep(1);
    }
  } catch (...) {
    // On any failure, the guids finished so far are forgotten before the rethrow, so they are not
    // sent again.
    ForgetExpunged(done);
    throw;
  }
  ForgetExpunged(done);
}

void CSync::SendExpungedTags() {
  SendExpunged(SendKind::Tag, send_.expungedTags);
}

void CSync::SendExpungedSearches() {
  SendExpunged(SendKind::SavedSearch, send_.expungedSearches);
}

void CSync::SendExpungedNotebooks() {
  SendExpunged(SendKind::Notebook, send_.expungedNotebooks);
}

// Resources have no call of their own: their deletion reaches the service
// with their note.
void CSync::SendExpungedResources() {
  // The guids are forgotten at once and counted as progress, with no call made.
  const std::vector<Guid>& guids = send_.expungedResources;
  if (guids.empty()) return;
  CBlockTimer timer(true, u"CSync::SendExpungedResources: executed in ");
  ForgetExpunged(guids);
  ProgressStep(static_cast<uint32_t>(guids.size()));
}

void CSync::SendExpungedNotes() {
  const std::vector<Guid>& all = send_.expungedNotes;
  if (all.empty()) return;
  CBlockTimer timer(true, TextsOf(static_cast<int>(SendKind::Note)).expungeTimer);
  std::vector<Guid> done;
  try {
    for (size_t next = 0; next < all.size();) {
      // Example: 250 notes go as three groups, guids 0–99, 100–199 and 200–249.
      const size_t end = std::min(all.size(), next + kNoteExpungeBatch);
      std::vector<Guid> batch(all.begin() + static_cast<ptrdiff_t>(next),
                              all.begin() + static_cast<ptrdiff_t>(end));
      const uint32_t size = static_cast<uint32_t>(batch.size());
      // next moves past the group before any call, so the one-by-one fallback below starts after
      // it.
      next = end;
      while (!batch.empty()) {
        std::vector<std::string> texts;
        for (const Guid& guid : batch) {
          texts.push_back(ServiceGuidText(guid));
          LogMore("Expunging server note \"%s\"", texts.back().c_str());
        }
        try {
          const int32_t count =
              CallService("expungeNotes", [&](srapi::NoteStoreClient& c, const std::string& t) {
                return c.expungeNotes(t, texts);
              });
          // Marked done before the count check, so a ServiceChanged throw still forgets the group.
          done.insert(done.end(), batch.begin(), batch.end());
          CheckUpdateCount(count, static_cast<uint32_t>(batch.size()));
          break;
        } catch (const srapi::SRAPINotFoundException& e) {
          // The not-found key names one guid of the group. That guid is done and leaves the group,
          // and the rest is sent again, for example 99 after 100.
          const auto found = std::find(texts.begin(), texts.end(), e.key);
          // A not-found for another id or an unknown key propagates.
          if (e.id != "Note.guid" || found == texts.end()) throw;
          LogMore("* SRAPINotFoundException: id=\"%s\" key=\"%s\"", e.id.c_str(), e.key.c_str());
          const auto at = batch.begin() + (found - texts.begin());
          done.push_back(*at);
          batch.erase(at);
        } catch (const srapi::SRAPIUserException& e) {
          if (e.errorCode != srapi::SRAPIErrorCode::PERMISSION_DENIED || e.parameter != "Note") {
            throw;
          }
          LogMore("* SRAPIUserException: errorCode=%s parameter=\"%s\"",
                  srapi::ErrorCodeName(e.errorCode).c_str(), e.parameter.c_str());
          // Only a permission refusal on Note switches to one by one; what is done so far is
          // forgotten first.
          ForgetExpunged(done);
          done.clear();
          // Those the service no longer had are done; the rest go one by
          // one, as the other kinds do.
          ProgressStep(size - static_cast<uint32_t>(batch.size()));
          std::vector<Guid> rest = batch;
          rest.insert(rest.end(), all.begin() + static_cast<ptrdiff_t>(next), all.end());
          // The per-guid pass forgets its own successes. The return skips the final
          // ForgetExpunged, whose list was already cleared.
          SendExpunged(SendKind::Note, rest);
          return;
        }
      }
      // Counts the whole group, including the guids removed as not found.
      ProgressStep(size);
    }
  } catch (...) {
    ForgetExpunged(done);
    throw;
  }
  ForgetExpunged(done);
}

void CSync::FixExpungedNotebookConflicts() {
  if (send_.expungedNotebooks.empty()) return;
  CBlockTimer timer(true, u"CSync::FixExpungedNotebookConflicts: executed in ");
  // An exact-case set, so only a name equal in case to a local one causes a rename.
  std::set<std::u16string> localNames;
  {
    CTran& tran = OpenTran();
    ReadLockGuard guard(database_.lock());
    for (uint32_t uid : ListMembers(tran, Wk::NOTEBOOKS)) {
      std::u16string name;
      if (CItem* item = tran.GetItem(uid); item && GetName(*item, name)) localNames.insert(name);
    }
  }
  for (const Guid& guid : send_.expungedNotebooks) {
    const std::string text = ServiceGuidText(guid);
    try {
      srapi::Notebook notebook;
      CallService("getNotebook", [&](srapi::NoteStoreClient& c, const std::string& t) {
        c.getNotebook(notebook, t, text);
      });
      const bool isDefault = notebook.__isset.defaultNotebook && notebook.defaultNotebook;
      // Only the default notebook, or one whose name a local notebook uses, is renamed.
      if (!isDefault && !localNames.count(Utf8ToUtf16(notebook.name))) continue;
      // The name is freed for a local notebook that has it, and the default
      // moves elsewhere before the notebook goes.
      srapi::Notebook renamed;
      renamed.__set_guid(text);
      // The suffix carries the local date and time, with seconds.
      renamed.__set_name(
          notebook.name + " (Expunged on " +
          Utf16ToUtf8(LocalDateTimeText(kDateTimeDate | kDateTimeTime | kDateTimeSeconds)) + ")");
      renamed.__set_defaultNotebook(false);
      LogMore("Renaming to be expunged server notebook \"%s\" to \"%s\"", notebook.name.c_str(),
              renamed.name.c_str());
      LogMore("* guid={%s}", text.c_str());
      const int32_t count =
          CallService("updateNotebook", [&](srapi::NoteStoreClient& c, const std::string& t) {
            return c.updateNotebook(t, renamed);
          });
      // A count mismatch here only returns false, with no restart.
      CheckUpdateCount(count, 1, false);
    } catch (const std::exception&) {
      // The notebook is expunged as it is.
    }
  }
}

// --- Tags, saved searches, notebooks ---

void CSync::SendChangedTags() {
  if (send_.tags.empty()) return;
  // Parents first: by the number of ancestors, uid order among equals.
  std::vector<std::pair<size_t, uint32_t>> depths;
  {
    CTran& tran = OpenTran();
    ReadLockGuard guard(database_.lock());
    // Depth is the number of parent tags, for example 0 for a root tag and 1 for its child.
    for (uint32_t uid : send_.tags) depths.emplace_back(GetParentTags(tran, uid).size(), uid);
  }
  // stable_sort keeps the collected order among tags of equal depth, so every parent gets its guid
  // before its children are sent.
  std::stable_sort(depths.begin(), depths.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> ordered;
  for (const auto& [depth, uid] : depths) ordered.push_back(uid);
  SendChangedNamed(SendKind::Tag, ordered);
}

void CSync::SendChangedSearches() {
  SendChangedNamed(SendKind::SavedSearch, send_.searches);
}

void CSync::SendChangedNotebooks() {
  SendChangedNamed(SendKind::Notebook, send_.notebooks);
}

void CSync::SendChangedNamed(SendKind kind, const std::vector<uint32_t>& uids) {
  if (uids.empty()) return;
  CBlockTimer timer(true, TextsOf(static_cast<int>(kind)).sendTimer);
  for (uint32_t uid : uids) {
    // Each item counts one progress step, whether it was sent, settled or skipped.
    SendNamedItem(kind, uid);
    ProgressStep(1);
  }
}

void CSync::SendNamedItem(SendKind kind, uint32_t uid) {
  const KindTexts& texts = TextsOf(static_cast<int>(kind));
  // The name map of the kind; a rename made to resolve a clash is written back to it.
  NameMap& names = kind == SendKind::Tag           ? tagNames_
                   : kind == SendKind::SavedSearch ? searchNames_
                                                   : notebookNames_;
  CTran& tran = OpenTran();
  NamedObject object;
  std::string name;
  std::u16string localName;
  Guid guid;
  {
    ReadLockGuard guard(database_.lock());
    CItem* item = tran.GetItem(uid);
    if (!item) return;
    guid = item->guid();
    // An item with no guid yet, or any item on a full download, reads all its attributes; others
    // read only the unsent ones.
    const std::vector<AttrKey> keys = ReadAttrKeys(database_, uid, guid.IsZero() || fullDownload_);
    // The name is the text attribute with aid 0.
    const bool nameRead = ColumnsEqual(keys, 0, kTextAfl);
    const uint32_t flagsAid = database_.aid(Wk::FLAGS);
    const uint32_t uriAid = database_.aid(Wk::URI);
    const uint32_t descriptionAid = database_.aid(Wk::DESCRIPTION);
    bool changed = nameRead;
    switch (kind) {
      case SendKind::Tag:
        changed = changed || HasLinkKey(keys, database_.aid(Wk::SUBCATEGORY), kMemberSide);
        break;
      case SendKind::SavedSearch:
        changed = changed || ColumnsEqual(keys, database_.aid(Wk::QUERY), kTextAfl) ||
                  ColumnsEqual(keys, flagsAid, kUIntAfl);
        break;
      default:
        changed = changed || ColumnsEqual(keys, uriAid, kTextAfl) ||
                  ColumnsEqual(keys, descriptionAid, kTextAfl) ||
                  ColumnsEqual(keys, flagsAid, kUIntAfl);
        break;
    }
    // Nothing the service holds changed. The item is settled, and FinishSend clears its marks
    // without a call.
    if (!changed) {
      settled_.insert(uid);
      return;
    }
    GetName(*item, localName);
    name = SentName(*item);
    // An empty name, or one of only spaces, is sent as a placeholder.
    if (name.empty()) name = "<no name>";
    if (kind == SendKind::Tag) {
      // The tag holds the entry of the name it is sent under unless another
      // tag of that name came first; a name stored with blanks around it has
      // its entry under the stored name.
      auto entry = tagNames_.find(Utf8ToUtf16(name));
      if (entry == tagNames_.end()) entry = tagNames_.find(localName);
      // The entry is held by another uid, or by none: the tag is skipped and stays pending.
      if (entry == tagNames_.end() || entry->second != uid) {
        LogMore("Skipping duplicate tag \"%s\"", name.c_str());
        return;
      }
      if (const uint32_t parentUid = GetParentTag(tran, *item)) {
        CItem* parent = tran.GetItem(parentUid);
        // The parent is gone or has no guid yet. The tag stays pending, since it is neither sent
        // nor settled, and goes in a later run.
        if (!parent || parent->guid().IsZero()) {
          LogMore("Skipping tag \"%s\" with yet unsynced parent tag \"%s\"", name.c_str(),
                  parent ? SentName(*parent).c_str() : "");
          return;
        }
        object.tag.__set_parentGuid(ServiceGuidText(parent->guid()));
      }
    } else if (kind == SendKind::SavedSearch) {
      std::u16string query;
      uint8_t format = 0;
      GetSavedSearchQuery(tran, *item, query, format);
      if (!query.empty()) {
        object.search.__set_query(Utf16ToUtf8(query));
        // A stored format of 2 is sent as 2; any other value is sent as 1.
        object.search.__set_format(format == 2 ? 2 : 1);
      }
    } else {
      const uint32_t flags = GetFlags(*item, flagsAid);
      // Default and published flags are sent only when the flags attribute changed.
      if (ColumnsEqual(keys, flagsAid, kUIntAfl)) {
        object.notebook.__set_defaultNotebook((flags & kNotebookDefault) != 0);
        object.notebook.__set_published((flags & kNotebookTypeMask) == kNotebookPublished);
      }
      const bool descriptionRead = ColumnsEqual(keys, descriptionAid, kTextAfl);
      if (ColumnsEqual(keys, uriAid, kTextAfl) || descriptionRead) {
        srapi::Publishing publishing;
        const std::string uri = StoredText(*item, uriAid);
        // An empty stored uri is sent as "default".
        publishing.__set_uri(uri.empty() ? "default" : uri);
        // The service takes no empty description: a cleared one is not sent.
        const std::string description = StoredText(*item, descriptionAid);
        if (descriptionRead && !description.empty()) {
          publishing.__set_publicDescription(description);
        }
        // Sort field and direction come from the flags bits.
        publishing.__set_order((flags & kNotebookSortField) ? 2 : 1);
        publishing.__set_ascending((flags & kNotebookAscending) != 0);
        object.notebook.__set_publishing(publishing);
      }
    }
  }

  // Stores the guid on the item when the store does not map it to it yet.
  const auto storeGuid = [&](const std::string& text) {
    bool ok = true;
    {
      ReadLockGuard guard(database_.lock());
      CItem* item = tran.GetItem(uid);
      if (item && item->guid() != guid) ok = tran.SetGuid(*item, guid);
      ok = ok && item;
    }
    if (!ok) LogMore("* guid={%s} FAILED", text.c_str());
    return ok;
  };
  std::string sendName = name;
  std::exception_ptr refusal;
  // attempt runs from 1 while below kNameAttempts, so there are at most 98 calls. Each name clash,
  // adopted or renamed, uses one.
  for (uint32_t attempt = 1; attempt < kNameAttempts;) {
    try {
      int32_t updateCount = 0;
      object.tag.__set_name(sendName);
      object.search.__set_name(sendName);
      object.notebook.__set_name(sendName);
      // A zero guid creates the object, and the service's answer gives the guid.
      if (guid.IsZero()) {
        LogMore(texts.creating, sendName.c_str());
        std::string created;
        CallService(kind == SendKind::Tag           ? "createTag"
                    : kind == SendKind::SavedSearch ? "createSearch"
                                                    : "createNotebook",
                    [&](srapi::NoteStoreClient& c, const std::string& t) {
                      if (kind == SendKind::Tag) {
                        srapi::Tag out;
                        c.createTag(out, t, object.tag);
                        created = out.guid, updateCount = out.updateSequenceNum;
                      } else if (kind == SendKind::SavedSearch) {
                        srapi::SavedSearch out;
                        c.createSearch(out, t, object.search);
                        created = out.guid, updateCount = out.updateSequenceNum;
                      } else {
                        srapi::Notebook out;
                        c.createNotebook(out, t, object.notebook);
                        created = out.guid, updateCount = out.updateSequenceNum;
                      }
                    });
        guid = GuidFromService(created);
        if (storeGuid(created)) LogMore("* guid={%s}", created.c_str());
      } else {
        const std::string text = ServiceGuidText(guid);
        object.tag.__set_guid(text);
        object.search.__set_guid(text);
        object.notebook.__set_guid(text);
        LogMore(texts.updating, sendName.c_str());
        LogMore("* guid={%s}", text.c_str());
        updateCount = CallService(kind == SendKind::Tag           ? "updateTag"
                                  : kind == SendKind::SavedSearch ? "updateSearch"
                                                                  : "updateNotebook",
                                  [&](srapi::NoteStoreClient& c, const std::string& t) {
                                    if (kind == SendKind::Tag) return c.updateTag(t, object.tag);
                                    if (kind == SendKind::SavedSearch) {
                                      return c.updateSearch(t, object.search);
                                    }
                                    return c.updateNotebook(t, object.notebook);
                                  });
        storeGuid(text);
        const std::u16string sent = Utf8ToUtf16(sendName);
        // When the sent name differs case-insensitively from the local one, for example "Work
        // [2]", the local item and the name map take it, and the batch is offered for commit.
        if (!NameEquals(sent, localName)) {
          {
            ReadLockGuard guard(database_.lock());
            CItem* item = tran.GetItem(uid);
            if (item && tran.SetText(*item, 0, 0, std::u16string_view(sent))) {
              names[sent] = uid;
            }
          }
          CommitTran(0);
        }
      }
      // Checked only after the call succeeded; a mismatch throws ServiceChanged and restarts the
      // exchange.
      CheckUpdateCount(updateCount, 1);
      sent_.insert(uid);
      return;
    } catch (const srapi::SRAPIUserException& e) {
      // Only a data conflict on this kind's name field is handled; every other error propagates.
      if (e.errorCode != srapi::SRAPIErrorCode::DATA_CONFLICT ||
          e.parameter != texts.nameParameter) {
        throw;
      }
      // Kept so that running out of attempts rethrows the last refusal.
      refusal = std::current_exception();
      if (guid.IsZero()) {
        // Made on another device (or by an answer that never arrived): the
        // local item takes the service object's guid and updates it.
        std::string found;
        const std::u16string wanted = Utf8ToUtf16(name);
        // Takes the guid of the first service object whose name matches case-insensitively.
        const auto match = [&](const auto& list) {
          for (const auto& o : list) {
            if (NameEquals(Utf8ToUtf16(o.name), wanted)) return o.guid;
          }
          return std::string();
        };
        CallService(kind == SendKind::Tag           ? "listTags"
                    : kind == SendKind::SavedSearch ? "listSearches"
                                                    : "listNotebooks",
                    [&](srapi::NoteStoreClient& c, const std::string& t) {
                      if (kind == SendKind::Tag) {
                        std::vector<srapi::Tag> list;
                        c.listTags(list, t);
                        found = match(list);
                      } else if (kind == SendKind::SavedSearch) {
                        std::vector<srapi::SavedSearch> list;
                        c.listSearches(list, t);
                        found = match(list);
                      } else {
                        std::vector<srapi::Notebook> list;
                        c.listNotebooks(list, t);
                        found = match(list);
                      }
                    });
        const Guid adopted = GuidFromService(found);
        // No service object has the name, so the refusal propagates.
        if (adopted.IsZero()) throw;
        LogMore(texts.newConflict, name.c_str(), found.c_str());
        // The next attempt updates the adopted object instead of creating one.
        guid = adopted;
      } else {
        LogMore(texts.conflict, name.c_str(), ServiceGuidText(guid).c_str());
        const std::string base = Utf16ToUtf8(localName);
        bool renamed = false;
        // Numbers start above the attempt number and skip names already in the map. Example: a
        // clash on attempt 1 tries "Work [2]", and "Work [3]" if the map holds that.
        for (uint32_t number = attempt + 1; number < kNameAttempts && !renamed; ++number) {
          const std::string candidate = FormatText("%s [%u]", base.c_str(), number);
          if (names.count(Utf8ToUtf16(candidate))) continue;
          sendName = candidate;
          renamed = true;
        }
        // Every number up to kNameAttempts is taken, so the refusal propagates.
        if (!renamed) throw;
      }
      ++attempt;
    }
  }
  // Reached only when every attempt was refused; the last refusal is thrown.
  if (refusal) std::rethrow_exception(refusal);
}

// --- The report of refused items ---

uint32_t CSync::UnsyncedNotebook() {
  return LocalNotebookNamed(unsyncedNotebook_, kUnsyncedNotebookName);
}

bool CSync::ReportUnsynced() {
  // Returns false whenever anything was refused, and Sync then reports the run as failed.
  if (unsynced_.empty()) return true;
  CTran& tran = OpenTran();
  ReadLockGuard guard(database_.lock());
  const uint32_t count = static_cast<uint32_t>(unsynced_.size());
  LogMore(count == 1 ? "%u item was not synchronized" : "%u items were not synchronized", count);
  const uint32_t localFlagsAid = database_.aid(Wk::LOCAL_FLAGS);
  for (const auto& [uid, entry] : unsynced_) {
    CItem* item = tran.GetItem(uid);
    if (!item) continue;
    const std::string text = entry.parameter + " (" + srapi::ErrorCodeName(entry.code) + ")";
    // Items that are not notes are only logged.
    if (!IsMember(tran, *item, Wk::ACTIVE_NOTES) && !IsMember(tran, *item, Wk::DELETED_NOTES)) {
      LogMore("* Item %u, error: %s", uid, text.c_str());
      continue;
    }
    LogMore("* Note %u, error: %s", uid, text.c_str());
    // ClearMarkers removes this text from the note once it is received, sent or settled.
    tran.SetText(*item, database_.aid(Wk::SYNC_ERRORTEXT), 0, std::string_view(text));
    // A note over the upload limit is not at fault itself: it stays where it
    // is and goes again once the account has room.
    if (entry.code == srapi::SRAPIErrorCode::QUOTA_REACHED) continue;
    const CAttr* flags = item->Find(localFlagsAid, kLocalFlagsAfl);
    // The unsyncable bit is ORed into the existing value, and the attribute is removed and added
    // back with the new value.
    const uint32_t value = (flags ? flags->GetUInt() : 0) | kUnsyncableNoteFlag;
    if (flags) tran.RemoveAttr(*item, localFlagsAid, kLocalFlagsAfl);
    tran.AddAttr(*item, CAttr::Create(localFlagsAid, kLocalFlagsAfl, &value, sizeof value));
    // UnsyncedNotebook may create the notebook in the same unit of work. The note is then looked
    // up again rather than reusing the earlier pointer.
    const uint32_t notebook = UnsyncedNotebook();
    CItem* again = tran.GetItem(uid);
    if (!again) continue;
    if (again->guid().IsZero()) {
      // A note the service never had simply moves into the notebook.
      SetNoteNotebook(tran, *again, notebook);
    } else {
      // Moved aside without leaving the service: it keeps its guid, so its
      // service copy is neither orphaned nor expunged later.
      const bool active = IsMember(tran, *again, Wk::ACTIVE_NOTES);
      // An active note relinks through NOTEBOOK; a deleted one through NOTEBOOKOLD.
      tran.SetLinks(*again, database_.aid(active ? Wk::NOTEBOOK : Wk::NOTEBOOKOLD),
                    kNoteNotebookSide, std::span(&notebook, 1));
    }
  }
  return false;
}

}  // namespace scrivora
