#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "store/srbase.h"
#include "store/tran.h"

// Upload accounting: an estimate, kept in QUOTAHITDELTA attributes of the
// notes and resources themselves, of what the next synchronisation uploads,
// checked against the account's upload limit before a commit writes.
namespace scrivora {

// The cached total of pending upload bytes of one database, with its stale
// flag. Thread-safe.
class CUploadAccounting {
 public:
  // The sum of every QUOTAHITDELTA in the store, read again when stale.
  // Takes the read lock.
  int64_t PendingTotal(CSRBase& database);
  void MarkStale();

  // The upload size of the commit in progress (written and read by the
  // commit's stages under the write lock).
  int64_t commit_size() const { return commit_size_; }
  void set_commit_size(int64_t size) { commit_size_ = size; }

 private:
  std::mutex mutex_;
  bool stale_ = true;
  int64_t total_ = 0;
  int64_t commit_size_ = 0;
};

// The accounting state the composition root gave the database; null when it
// has none.
CUploadAccounting* UploadAccountingOf(const CSRBase& database);

// The pending total through the database's cache (read directly when it has
// none).
int64_t PendingUploadTotal(CSRBase& database);

// The pending total read from the store now, whatever the cache holds.
int64_t ReadPendingUploadTotal(CSRBase& database);

// Whether SYNC_UPLOADED plus the pending total reaches ACCT_UPLOADLIMIT;
// false while the limit is 0 (unknown).
bool IsOverUploadLimit(CSRBase& database);

// The bytes the unit of work's pending changes add to the next upload,
// bringing the QUOTAHITDELTA and LASTQUOTAHIT of its notes and resources up
// to date (the sum of their changes).
int64_t ComputeUploadSize(CTran& tran);

// Whether committing `upload_size` more bytes would reach the account's
// limit, after taking off what the items it deletes were still to upload.
bool WouldExceedQuota(CTran& tran, int64_t upload_size);

// After the service refused a notebook's notes: every note of the notebook
// (NOTEBOOKOLD members when it has no NOTEBOOK members) and each of its
// resources is to be uploaded whole again. Returns the total change of
// QUOTAHITDELTA.
int64_t SetNotebookQuotaHit(CTran& tran, uint32_t notebook);
// The stored content lengths of those notes plus their resources' data sizes.
int64_t GetNotebookQuotaHit(CSRBase& database, uint32_t notebook);

// Computes the upload size of the commit (unless 0x2).
class CUploadSizeStage final : public ICommitStage {
 public:
  explicit CUploadSizeStage(std::shared_ptr<CUploadAccounting> accounting)
      : accounting_(std::move(accounting)) {}
  bool BeforeCommit(CTran& tran, uint32_t flags) override;

 private:
  std::shared_ptr<CUploadAccounting> accounting_;
};

// Refuses a commit that would exceed the quota unless a callback allows it
// (unless 0x4): QUOTA_EXCEEDED.
class CQuotaCheckStage final : public ICommitStage {
 public:
  explicit CQuotaCheckStage(std::shared_ptr<CUploadAccounting> accounting)
      : accounting_(std::move(accounting)) {}
  bool BeforeCommit(CTran& tran, uint32_t flags) override;

 private:
  std::shared_ptr<CUploadAccounting> accounting_;
};

// The last step of the before-commit hook: the cached total goes stale. It
// also holds the database's accounting state (UploadAccountingOf finds it).
class CUploadTotalStage final : public ICommitStage {
 public:
  explicit CUploadTotalStage(std::shared_ptr<CUploadAccounting> accounting)
      : accounting_(std::move(accounting)) {}
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
  CUploadAccounting& accounting() const { return *accounting_; }

 private:
  std::shared_ptr<CUploadAccounting> accounting_;
};

// Opening a store makes the cached total stale.
class CUploadTotalOpenStage final : public IOpenStage {
 public:
  explicit CUploadTotalOpenStage(std::shared_ptr<CUploadAccounting> accounting)
      : accounting_(std::move(accounting)) {}
  bool OpenTables(CSRBase& database, CConnection& connection) override;

 private:
  std::shared_ptr<CUploadAccounting> accounting_;
};

}  // namespace scrivora
