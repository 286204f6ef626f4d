#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/block_timer.h"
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

  // --- Run state ---

  uint32_t changedKinds() const { return changedKinds_; }
  void AddChangedKinds(uint32_t kinds) { changedKinds_ |= kinds; }
  // The sets of local items the last run received and sent (uids).
  std::set<uint32_t>& receivedSet() { return received_; }
  std::set<uint32_t>& sentSet() { return sent_; }
  // Of those, the notes (members of the active or the deleted notes).
  std::vector<uint32_t> UpdatedNotes();
  std::vector<uint32_t> SentNotes();
  // Clears everything a run keeps: progress, cancel flag, changed kinds,
  // sets, service-call seconds.
  void ResetRunState();

 private:
  void StartServiceCall(const char* method);
  void StopServiceCall();
  std::string ServiceToken();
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
  CBlockTimer serviceTimer_{false};  // reports on Stop only
  double serviceSeconds_ = 0;
  uint32_t fallbackLevel_ = 0;
  srapi::SyncState serverState_;
  srapi::SyncState clientState_;
  std::shared_ptr<CCurlHttpTransport> noteTransport_;
  std::unique_ptr<srapi::NoteStoreClient> noteStore_;
};

}  // namespace scrivora
