#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/guid.h"
#include "store/item.h"

namespace scrivora {

class CSRBase;
struct CTranRegistry;

// Commit flags.
inline constexpr uint32_t kCommitNoCsn = 0x1;         // save everything with csn 0
inline constexpr uint32_t kCommitNoUploadSize = 0x2;  // skip the upload-size computation
inline constexpr uint32_t kCommitNoQuotaCheck = 0x4;  // skip the upload quota check
inline constexpr uint32_t kCommitNoLimitCheck = 0x8;  // skip the limit validation
inline constexpr uint32_t kCommitNoHooks = 0x8000;    // run none of the database's hooks

// What another unit of work's commit did to an item this one holds, when
// that clashes with this one's pending work (its next commit then fails with
// TRAN_SYNC_ERROR). 1 and 2: a copy could not be added (memory, clash).
inline constexpr uint32_t kConflictNoMemory = 0x1;
inline constexpr uint32_t kConflictCantAdd = 0x2;
inline constexpr uint32_t kConflictUpdatedModified = 0x101;
inline constexpr uint32_t kConflictUpdatedHeld = 0x102;
inline constexpr uint32_t kConflictUpdatedRemoved = 0x103;
inline constexpr uint32_t kConflictUpdatedRemovedOther = 0x104;
inline constexpr uint32_t kConflictDeletedModified = 0x201;
inline constexpr uint32_t kConflictDeletedHeld = 0x202;
inline constexpr uint32_t kConflictDeletedRemovedOther = 0x203;
inline constexpr uint32_t kConflictCreatedLive = 0x301;
inline constexpr uint32_t kConflictCreatedRemoved = 0x302;

// Items of a unit of work keyed by uid (iterated in uid order) and findable
// by guid. Owns them. Not thread-safe.
class CTranItems {
 public:
  using Map = std::map<uint32_t, std::unique_ptr<CItem>>;

  CItem* Find(uint32_t uid) const;
  CItem* FindByGuid(const Guid& guid) const;
  // False (the item is dropped) when the uid or a non-zero guid is taken.
  bool Add(std::unique_ptr<CItem> item);
  std::unique_ptr<CItem> Take(uint32_t uid);
  // Gives a held item a new guid; false when another item holds it.
  bool ChangeGuid(CItem& item, const Guid& guid);
  void Clear();

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Map::const_iterator begin() const { return items_.begin(); }
  Map::const_iterator end() const { return items_.end(); }

 private:
  Map items_;
  std::map<Guid, uint32_t> guids_;
};

// The before-images a commit hands to the other registered units of work:
// stored versions of deleted items (state 6) and of modified items (state
// 4), and copies of created items (state 2).
struct CommitCopies {
  std::vector<std::unique_ptr<CItem>> deleted;
  std::vector<std::unique_ptr<CItem>> created;
  std::vector<std::unique_ptr<CItem>> modified;
  bool empty() const { return deleted.empty() && created.empty() && modified.empty(); }
};

// A unit of work: the items it loads, creates, changes and deletes, written
// at once under one csn by Commit. Registered with its database from
// construction (and again from each Reset) until it commits, fails or is
// destroyed, so that other commits tell it what they changed; while it is
// not registered, or once its database is gone, every operation fails with
// INVALID_PARAM. Used by one thread at a time; item operations take the
// database's read lock, Commit its write lock (so another commit's
// notification never runs beside an operation). Items returned are owned by
// the unit of work and live until its commit or reset.
class CTran {
 public:
  explicit CTran(CSRBase& database);
  ~CTran();
  CTran(const CTran&) = delete;
  CTran& operator=(const CTran&) = delete;

  // The database; only while the unit of work is attached: code that may
  // meet a detached unit of work checks attached() first (a detached one
  // holds no items, and each of its operations fails with INVALID_PARAM).
  CSRBase& database() const { return *database_; }
  bool attached() const { return database_ != nullptr; }

  // --- Items (each failure leaves its code in the thread's error code and
  // the unit of work as it was) ---

  // A new item in state 1 with the next uid of the uid block (reserving a new
  // block when needed). ITEM_ALREADY_EXISTS for a non-zero guid held live or
  // stored and not among the removed items.
  CItem* CreateItem(const Guid& guid, uint32_t type);
  // The held item, else loaded without values (state 7). ITEM_DELETED for a
  // removed item, ITEM_NOT_FOUND, INVALID_ITEM_DATA when it cannot be added.
  CItem* GetItem(uint32_t uid);
  CItem* GetItemByGuid(const Guid& guid);
  // The caller knows that no stored item has `guid` (it looked it up with
  // many others in one read): the next GetItemByGuid or CreateItem, whatever
  // guid it names, does not ask the database for that guid, and only what
  // this unit of work holds counts. That next call uses the assurance up.
  void AssumeNotStored(const Guid& guid) { not_stored_ = guid; }
  // Removes every attribute (and the links' other ends), then discards a
  // created item or moves it to the removed items in state 5. Loads an item
  // not held; an item already removed succeeds. ITEM_DATA_CHANGED in state 4.
  bool KillItem(uint32_t uid);
  bool KillItem(CItem& item) { return KillItem(item.uid()); }
  // A new guid marks the item modified; ITEM_ALREADY_EXISTS when another
  // held item has it.
  bool SetGuid(CItem& item, const Guid& guid);

  // Attribute changes, refused on a stale item: ITEM_DATA_CHANGED in state 4
  // (ITEM_DELETED in state 6, ITEM_NOT_FOUND for an item this unit does not
  // hold). Results as the item's own operations.
  CAttr* AddAttr(CItem& item, std::unique_ptr<CAttr> attr);
  CAttr* SetUInt(CItem& item, uint32_t aid, uint32_t value);
  CAttr* SetDate(CItem& item, uint32_t aid, double value);
  CAttr* SetLong(CItem& item, uint32_t aid, uint64_t value);
  CAttr* SetGuidAttr(CItem& item, uint32_t aid, const Guid& value);
  CAttr* SetText(CItem& item, uint32_t aid, uint32_t index, std::string_view utf8);
  CAttr* SetText(CItem& item, uint32_t aid, uint32_t index, std::u16string_view text);
  CAttr* SetBlob(CItem& item, uint32_t aid, uint32_t index, std::span<const uint8_t> bytes);
  // Removing a LINK attribute first takes the item out of every target's
  // reverse attribute. ATTR_NOT_FOUND.
  bool RemoveAttr(CItem& item, uint32_t aid, uint32_t afl);

  // Links, keeping both ends consistent: the item's (aid, afl) attribute and
  // each target's (aid, reverse(afl)). `afl` must be a LINK type with FLINK
  // or BLINK (INVALID_PARAM). Targets must exist (LINK_ITEM_NOT_FOUND) and not
  // be stale (ITEM_DATA_CHANGED); INVALID_LINK_REL_TYPE when a link without
  // MULTI would list two or more items; ATTR_ALREADY_EXISTS when the item has
  // a LINK attribute of the aid whose flags differ only in MULTI/REVMULTI.
  bool Link(CItem& item, uint32_t aid, uint32_t afl, std::span<const uint32_t> targets);
  // Removes the target from the item's (aid, BLINK) attribute and the item
  // from the target's reverse one. LINK_ATTR_NOT_FOUND, LINK_NOT_FOUND,
  // LINK_ITEM_NOT_FOUND, ITEM_DATA_CHANGED.
  bool Unlink(CItem& item, uint32_t aid, uint32_t target);
  // Makes the (aid, afl) attribute list exactly the targets. When the item
  // has a LINK attribute of the aid whose flags differ only in MULTI/REVMULTI,
  // removals are made on it, and a target to add fails with
  // ATTR_ALREADY_EXISTS (nothing changed).
  bool SetLinks(CItem& item, uint32_t aid, uint32_t afl, std::span<const uint32_t> targets);

  // --- Commit and lifecycle ---

  // Writes everything under one csn (see tran.cpp for the steps). In every
  // case the unit of work is unregistered and emptied afterwards; the error
  // text, the counts and the hooks result stay readable. Failures the steps
  // do not name leave these codes: CANT_WRITE_FILE when the SQL COMMIT
  // fails, CANT_LOCK_FILE when BEGIN fails, CANT_OPEN_DATABASE without a
  // connection, NOT_ENOUGH_MEMORY, and TRAN_COMMIT_CANCELLED for any other
  // exception (its text becomes the error text).
  bool Commit(uint32_t flags = 0);
  // Drops pending changes, counts, the uid block and the csn, and registers
  // the unit of work again when a commit or Fail ended its registration.
  void Reset();
  // Unregisters and drops pending changes (the exported AutoTranFail). The
  // unit of work is then unusable until Reset.
  void Abandon();
  // Called by the database as it is destroyed (under its registry's lock):
  // drops every pending change and forgets the database. Every later
  // operation fails.
  void Detach();
  // Memory size of every held item, live and removed.
  size_t Size() const;
  // The uids of the notes (type 1) created or modified here, in uid order.
  std::vector<uint32_t> TranNotes() const;

  // --- State, for the commit stages and the tests ---

  const CTranItems& live_items() const { return live_; }
  const CTranItems& removed_items() const { return removed_; }
  bool conflict() const { return conflict_; }
  bool hooks_result() const { return hooks_result_; }
  const std::u16string& error_text() const { return error_text_; }
  // A commit stage explains why it refused the commit.
  void set_error_text(std::u16string text) { error_text_ = std::move(text); }
  uint32_t saved_count() const { return saved_count_; }
  uint32_t deleted_count() const { return deleted_count_; }
  uint32_t csn() const { return csn_; }
  uint32_t uid_block_size() const { return uid_block_size_; }
  void set_uid_block_size(uint32_t size) { uid_block_size_ = size; }
  uint32_t uid_next() const { return uid_next_; }
  uint32_t uid_last() const { return uid_last_; }

  // Takes in another unit of work's commit (called by that commit, under the
  // write lock).
  void AbsorbCommit(const CommitCopies& copies);

 private:
  class ReadScope;
  class LoadedHere;
  struct CommitState;

  // Unlocked bodies.
  CItem* GetLocked(uint32_t uid, LoadedHere* loaded);
  bool KillLocked(uint32_t uid);
  bool CheckChangeable(const CItem& item) const;
  // A target of a link operation: held or loaded, not stale. `required`:
  // LINK_ITEM_NOT_FOUND when it cannot be got; otherwise null (skip it).
  bool LinkTarget(uint32_t uid, bool required, LoadedHere& loaded, CItem*& target);
  static bool LinkAttr(const CItem& item, uint32_t aid, uint32_t afl, const CAttr*& attr);
  void AttachLink(CItem& item, uint32_t aid, uint32_t afl, CItem& target);
  void DetachLink(CItem& item, uint32_t aid, uint32_t afl, uint32_t target_uid, CItem* target);
  bool DetachAllLinks(CItem& item, uint32_t aid, uint32_t afl);
  uint32_t NextUid();
  // Whether AssumeNotStored vouched for `guid`; the assurance is used up.
  bool TakeNotStored(const Guid& guid);
  template <class F>
  auto Change(CItem& item, F&& change) -> decltype(change());

  // Registered with a live database; INVALID_PARAM otherwise.
  bool Usable() const;
  bool CommitLocked(uint32_t flags, CommitState& state);
  void StoppedBy(ErrorCode code, const std::string& text);
  bool WritePending(CommitState& state);
  void DropPendingWork();
  void SetErrorText(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static uint32_t AbsorbIntoLive(CItem& held, ItemState elsewhere, uint32_t modified_code,
                                 uint32_t held_code);
  uint32_t AbsorbModified(const CItem& copy);
  uint32_t AbsorbDeleted(const CItem& copy);
  uint32_t AbsorbCreated(const CItem& copy);
  uint32_t AddCopy(CTranItems& items, const CItem& copy, ItemState state);
  void RecordConflict(uint32_t code, const char* change, const CItem& copy);

  CSRBase* database_;  // null once detached
  // The list of the database's units of work; outlives the database.
  std::shared_ptr<CTranRegistry> registry_;
  CTranItems live_;
  CTranItems removed_;
  bool conflict_ = false;
  bool hooks_result_ = false;
  std::u16string error_text_;
  uint32_t saved_count_ = 0;
  uint32_t deleted_count_ = 0;
  uint32_t uid_block_size_ = 0;  // 0 means 100
  uint32_t uid_next_ = 0;
  uint32_t uid_last_ = 0;
  uint32_t csn_ = 0;
  Guid not_stored_;  // see AssumeNotStored
};

// A copy of an item with its attribute values, in the given state.
std::unique_ptr<CItem> CloneItem(const CItem& item, ItemState state);

}  // namespace scrivora
