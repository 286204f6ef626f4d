#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/connection.h"
#include "store/rw_lock.h"

namespace scrivora {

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
    // Leaves the list of the database it was registered with.
    virtual ~ICallback();

   private:
    friend class CSRBase;
    CSRBase* registered_with_ = nullptr;  // guarded by that database's list mutex
  };

  CSRBase() = default;
  ~CSRBase();
  CSRBase(const CSRBase&) = delete;
  CSRBase& operator=(const CSRBase&) = delete;

  // The store file; changes only while no thread holds a connection.
  bool SetPath(std::u16string path) { return pool_.SetPath(std::move(path)); }
  std::u16string path() const { return pool_.path(); }

  CConnectionPool& pool() { return pool_; }
  CReadWriteLock& lock() { return lock_; }

  // The calling thread's connection (opened on first use). Throws
  // CDBException CantGetConnection.
  ConnectionRef Connection() { return pool_.Get(); }

  // Releases the calling thread's connection; false when it had none.
  bool CloseThreadConnection() { return pool_.ReleaseThreadConnection(); }

  // Runs SQL text on the calling thread's connection; on failure returns
  // false with SQLite's message in `error`.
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

  // --- Units of work registered with this database (thread-safe) ---

  void RegisterTran(CTran* tran);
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
    std::lock_guard lock(trans_mutex_);
    for (CTran* tran : trans_) {
      if (tran != except) visit(*tran);
    }
  }

  // --- Commit stages and the commit counter ---

  // Appends a stage (owned). Stages run in the order they were added; add
  // them before the first commit (not while another thread commits).
  void AddCommitStage(std::unique_ptr<ICommitStage> stage);
  size_t CommitStageCount() const { return stages_.size(); }
  // The three hook points of a commit. Before-commit stops at the first stage
  // that refuses; in-commit likewise; after-commit runs every stage, then
  // every callback's OnCommitted, and is true when every stage was.
  bool RunBeforeCommitHooks(CTran& tran, uint32_t flags);
  bool RunInCommitHooks(CTran& tran, uint32_t flags);
  bool RunAfterCommitHooks(CTran& tran, uint32_t flags);

  // Commits that wrote something, since the object was made.
  uint32_t commit_count() const { return commit_count_.load(); }
  void IncrementCommitCount() { ++commit_count_; }

 private:
  // Runs `ask` on every callback in order with one flag; the final value.
  template <class F>
  bool PassFlag(bool preset, F&& ask);
  std::vector<ICallback*> CallbacksSnapshot() const;

  CReadWriteLock lock_;
  CConnectionPool pool_;
  mutable std::mutex callbacks_mutex_;
  std::vector<ICallback*> callbacks_;
  mutable std::mutex trans_mutex_;
  std::vector<CTran*> trans_;
  std::vector<std::unique_ptr<ICommitStage>> stages_;
  std::atomic<uint32_t> commit_count_{0};
};

}  // namespace scrivora
