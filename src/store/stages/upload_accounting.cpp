/*
 * Keeps count of the note and resource bytes waiting for upload and decides whether a commit would
 * reach the account's upload limit. Before a commit, ComputeUploadSize writes a QUOTAHITDELTA LONG
 * on each changed note or resource and returns the net change. CUploadSizeStage stores that change
 * as commit_size in the shared CUploadAccounting. CQuotaCheckStage reads commit_size back, so it
 * needs the size stage to have run first. The store-wide pending total is the SUM of every
 * QUOTAHITDELTA row; it is cached under the accounting's mutex and marked stale on every commit
 * and open, so the next read queries it again.
 */
#include "store/stages/upload_accounting.h"

#include <algorithm>
#include <vector>

#include "runtime/error_code.h"
#include "store/db_exception.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/stages/resource_data.h"
#include "store/stages/uid_set.h"

namespace scrivora {
namespace {

// A note whose local flags share any bit with this mask is not counted for upload.
constexpr uint32_t kUnsyncableFlags = 0x7;

constexpr SqlText kPendingTotal = "SELECT SUM(LONGVAL(data)) FROM attrs WHERE aid = ?";
// Same sum, limited to the uids in the BLOB set built by UidSetBytes.
constexpr SqlText kDeltaOfUids =
    "SELECT SUM(LONGVAL(data)) FROM attrs WHERE aid = ? AND UIDIN(uid, ?)";

int64_t ContentLengthOf(const CTran& tran, const CItem& note) {
  const CAttr* content = ContentAttr(tran, note);
  // A note without a content attribute counts as zero bytes.
  return content ? ContentLength(content->GetTextUtf8()) : 0;
}

int64_t DataSizeOf(CTran& tran, const CItem& resource) {
  return static_cast<int64_t>(ResourceDataSize(tran, resource));
}

int64_t LongValue(const CItem& item, uint32_t aid) {
  // A missing LONG reads as 0, so SetDelta treats an absent value and a zero value alike.
  const CAttr* attr = item.Find(aid, kLongAfl);
  return attr ? static_cast<int64_t>(attr->GetLong()) : 0;
}

// Sets a LONG (a value <= 0 removes it); returns new minus old.
int64_t SetDelta(CTran& tran, CItem& item, uint32_t aid, int64_t value) {
  const int64_t old = LongValue(item, aid);
  if (value <= 0) {
    // When the write fails, 0 is returned, so the failed step adds nothing to the caller's total.
    // For example, old 300 and value 500 stores 500 and returns 200; old 300 and value 0 removes
    // the LONG and returns -300.
    if (item.Find(aid, kLongAfl) && !tran.RemoveAttr(item, aid, kLongAfl)) return 0;
    return -old;
  }
  if (value != old && !tran.SetLong(item, aid, static_cast<uint64_t>(value))) return 0;
  return value - old;
}

// Whether the note counts for upload as the unit of work has it now.
bool NoteCounts(CTran& tran, const CItem& note) {
  if (const CAttr* flags = note.Find(AidOf(tran, Wk::LOCAL_FLAGS), kLocalFlagsAfl)) {
    // This reads the flags as the unit of work holds them, not as they are stored.
    if (flags->GetUInt() & kUnsyncableFlags) return false;
  }
  const uint32_t notebook_uid = GetNoteNotebook(tran, note);
  // A note with no notebook counts, and so does one whose notebook item cannot be loaded; only a
  // local-type notebook excludes it.
  if (!notebook_uid) return true;
  const CItem* notebook = tran.GetItem(notebook_uid);
  return !notebook || GetNotebookType(tran, *notebook) != kNotebookLocal;
}

bool ResourceCounts(CTran& tran, const CItem& resource) {
  const std::vector<uint32_t> notes = LinkTargets(resource, AidOf(tran, Wk::RESOURCE), kMemberSide);
  // A resource counts as its first linked note does; a resource with no linked note is not
  // counted.
  if (notes.empty()) return false;
  const CItem* note = tran.GetItem(notes.front());
  return note && NoteCounts(tran, *note);
}

// Whether the note's notebook or local flags are new or modified in this
// unit of work (a removed one is no change looked at).
bool PlacementChanged(const CTran& tran, const CItem& note) {
  return IsChanged(note.FindLink(AidOf(tran, Wk::NOTEBOOK), kNoteNotebookSide)) ||
         IsChanged(note.Find(AidOf(tran, Wk::LOCAL_FLAGS), kLocalFlagsAfl));
}

// What a changed note content adds; `last` receives the length accounted
// for at the last upload when it has to be remembered.
int64_t ContentAddition(CTran& tran, const CItem& note, int64_t& last) {
  const int64_t length = ContentLengthOf(tran, note);
  // A zero guid means the note was never uploaded, so its whole length counts.
  if (note.guid().IsZero()) return length;  // never uploaded: all of it
  int64_t previous = LongValue(note, AidOf(tran, Wk::LASTQUOTAHIT));
  // With no LASTQUOTAHIT, the stored CONTENT_LENGTH is the baseline, and it is handed back through
  // `last` so the caller saves it. For example, length 1200 and stored 1000 adds 200; length 800
  // adds 0, so a shrinking note never lowers the total.
  if (previous == 0) {
    uint32_t stored = 0;
    CSRBase& database = tran.database();
    ConnectionRef connection = database.Connection();
    item_store::ReadUInt(*connection, note.uid(), database.aid(Wk::CONTENT_LENGTH), kUIntAfl,
                         stored);
    previous = stored;
    last = previous;
  }
  return length >= previous ? length - previous : 0;
}

// A note (and its resources) to be uploaded whole, or not at all.
int64_t ResetNote(CTran& tran, uint32_t uid, bool whole) {
  CItem* note = tran.GetItem(uid);
  if (!note) return 0;
  const uint32_t delta = AidOf(tran, Wk::QUOTAHITDELTA);
  // whole=true sets each delta to the full content or data size. whole=false removes the deltas
  // and LASTQUOTAHIT values from the note and from each of its resources. The return value is the
  // net change.
  int64_t change = SetDelta(tran, *note, delta, whole ? ContentLengthOf(tran, *note) : 0);
  if (!whole) SetDelta(tran, *note, AidOf(tran, Wk::LASTQUOTAHIT), 0);
  for (uint32_t resource_uid : GetNoteResources(tran, *note)) {
    CItem* resource = tran.GetItem(resource_uid);
    if (!resource) continue;
    change += SetDelta(tran, *resource, delta, whole ? DataSizeOf(tran, *resource) : 0);
    if (!whole) SetDelta(tran, *resource, AidOf(tran, Wk::LASTQUOTAHIT), 0);
  }
  return change;
}

// The notes of a notebook: its NOTEBOOK members, else its NOTEBOOKOLD ones.
std::vector<uint32_t> NotebookNotes(const CSRBase& database, CConnection& c, uint32_t notebook) {
  std::vector<uint32_t> notes;
  item_store::ReadLinks(c, notebook, database.aid(Wk::NOTEBOOK), kNotebookNoteSide, notes);
  if (notes.empty()) {
    // NOTEBOOKOLD links are read only when the notebook has no NOTEBOOK links.
    item_store::ReadLinks(c, notebook, database.aid(Wk::NOTEBOOKOLD), kNotebookNoteSide, notes);
  }
  return notes;
}

int64_t BaseItemLong(CTran& tran, Wk attr) {
  const CItem* base = tran.GetItem(AidOf(tran, Wk::BASE_ITEM));
  // A base item that cannot be loaded reads as 0.
  return base ? LongValue(*base, AidOf(tran, attr)) : 0;
}

}  // namespace

// --- The cached total ---

int64_t CUploadAccounting::PendingTotal(CSRBase& database) {
  {
    // Only the cache check holds the mutex. The query runs under the database read lock alone, so
    // two stale readers may both query; whichever stores last clears stale_.
    std::lock_guard lock(mutex_);
    if (!stale_) return total_;
  }
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  CStatement st = connection->Statement(kPendingTotal);
  if (!st.BindUInt(1, database.aid(Wk::QUOTAHITDELTA))) ThrowBindFailure("aid");
  const int64_t total = st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : 0;
  std::lock_guard lock(mutex_);
  total_ = total;
  stale_ = false;
  return total;
}

void CUploadAccounting::MarkStale() {
  std::lock_guard lock(mutex_);
  stale_ = true;
}

CUploadAccounting* UploadAccountingOf(const CSRBase& database) {
  // Null when no CUploadTotalStage is registered; PendingUploadTotal then falls back to the
  // uncached read.
  const auto* stage = database.FindCommitStage<CUploadTotalStage>();
  return stage ? &stage->accounting() : nullptr;
}

int64_t PendingUploadTotal(CSRBase& database) {
  if (CUploadAccounting* accounting = UploadAccountingOf(database)) {
    return accounting->PendingTotal(database);
  }
  return ReadPendingUploadTotal(database);
}

int64_t ReadPendingUploadTotal(CSRBase& database) {
  // A local accounting object, so no stage's cache is read or updated.
  CUploadAccounting uncached;
  return uncached.PendingTotal(database);
}

bool IsOverUploadLimit(CSRBase& database) {
  uint64_t limit = 0, uploaded = 0;
  {
    // The read lock is released before PendingUploadTotal, which takes its own.
    ReadLockGuard guard(database.lock());
    ConnectionRef connection = database.Connection();
    const uint32_t base = database.aid(Wk::BASE_ITEM);
    item_store::ReadLong(*connection, base, database.aid(Wk::ACCT_UPLOADLIMIT), kLongAfl, limit);
    item_store::ReadLong(*connection, base, database.aid(Wk::SYNC_UPLOADED), kLongAfl, uploaded);
  }
  // A limit of 0 means no limit. Otherwise, for example, limit 1000, uploaded 700 and pending 300
  // gives 1000 >= 1000, which is over.
  if (limit == 0) return false;
  return static_cast<int64_t>(uploaded) + PendingUploadTotal(database) >=
         static_cast<int64_t>(limit);
}

// --- The upload size of a commit ---

int64_t ComputeUploadSize(CTran& tran) {
  const uint32_t content_aid = AidOf(tran, Wk::CONTENT);
  const uint32_t data_aid = AidOf(tran, Wk::RESOURCE_DATA);
  const uint32_t delta_aid = AidOf(tran, Wk::QUOTAHITDELTA);
  const uint32_t last_aid = AidOf(tran, Wk::LASTQUOTAHIT);
  // Taken first: looking at notebooks and notes loads items.
  std::vector<CItem*> pending;
  // Only pending notes and resources are taken, as raw pointers to the unit of work's items.
  for (const auto& [uid, item] : tran.live_items()) {
    if ((item->type() == kTypeNote || item->type() == kTypeResource) && IsPending(*item)) {
      pending.push_back(item.get());
    }
  }
  int64_t total = 0;
  std::vector<uint32_t> whole, none;  // the P and Q lists
  for (CItem* item : pending) {
    int64_t added = 0;
    int64_t last = 0;
    if (item->type() == kTypeNote) {
      // A note that is not new and whose placement changed goes to the `none` list when it no
      // longer counts, skipping its content. It goes to `whole` when it counts now but did not
      // count as stored.
      if (item->state() != ItemState::Created && PlacementChanged(tran, *item)) {
        if (!NoteCounts(tran, *item)) {
          none.push_back(item->uid());
          continue;
        }
        // Joining the upload: all of it is counted below, after the content.
        if (!NoteCountsForUpload(tran.database(), item->uid())) whole.push_back(item->uid());
      }
      const bool content_changed = IsChanged(item->Find(content_aid, kContentAfl)) ||
                                   IsChanged(item->Find(content_aid, kInkContentAfl));
      if (content_changed && NoteCounts(tran, *item)) added += ContentAddition(tran, *item, last);
    } else {
      const bool data_changed =
          IsChanged(item->Find(data_aid, kBlobAfl)) || IsChanged(item->Find(data_aid, kLongAfl));
      if (data_changed && ResourceCounts(tran, *item)) added += DataSizeOf(tran, *item);
    }
    // SetDelta replaces the stored delta with `added` rather than adding to it. For example, an
    // old delta of 500 and an added 200 store 200 and add -300 to the total.
    if (added > 0) total += SetDelta(tran, *item, delta_aid, added);
    if (last != 0) SetDelta(tran, *item, last_aid, last);
  }
  // These resets run after the loop, so they override the deltas set above. A uid never lands in
  // both lists, because `none` skips the `whole` check.
  for (uint32_t uid : whole) total += ResetNote(tran, uid, true);
  for (uint32_t uid : none) total += ResetNote(tran, uid, false);
  return total;
}

bool WouldExceedQuota(CTran& tran, int64_t upload_size) {
  const int64_t limit = BaseItemLong(tran, Wk::ACCT_UPLOADLIMIT);
  if (limit == 0) return false;
  CSRBase& database = tran.database();
  std::vector<uint32_t> deleted;
  for (const auto& [uid, item] : tran.removed_items()) {
    // Only items being deleted are gathered; their stored deltas no longer need upload and are
    // taken off this commit's size.
    if (item->state() == ItemState::ToDelete) deleted.push_back(uid);
  }
  int64_t remainder = upload_size;
  if (!deleted.empty()) {
    ConnectionRef connection = database.Connection();
    CStatement st = connection->Statement(kDeltaOfUids);
    if (!st.BindUInt(1, database.aid(Wk::QUOTAHITDELTA)) || !st.BindBlob(2, UidSetBytes(deleted))) {
      ThrowBindFailure("vuid.size()=%u", static_cast<unsigned>(deleted.size()));
    }
    if (st.Step() == SQLITE_ROW) remainder -= st.ColumnInt64(0);
  }
  // For example, limit 1000, upload 400, deleted deltas 100, pending 200 and uploaded 500 gives
  // 300+200+500 >= 1000, which would exceed.
  if (remainder <= 0) return false;
  return remainder + PendingUploadTotal(database) + BaseItemLong(tran, Wk::SYNC_UPLOADED) >= limit;
}

// --- Notebook quota hit ---

int64_t SetNotebookQuotaHit(CTran& tran, uint32_t notebook) {
  CSRBase& database = tran.database();
  std::vector<uint32_t> notes;
  {
    // The note uids are read under the lock; each reset then goes through the unit of work.
    ReadLockGuard guard(database.lock());
    ConnectionRef connection = database.Connection();
    notes = NotebookNotes(database, *connection, notebook);
  }
  int64_t change = 0;
  for (uint32_t uid : notes) change += ResetNote(tran, uid, true);
  return change;
}

int64_t GetNotebookQuotaHit(CSRBase& database, uint32_t notebook) {
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  CConnection& c = *connection;
  int64_t total = 0;
  // Each note adds its stored content length plus the data size of every resource it lists.
  for (uint32_t note : NotebookNotes(database, c, notebook)) {
    uint32_t length = 0;
    item_store::ReadUInt(c, note, database.aid(Wk::CONTENT_LENGTH), kUIntAfl, length);
    total += length;
    std::vector<uint32_t> resources;
    item_store::ReadLinks(c, note, database.aid(Wk::RESOURCE), kListSide, resources);
    for (uint32_t resource : resources) total += GetResourceDataSize(database, resource);
  }
  return total;
}

// --- Stages ---

bool CUploadSizeStage::BeforeCommit(CTran& tran, uint32_t flags) {
  // Reset first, so a commit that skips the computation never keeps the previous commit's size.
  accounting_->set_commit_size(0);
  if ((flags & kCommitNoUploadSize) || !tran.database().IsOpen()) return true;
  accounting_->set_commit_size(ComputeUploadSize(tran));
  return true;
}

bool CQuotaCheckStage::BeforeCommit(CTran& tran, uint32_t flags) {
  if ((flags & kCommitNoQuotaCheck) || !tran.database().IsOpen()) return true;
  if (!WouldExceedQuota(tran, accounting_->commit_size())) return true;
  // The answer from AskQuotaExceeded decides whether the commit goes on.
  return tran.database().AskQuotaExceeded(&tran);
}

bool CUploadTotalStage::BeforeCommit(CTran&, uint32_t) {
  // Every commit marks the cache stale, even one that changes no delta.
  accounting_->MarkStale();
  return true;
}

bool CUploadTotalOpenStage::OpenTables(CSRBase&, CConnection&) {
  accounting_->MarkStale();
  return true;
}

}  // namespace scrivora
