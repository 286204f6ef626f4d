// The sync run as a whole: sign-in, the exchange with its restarts, the
// closing steps and log lines, and the batching commit every step uses.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "platform/text_case.h"
#include "runtime/block_timer.h"
#include "runtime/error_code.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item.h"
#include "store/item_kinds.h"
#include "store/note_content.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/stages/uid_set.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/http_transport.h"
#include "sync/sync_engine.h"
#include "sync/sync_exception.h"
#include "sync/sync_failure.h"
#include "sync/sync_service.h"
#include "sync/sync_state.h"

namespace scrivora {
namespace {

// A batch is committed once it holds this much or is this old.
constexpr uint64_t kCommitBatchBytes = 0x2000000;
// Fifteen seconds expressed in days, the unit Now() works in: FinishRunLog multiplies a difference
// of Now() values by 86400 to get seconds.
constexpr double kCommitBatchDays = 15.0 / 86400.0;
// ConflictNotebook finds or creates the local notebook with this name. LocalNotebookNamed compares
// it with ==, so the match is exact and case-sensitive.
constexpr std::u16string_view kConflictNotebookName = u"Conflicting Changes";
// Restarts of the exchange one run allows; a cause that keeps coming back (an
// object the service lists but no longer has, a token expired as soon as it
// is issued) then fails the run instead of looping.
constexpr int kMaxExchangeRestarts = 5;
// Parameter 1 is the item uid and parameter 2 is the aid set serialized by UidSetBytes. LIMIT 1
// stops at the first matching row, so the query only answers whether one exists.
constexpr SqlText kHasAnyAttr = "SELECT 1 FROM attrs WHERE uid = ? AND UIDIN(aid, ?) LIMIT 1";

// The changed-kinds flag of an item type; 0 for the others.
uint32_t KindOfType(uint32_t type) {
  // Types outside the five sent kinds give 0, so callers can OR the result into a mask without
  // checking the type first.
  switch (type) {
    case kTypeTag:
      return kSyncKindTag;
    case kTypeNotebook:
      return kSyncKindNotebook;
    case kTypeNote:
      return kSyncKindNote;
    case kTypeResource:
      return kSyncKindResource;
    case kTypeSavedSearch:
      return kSyncKindSavedSearch;
    default:
      return 0;
  }
}

// ORs the kind flag of every pending live item and of every removed item. Removed items count
// whether or not IsPending holds. Example: a pending note plus a removed tag gives kSyncKindNote |
// kSyncKindTag.
uint32_t PendingKinds(const CTran& tran) {
  uint32_t kinds = 0;
  for (const auto& [uid, item] : tran.live_items()) {
    if (IsPending(*item)) kinds |= KindOfType(item->type());
  }
  for (const auto& [uid, item] : tran.removed_items()) kinds |= KindOfType(item->type());
  return kinds;
}

// Sums Size() over pending live items only. Removed items add nothing to the figure CommitTran
// compares with kCommitBatchBytes.
uint64_t PendingSize(const CTran& tran) {
  uint64_t size = 0;
  for (const auto& [uid, item] : tran.live_items()) {
    if (IsPending(*item)) size += item->Size();
  }
  return size;
}

// Brings the derived data (length, digest, title, plain text, source) of
// every note the unit of work changed, and of the notes of the resources it
// changed, up to date before the commit writes them and the index.
void RefreshDerivedNoteData(CTran& tran) {
  CSRBase& db = tran.database();
  const uint32_t resourceAid = db.aid(Wk::RESOURCE);
  // A set, so a note that changed directly and is also reached through a changed resource is
  // refreshed only once.
  std::set<uint32_t> notes;
  std::vector<uint32_t> resources;
  for (const auto& [uid, item] : tran.live_items()) {
    if (!IsPending(*item)) continue;
    if (item->type() == kTypeNote) notes.insert(uid);
    if (item->type() == kTypeResource) resources.push_back(uid);
  }
  // The read lock covers the resource link look-ups and the note reads and updates below.
  ReadLockGuard guard(db.lock());
  ConnectionRef connection = db.Connection();
  for (uint32_t uid : resources) {
    CItem* resource = tran.GetItem(uid);
    if (!resource) continue;
    // Each changed resource adds the notes it links to on the member side. A note whose resource
    // changed gets its derived data rebuilt even if the note itself was untouched.
    for (uint32_t note : LinkTargets(*resource, resourceAid, kMemberSide)) notes.insert(note);
  }
  // All note updates run inside one database transaction, committed after the loop; a throw from
  // UpdateNoteContentAttributes skips that Commit.
  CDBTransaction transaction(*connection);
  for (uint32_t note : notes) {
    CItem* item = tran.GetItem(note);
    // Uids gathered through resource links may be gone from the unit of work or may not be notes;
    // those are skipped.
    if (!item || item->type() != kTypeNote) continue;
    // A note that already has its source reports false; nothing to do then.
    UpdateNoteContentAttributes(tran, note);
  }
  transaction.Commit();
}

// Whether the stored item has an attribute of one of the aids (sorted).
bool HasAnyAttr(CConnection& connection, uint32_t uid, const std::vector<uint32_t>& aids) {
  CStatement st = connection.Statement(kHasAnyAttr);
  // A bind failure throws rather than returning false, so a bind error is never taken for an item
  // without markers.
  if (!st.BindUInt(1, uid) || !st.BindBlob(2, UidSetBytes(aids))) {
    throw CDBException(CDBException::CantBindParameter, "HasAnyAttr");
  }
  // Only SQLITE_ROW counts as a match; SQLITE_DONE and any error code both give false.
  return st.Step() == SQLITE_ROW;
}

}  // namespace

// Case-insensitive ordering through the platform comparison: names that differ only in case
// compare as equal.
bool NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return platform::CompareNoCase(a, b) < 0;
}

// The saved-changes path is derived from the store's path, converted to UTF-8 for
// CSavedChanges::PathFor.
std::string CSync::SavedChangesPath() const {
  return CSavedChanges::PathFor(Utf16ToUtf8(database_.path()));
}

// Creates the batching unit of work lazily. Later calls reuse it until CommitTran takes it out of
// tran_, so every step of the run writes into the same batch.
CTran& CSync::OpenTran() {
  if (!tran_) {
    auto tran = std::make_unique<CTran>(database_);
    if (!tran->attached()) {
      throw CSyncException(CSyncException::Error,
                           std::string("Can't create transaction, error: ") + LastErrorName());
    }
    tran_ = std::move(tran);
    // A fresh unit of work starts with an empty byte estimate.
    pendingBytes_ = 0;
  }
  // The uid block size is reset on every call: a tenth of total_, but never below 256. For
  // example, total_ 5000 gives 500, and total_ 1000 gives 256.
  tran_->set_uid_block_size(std::max<uint32_t>(256, total_ / 10));
  return *tran_;
}

void CSync::CommitTran(uint32_t flags) {
  // With no unit of work open there is nothing to commit, so any flags are ignored.
  if (!tran_) return;
  const CReadWriteLock& lock = database_.lock();
  // While this thread holds the read lock without the write lock, nothing is committed. The batch
  // stays open for a later call.
  if (lock.HoldsRead() && !lock.HoldsWrite()) return;
  // Without flag 0x1, a batch younger than kCommitBatchDays is kept while its byte estimate stays
  // below kCommitBatchBytes. Flag 0x1, or an older batch, goes straight to the commit.
  if (!(flags & 0x1) && Now() - lastCommit_ <= kCommitBatchDays) {
    if (pendingBytes_ < kCommitBatchBytes) return;
    // The estimate reached the limit: measure what is pending. Below the
    // limit, the measure becomes the estimate, so the items are not walked
    // again on every call.
    const uint64_t measured = PendingSize(*tran_);
    if (measured <= kCommitBatchBytes) {
      pendingBytes_ = measured;
      return;
    }
  }
  CBlockTimer timer(true, u"CSync::CommitTran: transaction committed in ");
  const uint32_t kinds = PendingKinds(*tran_);
  // Derived note data is rebuilt only when notes or resources are pending. It is done before
  // OnBeforeCommit, so the callback sees the refreshed values.
  if (kinds & (kSyncKindNote | kSyncKindResource)) RefreshDerivedNoteData(*tran_);
  if (callback_) callback_->OnBeforeCommit(this, tran_.get(), kinds);
  const bool committed =
      tran_->Commit(kCommitNoCsn | kCommitNoUploadSize | kCommitNoQuotaCheck | kCommitNoLimitCheck);
  // The error code is read right after Commit, before later calls can replace it.
  const ErrorCode code = LastError();
  // The unit of work leaves tran_ whether or not the commit worked, so the next OpenTran starts a
  // fresh one.
  std::unique_ptr<CTran> done = std::move(tran_);
  pendingBytes_ = 0;
  if (committed) {
    if (callback_) callback_->OnCommitted(this, done.get(), kinds);
    // changedKinds_ accumulates over the whole run and is handed to OnSyncFinished.
    changedKinds_ |= kinds;
    // Restarts the age window that decides when the next batch is due.
    lastCommit_ = Now();
    return;
  }
  std::string message = std::string("Can't commit transaction, error: ") + ErrorName(code);
  const std::string text = Utf16ToUtf8(done->error_text());
  if (!text.empty()) message += " (" + text + ")";
  done.reset();
  // Flag 0x2 turns any commit failure into a log line; the uncommitted changes of the batch are
  // dropped with the released unit of work.
  if (flags & 0x2) {
    LogMore("%s", message.c_str());
    return;
  }
  // A sync conflict in the store throws CResyncException, which Exchange catches to restart the
  // exchange; other failures throw CSyncException.
  if (code == ErrorCode::TRAN_SYNC_ERROR) {
    LogMore("%s", message.c_str());
    LogMore("Resyncing due to data synchronization conflict");
    throw CResyncException(CResyncException::CommitConflict);
  }
  throw CSyncException(CSyncException::Error, message);
}

uint32_t CSync::ConflictNotebook() {
  return LocalNotebookNamed(conflictNotebook_, kConflictNotebookName);
}

// remembered caches the uid between calls. It is reused only while the item still exists and is a
// member of NOTEBOOKS.
uint32_t CSync::LocalNotebookNamed(uint32_t& remembered, std::u16string_view wanted) {
  CTran& tran = OpenTran();
  ReadLockGuard guard(database_.lock());
  if (remembered) {
    CItem* held = tran.GetItem(remembered);
    if (held && IsMember(tran, *held, Wk::NOTEBOOKS)) return remembered;
  }
  // Cleared before the search, so a throw from the creation below leaves no stale uid behind.
  remembered = 0;
  for (uint32_t uid : ListMembers(tran, Wk::NOTEBOOKS)) {
    CItem* notebook = tran.GetItem(uid);
    std::u16string name;
    // The first notebook whose name equals wanted exactly wins; this comparison is case-sensitive,
    // unlike NameLess.
    if (notebook && GetName(*notebook, name) && name == wanted) return remembered = uid;
  }
  // No notebook of that name exists, so one is created with a zero guid.
  CItem* created = CreateNotebook(tran, Guid{}, wanted);
  if (!created) {
    throw CSyncException(CSyncException::Error,
                         std::string("Can't create new notebook, error: ") + LastErrorName());
  }
  // A local notebook: never uploaded.
  SetFlagBits(tran, *created, database_.aid(Wk::FLAGS), kNotebookTypeMask, kNotebookLocal);
  return remembered = created->uid();
}

void CSync::RecordUploaded(const srapi::SyncState& state) {
  // A sync state that does not carry the uploaded figure changes nothing.
  if (!state.__isset.uploaded) return;
  // Only a figure lower than the last one seen re-applies the user, for example 900 after 1200.
  // lastUploaded_ is empty after a sign-in, so the first figure after it never does.
  if (lastUploaded_ && state.uploaded < *lastUploaded_) {
    // The user's values are written by a unit of work of their own: the
    // pending one goes first, so the two do not clash on the store item.
    CommitTran(0x1);
    service_.ApplySignedInUser(true);
  }
  lastUploaded_ = state.uploaded;
  CTran& tran = OpenTran();
  {
    ReadLockGuard guard(database_.lock());
    CItem* base = tran.GetItem(database_.aid(Wk::BASE_ITEM));
    // The figure is stored as a long on the base item; a failure to store it throws and ends the
    // run.
    if (!base || !tran.SetLong(*base, database_.aid(Wk::SYNC_UPLOADED),
                               static_cast<uint64_t>(state.uploaded))) {
      throw CSyncException(CSyncException::Error,
                           std::string("Can't store the uploaded size, error: ") + LastErrorName());
    }
  }
  // Commits only when the batch is due; otherwise the value waits in the batch.
  CommitTran(0);
}

void CSync::SignIn(std::string_view user, std::string_view password, bool force) {
  // Returns early when the service needs no sign-in for this user; force is passed on to that
  // check.
  if (!service_.NeedsSignIn(user, force)) return;
  Log(kSyncAuthenticating, "Authenticating user \"%s\"", std::string(user).c_str());
  service_.Authenticate(user, password);
  // A new sign-in forgets the last uploaded figure, so RecordUploaded never compares with a figure
  // from before it.
  lastUploaded_.reset();
}

void CSync::FillNameMaps() {
  // A local CTran of its own is used for the reads, not the batching tran_.
  CTran tran(database_);
  ReadLockGuard guard(database_.lock());
  const auto fill = [&](Wk list, NameMap& names) {
    names.clear();
    for (uint32_t uid : ListMembers(tran, list)) {
      CItem* item = tran.GetItem(uid);
      std::u16string name;
      // emplace keeps the first uid stored under a name. SendNamedItem uses the tag map to skip
      // tags whose name another tag already holds.
      if (item && GetName(*item, name)) names.emplace(std::move(name), uid);
    }
  };
  fill(Wk::NOTEBOOKS, notebookNames_);
  fill(Wk::CATEGORIES, tagNames_);
  fill(Wk::SAVED_SEARCHES, searchNames_);
}

void CSync::CloseExchange() {
  // The transport is told to close the connection before the final getSyncState call of the
  // exchange.
  noteTransport_->SetConnectionClose();
  srapi::SyncState state;
  CallService("getSyncState", [&](srapi::NoteStoreClient& client, const std::string& token) {
    client.getSyncState(state, token);
  });
  RecordUploaded(state);
  CTran& tran = OpenTran();
  {
    ReadLockGuard guard(database_.lock());
    CItem* base = tran.GetItem(database_.aid(Wk::BASE_ITEM));
    // The sync time and the service host are written to the base item together; if either write
    // fails, the run throws.
    if (!base || !tran.SetDate(*base, database_.aid(Wk::SYNC_LASTTIME), Now()) ||
        !tran.SetText(*base, database_.aid(Wk::SYNC_SERVICEURL), 0,
                      std::string_view(service_.address().host))) {
      throw CSyncException(CSyncException::Error,
                           std::string("Can't store the sync time, error: ") + LastErrorName());
    }
  }
  CommitTran(0);
}

void CSync::Exchange(std::string_view user, std::string_view password, uint32_t runFlags) {
  // One counter covers both resync restarts and expired sign-ins.
  int restarts = 0;
  const auto restart = [&](const std::string& reason) {
    // The first kMaxExchangeRestarts restarts pass; the next one throws with its reason.
    if (++restarts <= kMaxExchangeRestarts) return;
    throw CSyncException(CSyncException::Error, "Too many restarts of the exchange (" +
                                                    std::to_string(kMaxExchangeRestarts) +
                                                    "), last reason: " + reason);
  };
  for (;;) {
    try {
      // CanReceive runs on every pass, including passes after a restart.
      CanReceive();
      // kSyncAdsOnly skips both directions, leaving only CanReceive and CloseExchange.
      if (!(runFlags & (kSyncSendOnly | kSyncAdsOnly))) RecvChanges();
      if (!(runFlags & (kSyncReceiveOnly | kSyncAdsOnly))) SendChanges();
      CloseExchange();
      return;
    } catch (const CResyncException& e) {
      restart(std::to_string(e.reason()));
      // The restart is counted first; a DropSavedChanges resync then also deletes the saved
      // changes.
      if (e.reason() == CResyncException::DropSavedChanges) SavedChanges()->Delete();
    } catch (const srapi::SRAPIUserException& e) {
      // Only an expired sign-in is retried; every other user error leaves the exchange.
      if (e.errorCode != srapi::SRAPIErrorCode::AUTH_EXPIRED) throw;
      restart("expired sign-in");
      SignIn(user, password, true);
    }
    // Before the next pass, whatever is batched is committed with both flags: forced, and a
    // failure only logged. A commit error here cannot escape the catch handlers.
    CommitTran(0x1 | 0x2);
    // A retry never repeats a full download, so only changed rows are collected again.
    fullDownload_ = false;
  }
}

void CSync::ClearMarkers() {
  // Every item received, sent or settled in this run is checked for markers.
  std::set<uint32_t> uids = received_;
  uids.insert(sent_.begin(), sent_.end());
  uids.insert(settled_.begin(), settled_.end());
  if (!uids.empty()) {
    CTran& tran = OpenTran();
    ReadLockGuard guard(database_.lock());
    // Most items carry no marker: one indexed look-up each, inside one read
    // transaction, spares loading them.
    std::vector<uint32_t> markers;
    for (Wk marker : {Wk::SYNC_ERRORTEXT, Wk::QUOTAHITDELTA, Wk::LASTQUOTAHIT}) {
      markers.push_back(database_.aid(marker));
    }
    // Sorted because HasAnyAttr expects its aids sorted before they are serialized.
    std::ranges::sort(markers);
    ConnectionRef connection = database_.Connection();
    CDBTransaction reads(*connection);
    for (uint32_t uid : uids) {
      // Items already in the unit of work skip the query. Other items are loaded only when the
      // store has one of the markers for them.
      if (!tran.live_items().Find(uid) && !HasAnyAttr(*connection, uid, markers)) continue;
      CItem* item = tran.GetItem(uid);
      if (!item) continue;
      for (Wk marker : {Wk::SYNC_ERRORTEXT, Wk::QUOTAHITDELTA, Wk::LASTQUOTAHIT}) {
        RemoveIfPresent(tran, *item, database_.aid(marker), WellKnown(marker).afl);
      }
    }
  }
  // Runs even when no uids were collected: the batch is forced out, and a failure is only logged.
  CommitTran(0x1 | 0x2);
}

void CSync::FinishRunLog(bool success, bool cancelled) {
  // Clamped at zero, so a clock that went backwards does not log a negative time.
  const double elapsedDays = std::max(0.0, Now() - startTime_);
  const std::string elapsed = "elapsed time: " + Utf16ToUtf8(DurationText(elapsedDays));
  if (success) {
    Log(kSyncFinished, "Session terminated normally, %s", elapsed.c_str());
  } else if (cancelled) {
    Log(kSyncCancelled, "Session cancelled, %s", elapsed.c_str());
  } else {
    Log(kSyncFailed, "Session terminated abnormally, %s", elapsed.c_str());
  }
  // The byte counts are read before CloseNoteStore releases the transport.
  const uint64_t sent = (noteTransport_ ? noteTransport_->BytesSent() : 0) + otherBytesSent_;
  const uint64_t received =
      (noteTransport_ ? noteTransport_->BytesReceived() : 0) + otherBytesReceived_;
  CloseNoteStore();
  if (sent || received) {
    LogMore("* sent: %s, received: %s", Utf16ToUtf8(SizeText(sent)).c_str(),
            Utf16ToUtf8(SizeText(received)).c_str());
  }
  const double elapsedSeconds = elapsedDays * 86400.0;
  // With no elapsed time, the share of time spent in RPC is reported as 100%.
  uint32_t percentage = 100;
  if (elapsedSeconds > 0) {
    // Rounded to the nearest integer, an exact half down.
    const double exact = serviceSeconds_ * 100.0 / elapsedSeconds;
    // Example: 12.5 s of RPC over 50 s gives exact 25, so ceil(24.5) is 25. An exact 2.5 gives
    // ceil(2.0), which is 2, so a half rounds down.
    percentage = static_cast<uint32_t>(std::clamp(std::ceil(exact - 0.5), 0.0, 100.0));
  }
  LogMore("* %s (%u%%) spent in SRAPI RPC",
          Utf16ToUtf8(DurationText(serviceSeconds_ / 86400.0)).c_str(), percentage);
}

bool CSync::Sync(std::string_view user, std::string_view password, uint32_t runFlags) {
  // Run state is reset before the open check. A closed store returns false with no callbacks and
  // no log lines.
  ResetRunState();
  if (!database_.IsOpen()) return false;
  CBlockTimer timer(true, u"CSync::Sync: executed in ");
  fullDownload_ = (runFlags & kSyncFullDownload) != 0;
  bool success = false;
  bool cancelled = false;
  // lastCommit_ starts with the run, so the first batch's age is measured from here.
  startTime_ = lastCommit_ = Now();
  if (callback_) callback_->OnSyncStarted(this, runFlags);
  try {
    SignIn(user, password, (runFlags & kSyncForceSignIn) != 0);
    // A sign-in-only run skips the name maps, the exchange and the closing steps.
    if (runFlags & kSyncSignInOnly) {
      if (callback_) callback_->OnSyncFinished(this, changedKinds_);
      return true;
    }
    FillNameMaps();
    const ServiceAddress& address = service_.address();
    if (address.port) {
      Log(kSyncConnecting, "Connecting to %s:%u", address.host.c_str(), address.port);
    } else {
      Log(kSyncConnecting, "Connecting to %s", address.host.c_str());
    }
    // When no saved state loads, the signed-in user's values are applied.
    if (!LoadState(nullptr)) service_.ApplySignedInUser(false);
    OpenNoteStore();
    // Advertisements are refreshed only when the run goes both ways.
    if (!(runFlags & (kSyncReceiveOnly | kSyncSendOnly))) RefreshAdvertisements();
    Exchange(user, password, runFlags);
    success = true;
  } catch (const CDBException& e) {
    Log(kSyncFailed, "%s", e.Description().c_str());
    tran_.reset();
    CloseNoteStore();
    if (callback_) callback_->OnSyncFinished(this, changedKinds_);
    return false;
  } catch (const CSyncException& e) {
    // A cancellation is not reported as a failure; it changes only the closing log line.
    if (e.code() == CSyncException::Cancelled) {
      cancelled = true;
    } else {
      ReportFailure(std::current_exception());
    }
  } catch (const std::exception& e) {
    // ReportFailure tells whether it reported the exception. If it did not, a generic error is
    // logged and signalled.
    if (!ReportFailure(std::current_exception())) {
      Log(kSyncFailed, "Exception: %s", e.what());
      if (callback_) callback_->OnError(kSyncErrorOther);
    }
  }
  // The closing steps run after success and after any failure other than a database error.
  try {
    if (!ReportUnsynced()) success = false;
    ClearMarkers();
  } catch (const std::exception& e) {
    Log(kSyncFailed, "%s", e.what());
    // The batch is dropped if a closing step throws.
    tran_.reset();
    success = false;
  }
  FinishRunLog(success, cancelled);
  if (callback_) callback_->OnSyncFinished(this, changedKinds_);
  return success;
}

}  // namespace scrivora
