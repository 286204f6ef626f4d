#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/block_timer.h"
#include "runtime/guid.h"
#include "runtime/log_file.h"
#include "sync/srapi_types.h"

namespace apache::thrift::protocol {
class TProtocol;
}

namespace scrivora {

class CSRBase;
class CTran;
class CSyncService;
class CCurlHttpTransport;
class CSavedChanges;
class CNewGuids;
class CNotePrefetch;
namespace srapi {
class NoteStoreClient;
}

// Status codes of the engine's log lines.
enum SyncStatus : uint32_t {
  kSyncAuthenticating = 1,
  kSyncConnecting = 2,
  kSyncAdvertisements = 3,
  kSyncRetrievingChanges = 4,
  kSyncApplyingChanges = 5,
  kSyncSendingChanges = 6,
  kSyncFinished = 7,
  kSyncCancelled = 8,
  kSyncFailed = 10,
};

// Kinds of objects a run committed (the changed-kinds flags).
enum SyncKinds : uint32_t {
  kSyncKindTag = 0x1,
  kSyncKindNotebook = 0x2,
  kSyncKindNote = 0x4,
  kSyncKindResource = 0x8,
  kSyncKindSavedSearch = 0x10,
  kSyncKindAdvertisement = 0x20,
};

// Run flags of Sync.
enum SyncRunFlags : uint32_t {
  kSyncFullDownload = 0x1,  // download the whole account, dropping saved chunks
  kSyncForceSignIn = 0x2,   // sign in even with a valid token
  kSyncSignInOnly = 0x10,   // stop after the sign-in step
  kSyncReceiveOnly = 0x20,  // neither advertisements nor sending
  kSyncSendOnly = 0x40,     // neither advertisements nor receiving
  kSyncAdsOnly = 0x80,      // neither receiving nor sending
};

// Names of notebooks, tags or saved searches mapped to their uids; names
// compare case-insensitively with the platform's rules.
struct NameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};
using NameMap = std::map<std::u16string, uint32_t, NameLess>;

// The sync engine bound to one database and one sync service: status codes,
// log lines ("<local time> <percentage> <text>"), progress, the cancel flag,
// the note store client of a run with the wrapper every service call goes
// through, the fallback level and the translation of failures into log
// lines and error statuses. The run itself (Sync, receiving and sending)
// builds on this frame. Used by the run's thread, except Cancel, which any
// thread may call.
class CSync : public CLogFmt {
 public:
  // What the engine reports, operations in slot order. Called on the run's
  // thread. The cancel pointer of OnProgress is the engine's own flag (a
  // single byte, 1 cancels), valid while the engine lives.
  class ICallback {
   public:
    virtual void OnSyncStarted(CSync* engine, uint32_t runFlags) = 0;
    virtual void OnSyncFinished(CSync* engine, uint32_t kinds) = 0;
    virtual void OnBeforeCommit(CSync* engine, CTran* tran, uint32_t kinds) = 0;
    virtual void OnCommitted(CSync* engine, CTran* tran, uint32_t kinds) = 0;
    virtual void OnProgress(uint32_t done, uint32_t total, uint8_t* cancel) = 0;
    // `text` is NUL-terminated.
    virtual void OnLogLine(uint32_t status, const char16_t* text) = 0;
    virtual void OnStatus(uint32_t status) = 0;
    virtual void Reserved() {}
    virtual void OnError(uint32_t errorStatus) = 0;

   protected:
    ~ICallback() = default;
  };

  // `database` and `service` must outlive the engine; `callback` (not owned,
  // may be null) until it is detached.
  CSync(CSRBase& database, CSyncService& service, ICallback* callback);
  virtual ~CSync();
  CSync(const CSync&) = delete;
  CSync& operator=(const CSync&) = delete;

  CSRBase& database() const { return database_; }
  CSyncService& service() const { return service_; }
  ICallback* callback() const { return callback_; }
  void DetachCallback() { callback_ = nullptr; }

  // --- Log lines (printf rules, UTF-8 arguments) ---

  // Makes `code` the current status and hands the callback the line with its
  // prefix and status, secrets masked.
  virtual void VLog(uint32_t code, const char* format, va_list args);
  // With the current status code.
  void LogMore(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Log(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // With the current status code, only while the verbose flag is set.
  void LogVerbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
  uint32_t status() const { return status_; }

  // The engine's yes/no hooks: asked after each progress report (yes goes
  // on), unused (no), before receiving changes (yes), unused (yes).
  virtual bool CanContinue() { return true; }
  virtual bool SecondHook() { return false; }
  virtual bool CanReceive() { return true; }
  virtual bool FourthHook() { return true; }

  // --- Progress and cancellation ---

  void SetProgress(uint32_t done, uint32_t total);
  uint32_t progressDone() const { return done_; }
  uint32_t progressTotal() const { return total_; }
  // done = min(done + n, total), reported to the callback (which may set
  // the cancel flag); throws CSyncException(Cancelled) when the flag is set
  // or CanContinue says no.
  void ProgressStep(uint32_t n);
  // Sets the cancel flag; safe from any thread.
  void Cancel() { cancel_.store(1); }
  bool Cancelled() const { return cancel_.load() != 0; }
  void ClearCancel() { cancel_.store(0); }
  // The flag as the byte the progress delegate may set.
  uint8_t* CancelFlag() { return reinterpret_cast<uint8_t*>(&cancel_); }

  // --- Service calls ---

  // Creates the note store client of a run ("/srapi/note/<shard>" of the
  // signed-in user), replacing one that exists; releases it.
  void OpenNoteStore();
  void CloseNoteStore();
  bool HasNoteStore() const { return noteStore_ != nullptr; }

  // Calls `call`(note store client, token) as the service method `method`:
  // restarts the service-call timer ("CSync::<method>: executed in "),
  // fetches the token (refreshed when due), and stops the timer afterwards,
  // adding its seconds to the run's service-call seconds (also when the call
  // throws). Requires an open note store.
  template <class F>
  auto CallService(const char* method, F&& call) {
    StartServiceCall(method);
    struct Stop {
      CSync& engine;
      ~Stop() { engine.StopServiceCall(); }
    } stop{*this};
    const std::string token = ServiceToken();
    return call(*noteStore_, token);
  }
  double serviceSeconds() const { return serviceSeconds_; }
  // A service call made on another connection for the run.
  void AddServiceSeconds(double seconds) { serviceSeconds_ += seconds; }
  // The token for the next service call, refreshed first when due.
  std::string ServiceToken();
  // A new note store connection, open; throws as the transport's open.
  std::shared_ptr<CCurlHttpTransport> OpenNoteTransport();
  // Bytes moved for the run on other connections, for the closing line.
  void AddTransferredBytes(uint64_t sent, uint64_t received) {
    otherBytesSent_ += sent;
    otherBytesReceived_ += received;
  }

  // --- Failures ---

  // Logs the failure's line with status 10 and reports its error status;
  // false (nothing logged) for failures the table does not cover.
  bool ReportFailure(const std::exception_ptr& failure);
  // A protocol error, transport failure or other Thrift error reaching the
  // receive phase: the first time, on a port other than 443, it is reported,
  // the note store client is made afresh, "* Fallback to transport level 1"
  // is logged and CResyncException(4) thrown; otherwise it is rethrown (the
  // level stays at most 2).
  [[noreturn]] void FallBack(const std::exception_ptr& failure);
  uint32_t fallbackLevel() const { return fallbackLevel_; }

  // --- Sync state ---

  // Reads SYNC_STATE (through `tran` when given, else from the store) into
  // the server and the client state and logs "* loaded updateCount: %u";
  // false when it is absent or of the wrong length.
  bool LoadState(CTran* tran);
  // When the server state differs from the client state: writes it as
  // SYNC_STATE (through `tran`, else committed at once without a csn), logs
  // "* saved updateCount: %u" and makes it the client state. Throws
  // CSyncException when it cannot be written.
  void StoreStateWhenChanged(CTran* tran);
  srapi::SyncState& serverState() { return serverState_; }
  const srapi::SyncState& clientState() const { return clientState_; }

  // --- The run ---

  // One synchronisation run: sign-in, advertisements, receiving, sending and
  // the closing state, with the failures of each turned into log lines and
  // error statuses. True when it ended normally and left nothing unsent.
  // `user` and `password` are UTF-8.
  bool Sync(std::string_view user, std::string_view password, uint32_t runFlags);
  // Downloads the changes made at the service since the last completed
  // download (resuming from the saved-changes file) and applies them.
  void RecvChanges();
  // Commits the run's unit of work when due: more than 32 MiB pending or 15
  // seconds since the last commit; flag 0x1 commits now. A failed commit
  // throws (CResyncException(3) for a conflict with another writer) unless
  // flag 0x2 asks only for a log line. Nothing happens while the calling
  // thread holds the database's read lock.
  void CommitTran(uint32_t flags);
  // The run's unit of work, created when none is open, with its uid block
  // sized for the download. Throws CSyncException when it cannot be made.
  CTran& OpenTran();
  CTran* tran() const { return tran_.get(); }
  // Bytes the applies added to the unit of work since its last commit; a
  // measure of the pending size is taken once these reach the commit limit.
  void AddPendingBytes(uint64_t bytes) { pendingBytes_ += bytes; }
  uint64_t pendingBytes() const { return pendingBytes_; }

  // The name maps of the run (notebooks, tags, saved searches).
  NameMap& notebookNames() { return notebookNames_; }
  NameMap& tagNames() { return tagNames_; }
  NameMap& searchNames() { return searchNames_; }
  // The local notebook "Conflicting Changes", found or created on first use
  // in this run.
  uint32_t ConflictNotebook();
  // While a download is applied: the guids of its objects that no stored
  // item had when the apply began; null otherwise.
  CNewGuids* newGuids() const { return newGuids_; }
  void set_newGuids(CNewGuids* guids) { newGuids_ = guids; }
  // While the notes of a download are applied: the complete notes of the
  // next new ones, fetched ahead; null otherwise.
  CNotePrefetch* notePrefetch() const { return notePrefetch_; }
  void set_notePrefetch(CNotePrefetch* prefetch) { notePrefetch_ = prefetch; }
  // Records the `uploaded` value of a service state (when it has one).
  void RecordUploaded(const srapi::SyncState& state);
  // Whether the last run downloaded from update count 0.
  bool fullDownload() const { return fullDownload_; }

  // Name of the file of downloaded, not yet applied changes.
  std::string SavedChangesPath() const;

  // --- Run state ---

  uint32_t changedKinds() const { return changedKinds_; }
  void AddChangedKinds(uint32_t kinds) { changedKinds_ |= kinds; }
  // The sets of local items the last run received and sent (uids).
  std::set<uint32_t>& receivedSet() { return received_; }
  std::set<uint32_t>& sentSet() { return sent_; }
  // Of those, the notes (members of the active or the deleted notes).
  std::vector<uint32_t> UpdatedNotes();
  std::vector<uint32_t> SentNotes();
  std::set<uint32_t>& settledSet() { return settled_; }
  // Clears everything a run keeps: progress, cancel flag, changed kinds,
  // sets, name maps, states, service-call seconds.
  void ResetRunState();

 protected:
  // The advertisement refresh, at most once a day: reports the impressions
  // of the stored advertisements, asks the service for a new set and
  // replaces the stored one with those whose image it could get. A failing
  // request is logged and reported, any later failure logged and the items
  // the step created dropped; neither ends the run, a cancellation does.
  virtual void RefreshAdvertisements();
  // Sending local changes (with the report of what stayed unsent; false
  // when something did).
  virtual void SendChanges();
  virtual bool ReportUnsynced();

 private:
  void SignIn(std::string_view user, std::string_view password, bool force);
  void FillNameMaps();
  void Exchange(std::string_view user, std::string_view password, uint32_t runFlags);
  void CloseExchange();
  void ClearMarkers();
  void FinishRunLog(bool success, bool cancelled);
  // The saved-changes file of the database, logging through the engine.
  std::unique_ptr<CSavedChanges> SavedChanges();

  void StartServiceCall(const char* method);
  void StopServiceCall();
  std::vector<uint32_t> NotesAmong(const std::set<uint32_t>& uids);

  CSRBase& database_;
  CSyncService& service_;
  ICallback* callback_;
  uint32_t status_ = 0;
  uint32_t total_ = 0;
  uint32_t done_ = 0;
  std::atomic<uint8_t> cancel_{0};
  static_assert(sizeof(std::atomic<uint8_t>) == 1 && std::atomic<uint8_t>::is_always_lock_free,
                "the cancel flag is handed out as a plain byte");
  uint32_t changedKinds_ = 0;
  std::set<uint32_t> received_;
  std::set<uint32_t> sent_;
  std::set<uint32_t> settled_;
  std::unique_ptr<CTran> tran_;
  double startTime_ = 0;
  double lastCommit_ = 0;
  uint64_t pendingBytes_ = 0;
  bool fullDownload_ = false;
  NameMap notebookNames_;
  NameMap tagNames_;
  NameMap searchNames_;
  uint32_t conflictNotebook_ = 0;
  CNewGuids* newGuids_ = nullptr;
  CNotePrefetch* notePrefetch_ = nullptr;
  uint64_t otherBytesSent_ = 0;
  uint64_t otherBytesReceived_ = 0;
  std::optional<int64_t> lastUploaded_;
  CBlockTimer serviceTimer_{false};  // reports on Stop only
  double serviceSeconds_ = 0;
  uint32_t fallbackLevel_ = 0;
  srapi::SyncState serverState_;
  srapi::SyncState clientState_;
  std::shared_ptr<CCurlHttpTransport> noteTransport_;
  std::unique_ptr<srapi::NoteStoreClient> noteStore_;

  // --- Sending local changes (sync_send*.cpp) ---
 public:
  // An item the service refused: its error code and the parameter named.
  struct UnsyncedEntry {
    int32_t code = 0;
    std::string parameter;
  };
  // The refused items of the run, by uid.
  const std::map<uint32_t, UnsyncedEntry>& unsyncedList() const { return unsynced_; }

 private:
  // What one send collects: the changed items of each kind (sorted uids),
  // the items never to send, and the guids deleted locally by kind.
  struct SendLists {
    std::vector<uint32_t> tags, searches, notebooks, notes, resources;
    std::vector<uint32_t> excluded;
    std::vector<Guid> expungedTags, expungedSearches, expungedNotebooks, expungedNotes,
        expungedResources;
  };
  // The kinds sent with calls of their own; the first three have names.
  enum class SendKind { Tag, SavedSearch, Notebook, Note };

  void ResetSendState();
  void CollectChanges();
  // Stores the state reached and clears the pending marks of the sent and
  // settled items.
  void FinishSend();
  // Follows one accepted change: the service's new count must be the
  // current one plus `changed`. Throws CResyncException(1) when another
  // client changed the account, unless `restart` is false (then false).
  bool CheckUpdateCount(int32_t updateCount, uint32_t changed, bool restart = true);
  void AddUnsynced(uint32_t uid, int32_t code, const std::string& parameter);
  // Forgets the local deletions done, in one go.
  void ForgetExpunged(const std::vector<Guid>& done);
  void SendExpunged(SendKind kind, const std::vector<Guid>& guids);
  void SendExpungedTags();
  void SendExpungedSearches();
  void SendExpungedNotebooks();
  void SendExpungedNotes();
  void SendExpungedResources();
  void FixExpungedNotebookConflicts();
  void SendChangedNamed(SendKind kind, const std::vector<uint32_t>& uids);
  void SendNamedItem(SendKind kind, uint32_t uid);
  void SendChangedTags();
  void SendChangedSearches();
  void SendChangedNotebooks();
  void SendChangedNotes();
  void SendNote(uint32_t uid);
  void SendChangedResources();
  uint32_t UnsyncedNotebook();
  // The local notebook of that name: the remembered one while it is still a
  // notebook, else the first of the name, else a new local notebook.
  uint32_t LocalNotebookNamed(uint32_t& remembered, std::u16string_view name);

  SendLists send_;
  std::map<uint32_t, UnsyncedEntry> unsynced_;
  uint32_t unsyncedNotebook_ = 0;
  bool quotaReported_ = false;  // a note went over the upload limit this run
};

}  // namespace scrivora
