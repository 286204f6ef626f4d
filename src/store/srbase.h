#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/connection.h"
#include "store/rw_lock.h"
#include "store/well_known_items.h"

namespace scrivora {

class CSRBase;
class CTran;

// One stage of the commit that a later part of the store or a higher layer
// supplies (the composition root adds them in their fixed order). Each point
// runs on the committing thread under the database's write lock, inside the
// commit's SQL transaction, so a stage may keep per-commit state in itself.
// A stage overrides only the points it needs.
class ICommitStage {
 public:
  virtual ~ICommitStage() = default;
  // Before anything is written; false refuses the commit with the code the
  // stage leaves in the thread's error code.
  virtual bool BeforeCommit(CTran& tran, uint32_t flags);
  // After the items are written and before the SQL commit, only when the
  // commit wrote something; false fails the commit.
  virtual bool InCommit(CTran& tran, uint32_t flags);
  // After the SQL commit; the result joins the transaction's hooks result.
  virtual bool AfterCommit(CTran& tran, uint32_t flags);
};

// What a later part of the store or a higher layer does at fixed points of
// opening and closing a store (the composition root adds them in order).
// Tables: after the well-known items are committed, under the write lock, on
// the opening thread's connection (resource data, summary tables). Index:
// after the write lock is released (the full-text index). Closing: before
// the connections go (the index is marked closed). False from an open point
// fails the open with the code the stage leaves in the thread's error code.
class IOpenStage {
 public:
  virtual ~IOpenStage() = default;
  virtual bool OpenTables(CSRBase& database, CConnection& connection);
  virtual bool OpenIndex(CSRBase& database);
  virtual void Closing(CSRBase& database);
};

// The units of work made for one database, each with whether it is
// registered (hears of other commits). Shared by the database and each of its
// units of work, so that either may go first on any thread: the database
// detaches every unit still listed as it goes, and a unit destroyed later
// only leaves this list. Thread-safe through its mutex.
struct CTranRegistry {
  struct Entry {
    CTran* tran;
    bool registered;
  };
  std::mutex mutex;
  std::vector<Entry> entries;  // guarded by mutex
};

// The database object: one store file with its per-thread connections and
// its reader/writer lock. Opening, closing, units of work, callbacks and the
// well-known items join it in their own files. Thread-safe: every thread
// works on its own connection; item work takes the read lock, commits and
// open/close the write lock.
class CSRBase {
 public:
  // The database's callback interface, operations in slot order. Each flag
  // pointer is valid for the call only; every registered callback sees the
  // flag as the previous one left it. Registered for the life of the database
  // object, or until the callback object is destroyed (which unregisters it).
  class ICallback {
   public:
    virtual void CanUpgrade(CTran* tran, bool* deny) = 0;
    virtual void CanOpen(CSRBase* database, bool* deny) = 0;
    virtual void OnOpened(CSRBase* database) = 0;
    virtual void OnClosing(CSRBase* database) = 0;
    virtual void OnQuotaExceeded(CTran* tran, bool* deny) = 0;
    virtual void OnCommitted(CTran* tran, uint32_t flags) = 0;

   protected:
    ICallback() = default;
    // Leaves the list of the database it was registered with (see Unregister).
    virtual ~ICallback();
    // Leaves the list and waits until no other thread is inside one of this
    // callback's operations, so no call reaches it afterwards. A subclass
    // calls it first thing in its destructor, before its own members go; a
    // callback may release itself from inside its own operation. An operation
    // running on another thread that waits for the releasing thread deadlocks
    // with it.
    void Unregister();

   private:
    friend class CSRBase;
    CSRBase* registered_with_ = nullptr;  // guarded by the process-wide callback mutex
  };

  // Starts closed and without stages; the composition root (store_root.h)
  // plugs them in.
  CSRBase();
  // Closes an open store as CloseWithSyncLog does (the callbacks hear
  // OnClosing), then detaches every unit of work made for it, registered or
  // not: their pending work is dropped and their later use fails cleanly.
  ~CSRBase();
  CSRBase(const CSRBase&) = delete;
  CSRBase& operator=(const CSRBase&) = delete;

  // Points a closed object at a store file for work on its bare tables
  // without the open sequence (tests, benchmarks): connections are then
  // available until the next open or close. Fails while a thread holds a
  // connection.
  bool SetPath(std::u16string path);
  std::u16string path() const { return pool_.path(); }

  CConnectionPool& pool() { return pool_; }
  CReadWriteLock& lock() { return lock_; }

  // The calling thread's connection (opened on first use). Only an open or
  // opening store (or one attached by SetPath) hands out connections, so
  // nothing reaches the file of a closed store: otherwise BASE_NOT_OPEN and
  // CDBException CantGetConnection. Throws CantGetConnection as well when
  // the file cannot be opened.
  ConnectionRef Connection();

  // Releases the calling thread's connection; false when it had none.
  bool CloseThreadConnection() { return pool_.ReleaseThreadConnection(); }

  // Runs SQL text on the calling thread's connection under the read lock; on
  // failure returns false with SQLite's message in `error`. A closed store
  // fails with BASE_NOT_OPEN and touches no file.
  bool ExecSQL(const std::string& sql, std::string& error);

  // --- Callbacks (thread-safe) ---

  // Appends a callback (not owned); null and a callback already registered
  // with any database are ignored (false).
  bool AddCallback(ICallback* callback);
  size_t CallbackCount() const;

  // Ask every callback in registration order, the flag preset as each
  // operation fixes. The deny questions return false when the final flag
  // denies, with the error code a callback left (the code is reset to NONE
  // first) or the operation's own code.
  bool AskCanUpgrade(CTran* tran);  // BASE_UPGRADE_DENIED
  bool AskCanOpen();                // BASE_ACCESS_DENIED
  void NotifyOpened();
  void NotifyClosing();
  // True when a callback cleared the deny flag (preset true); otherwise false
  // with QUOTA_EXCEEDED.
  bool AskQuotaExceeded(CTran* tran);
  void NotifyCommitted(CTran* tran, uint32_t flags);

  // --- Units of work made for this database (thread-safe) ---

  // Lists a new unit of work, registered; it keeps the returned registry so
  // that it can leave the list whether or not the database is still there.
  std::shared_ptr<CTranRegistry> AddTran(CTran* tran);
  // Registers a listed unit of work again; false when it is not listed.
  bool RegisterTran(CTran* tran);
  // False when it was not registered.
  bool UnregisterTran(CTran* tran);
  bool IsRegistered(const CTran* tran) const;
  size_t RegisteredTranCount() const;
  // Whether any unit of work other than `tran` is registered.
  bool HasOtherTrans(const CTran* tran) const;
  // Calls `visit` for every registered unit of work but `except`, holding the
  // registry's lock, so none of them is destroyed meanwhile. The committing
  // thread calls it under the write lock.
  template <class F>
  void ForEachOtherTran(const CTran* except, F&& visit) {
    std::lock_guard lock(trans_->mutex);
    for (const CTranRegistry::Entry& entry : trans_->entries) {
      if (entry.registered && entry.tran != except) visit(*entry.tran);
    }
  }

  // --- Commit stages and the commit counter ---

  // Appends a stage (owned). Stages run in the order they were added; add
  // them before the first commit (not while another thread commits).
  void AddCommitStage(std::unique_ptr<ICommitStage> stage);
  size_t CommitStageCount() const { return stages_.size(); }
  // The first stage of type T, or null: stages that keep state for the
  // database (the cached upload total) are reached this way.
  template <class T>
  T* FindCommitStage() const {
    for (const auto& stage : stages_) {
      if (auto* found = dynamic_cast<T*>(stage.get())) return found;
    }
    return nullptr;
  }
  // The three hook points of a commit. Before-commit stops at the first stage
  // that refuses; in-commit likewise; after-commit runs every stage, then
  // every callback's OnCommitted, and is true when every stage was.
  bool RunBeforeCommitHooks(CTran& tran, uint32_t flags);
  bool RunInCommitHooks(CTran& tran, uint32_t flags);
  bool RunAfterCommitHooks(CTran& tran, uint32_t flags);

  // Commits that wrote something, since the object was made.
  uint32_t commit_count() const { return commit_count_.load(); }
  void IncrementCommitCount() { ++commit_count_; }

  // --- Opening, closing and the settings document (store_open.cpp) ---

  // Open flags.
  static constexpr uint32_t kOpen = 0x0001;
  static constexpr uint32_t kOpening = 0x8000;

  // Opens the store file at `path` (an empty file becomes a new store):
  // tables, well-known items, schema version, store GUID, repairs, the open
  // stages and the callbacks' veto. False with the thread's error code; a
  // failed open always leaves the object closed, even when another thread
  // still holds a connection (its later calls fail with BASE_NOT_OPEN). A
  // file the user may not write is refused (FILE_ACCESS_DENIED). Closes an
  // open store first.
  bool Open(std::u16string_view path);
  // Closes an open store (true at once when closed). False, and the store
  // stays open, while another thread still holds a connection.
  bool Close();
  bool IsOpen() const { return (open_flags_.load() & kOpen) != 0; }
  uint32_t open_flags() const { return open_flags_.load(); }

  // Before a table that holds rows is dropped to be recreated while the store
  // opens: copies the store file (through `connection`, which must not have
  // written in its transaction yet) to a name beside it with the local time,
  // once per open, and tells the application log which tables and which
  // copy. False (CANT_CREATE_FILE), and nothing may be dropped, when the
  // copy cannot be made. Open stages call it for their own tables.
  bool PreserveBeforeRecreating(CConnection& connection, const std::string& tables);
  // The copy the last open made before recreating tables; empty when none.
  std::u16string preserved_copy() const;

  // The settings document as indented XML text (defaults when the store has
  // none or it does not parse). False only when the store cannot be read.
  bool LoadBaseProperties(std::u16string& text);
  // Stores a document whose root is DATABASE, in `tran` or, when null, in a
  // unit of work of its own committed with flags 7. False (INVALID_PARAM) for
  // any other text.
  bool SaveBaseProperties(CTran* tran, std::u16string_view text);

  // The uid of a well-known item in this store (0 before the first open).
  uint32_t aid(Wk index) const { return aids_[static_cast<size_t>(index)]; }
  const std::array<uint32_t, kWellKnownCount>& aids() const { return aids_; }

  // The sorted aids whose unsent changes make a note need uploading, built
  // when the store opens.
  const std::vector<uint32_t>& sync_required_aids() const { return sync_required_aids_; }

  // Appends an open stage (owned); add before the first open.
  void AddOpenStage(std::unique_ptr<IOpenStage> stage);

  // Tests only: called with each numbered step of Open (1-11); returning
  // false fails that step as an unexpected error would.
  void SetOpenFaultForTesting(std::function<bool(int step)> fault) {
    open_fault_ = std::move(fault);
  }

 private:
  // Runs `ask` on every callback in order with one flag; the final value.
  template <class F>
  bool PassFlag(bool preset, F&& ask);
  // Calls `call` on each callback registered when it started, in order,
  // skipping one released meanwhile; a release waits for a running call.
  template <class F>
  void ForEachCallback(F&& call);

  CReadWriteLock lock_;
  CConnectionPool pool_;
  std::vector<ICallback*> callbacks_;  // guarded by the process-wide callback mutex
  std::shared_ptr<CTranRegistry> trans_ = std::make_shared<CTranRegistry>();
  std::vector<std::unique_ptr<ICommitStage>> stages_;
  std::atomic<uint32_t> commit_count_{0};

  // Opening (store_open.cpp).
  bool OpenLocked(std::u16string_view path);
  bool OpenItems(bool& content_length_new, bool& data_size_new);
  bool Step(int step) const { return !open_fault_ || open_fault_(step); }
  // Closes after a failed open whatever holds the store: other threads'
  // connections stay in the pool until they release them, but no call gets
  // through to the file any more. Keeps the failure's error code.
  void CloseAfterFailure(bool announced);
  bool CanConnect() const { return open_flags_.load() != 0 || attached_.load(); }

  std::atomic<uint32_t> open_flags_{0};
  std::atomic<bool> attached_{false};  // SetPath: bare tables without opening
  mutable std::mutex preserved_mutex_;
  std::u16string preserved_copy_;
  std::array<uint32_t, kWellKnownCount> aids_{};
  std::vector<uint32_t> sync_required_aids_;
  std::vector<std::unique_ptr<IOpenStage>> open_stages_;
  std::function<bool(int)> open_fault_;
};

// Open and close as the exported functions do: the process's sync log file
// follows the database object that opened it last (opened after its
// successful open, closed before it closes; another object's close leaves
// it alone).
bool OpenWithSyncLog(CSRBase& database, std::u16string_view path);
bool CloseWithSyncLog(CSRBase& database);

}  // namespace scrivora
