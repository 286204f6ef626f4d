#include "store/tran.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <iterator>
#include <new>
#include <optional>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/db_exception.h"
#include "store/db_transaction.h"
#include "store/item_store.h"
#include "store/item_tables.h"
#include "store/srbase.h"

namespace scrivora {
namespace {

constexpr uint32_t kDefaultUidBlock = 100;
constexpr uint32_t kLinkEnds = kAflForwardLink | kAflBackLink;
constexpr uint32_t kUnlinkFlags = kAflBackLink | kAflRevMulti;  // 0xA0

// For the lookups that return an item: the code, and no item.
CItem* NoItem(ErrorCode code) {
  SetLastError(code);
  return nullptr;
}

bool ValidLinkFlags(uint32_t afl) {
  return AflType(afl) == kLinkAfl && (afl & kLinkEnds) != 0;
}

// Sorted, without repeats.
std::vector<uint32_t> SortedSet(std::span<const uint32_t> uids) {
  std::vector<uint32_t> set(uids.begin(), uids.end());
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// The SQLite message a failed step left on the connection, else the name of
// the thread's error code.
std::string FailureText(const CConnection& connection) {
  return connection.LastErrorOr(LastErrorName());
}

// The code a commit stopped by a database exception reports. A closed store
// refuses its connection with BASE_NOT_OPEN just before it throws; that code
// names the cause better than the failed connection does.
ErrorCode CommitFailureCode(const CDBException& e) {
  switch (e.kind()) {
    case CDBException::CantGetConnection:
      return LastError() == ErrorCode::BASE_NOT_OPEN ? ErrorCode::BASE_NOT_OPEN
                                                     : ErrorCode::CANT_OPEN_DATABASE;
    case CDBException::CantBeginTransaction:
      return ErrorCode::CANT_LOCK_FILE;
    case CDBException::CantCommitTransaction:
      return ErrorCode::CANT_WRITE_FILE;
    case CDBException::CantRollbackTransaction:
      return ErrorCode::TRAN_ROLLBACK_FAILED;
    default:
      return ErrorCode::TRAN_COMMIT_CANCELLED;
  }
}

std::unique_ptr<CItem> LoadCopy(CSRBase& database, uint32_t uid, ItemState state) {
  auto copy = std::make_unique<CItem>(database);
  if (!item_store::LoadItem(*copy, uid, /*with_values=*/true)) return nullptr;
  copy->set_state(state);
  return copy;
}

}  // namespace

// --- CTranItems ---

CItem* CTranItems::Find(uint32_t uid) const {
  auto it = items_.find(uid);
  return it == items_.end() ? nullptr : it->second.get();
}

CItem* CTranItems::FindByGuid(const Guid& guid) const {
  if (guid.IsZero()) return nullptr;
  auto it = guids_.find(guid);
  return it == guids_.end() ? nullptr : Find(it->second);
}

bool CTranItems::Add(std::unique_ptr<CItem> item) {
  if (!item || items_.count(item->uid())) return false;
  const Guid guid = item->guid();
  if (!guid.IsZero() && !guids_.emplace(guid, item->uid()).second) return false;
  const uint32_t uid = item->uid();
  items_.emplace(uid, std::move(item));
  return true;
}

std::unique_ptr<CItem> CTranItems::Take(uint32_t uid) {
  auto it = items_.find(uid);
  if (it == items_.end()) return nullptr;
  std::unique_ptr<CItem> item = std::move(it->second);
  items_.erase(it);
  if (!item->guid().IsZero()) guids_.erase(item->guid());
  return item;
}

bool CTranItems::ChangeGuid(CItem& item, const Guid& guid) {
  if (!guid.IsZero()) {
    auto it = guids_.find(guid);
    if (it != guids_.end() && it->second != item.uid()) return false;
  }
  if (!item.guid().IsZero()) guids_.erase(item.guid());
  if (!guid.IsZero()) guids_[guid] = item.uid();
  item.set_guid(guid);
  return true;
}

void CTranItems::Clear() {
  items_.clear();
  guids_.clear();
}

std::unique_ptr<CItem> CloneItem(const CItem& item, ItemState state) {
  auto copy = std::make_unique<CItem>(item.database());
  copy->set_uid(item.uid());
  copy->set_guid(item.guid());
  copy->set_type(item.type());
  copy->set_csn(item.csn());
  copy->set_flags(item.flags());
  for (const auto& attr : item.attrs()) {
    std::unique_ptr<CAttr> clone = CAttr::Clone(*attr);
    if (!clone) throw std::bad_alloc();
    copy->Add(std::move(clone));
  }
  copy->set_state(state);
  return copy;
}

// --- Scopes ---

// The read lock for one item operation; ok() is false (CANT_OBTAIN_LOCK)
// when the thread does not hold it afterwards.
class CTran::ReadScope {
 public:
  explicit ReadScope(CSRBase& database) : guard_(database.lock()), lock_(database.lock()) {}
  bool ok() const { return lock_.Holds() || Fail(ErrorCode::CANT_OBTAIN_LOCK); }

 private:
  ReadLockGuard guard_;
  const CReadWriteLock& lock_;
};

// The items an operation loaded; unless kept, they are dropped again when the
// operation fails, so the unit of work stays as it was.
class CTran::LoadedHere {
 public:
  explicit LoadedHere(CTranItems& live) : live_(live) {}
  ~LoadedHere() {
    if (kept_) return;
    for (uint32_t uid : uids_) {
      CItem* item = live_.Find(uid);
      if (item && item->state() == ItemState::Loaded) live_.Take(uid);
    }
  }
  void Track(uint32_t uid) { uids_.push_back(uid); }
  bool Keep() {
    kept_ = true;
    return true;
  }

 private:
  CTranItems& live_;
  std::vector<uint32_t> uids_;
  bool kept_ = false;
};

// --- Lifecycle ---

CTran::CTran(CSRBase& database) : database_(&database), registry_(database.AddTran(this)) {}

// Leaves the list through the registry, not the database, which may be gone
// or going on another thread.
CTran::~CTran() {
  std::lock_guard lock(registry_->mutex);
  std::erase_if(registry_->entries,
                [this](const CTranRegistry::Entry& entry) { return entry.tran == this; });
}

bool CTran::Usable() const {
  return (database_ && database_->IsRegistered(this)) || Fail(ErrorCode::INVALID_PARAM);
}

void CTran::DropPendingWork() {
  not_stored_ = Guid{};
  live_.Clear();
  removed_.Clear();
  conflict_ = false;
  uid_next_ = 0;
  uid_last_ = 0;
  csn_ = 0;
}

void CTran::Reset() {
  std::optional<ReadScope> scope;
  if (database_) scope.emplace(*database_);
  DropPendingWork();
  saved_count_ = 0;
  deleted_count_ = 0;
  // A unit of work reused after its commit hears of other commits again.
  if (database_) database_->RegisterTran(this);
}

void CTran::Abandon() {
  if (database_) database_->UnregisterTran(this);
  DropPendingWork();
  saved_count_ = 0;
  deleted_count_ = 0;
}

void CTran::Detach() {
  DropPendingWork();
  database_ = nullptr;
}

size_t CTran::Size() const {
  if (!database_) return 0;
  ReadScope scope(*database_);
  size_t size = 0;
  for (const auto& [uid, item] : live_) size += item->Size();
  for (const auto& [uid, item] : removed_) size += item->Size();
  return size;
}

std::vector<uint32_t> CTran::TranNotes() const {
  if (!database_) return {};
  ReadScope scope(*database_);
  std::vector<uint32_t> uids;
  for (const auto& [uid, item] : live_) {
    const ItemState state = item->state();
    if (item->type() == 1 && (state == ItemState::Created || state == ItemState::Modified)) {
      uids.push_back(uid);
    }
  }
  return uids;
}

void CTran::SetErrorText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  error_text_ = Utf8ToUtf16(VFormatText(format, args));
  va_end(args);
}

// --- Items ---

uint32_t CTran::NextUid() {
  if (uid_next_ == 0 || uid_next_ > uid_last_) {
    const uint32_t count = uid_block_size_ ? uid_block_size_ : kDefaultUidBlock;
    uint32_t first = 0;
    ConnectionRef connection = database_->Connection();
    if (!AllocateUids(*connection, count, first)) return 0;
    uid_next_ = first;
    uid_last_ = first + (count - 1);
  }
  return uid_next_++;
}

bool CTran::TakeNotStored(const Guid& guid) {
  const bool vouched = !not_stored_.IsZero() && not_stored_ == guid;
  not_stored_ = Guid{};
  return vouched;
}

CItem* CTran::CreateItem(const Guid& guid, uint32_t type) {
  const bool not_stored = TakeNotStored(guid);
  if (!Usable()) return nullptr;
  ReadScope scope(*database_);
  if (!scope.ok()) return nullptr;
  if (!guid.IsZero()) {
    if (live_.FindByGuid(guid)) return NoItem(ErrorCode::ITEM_ALREADY_EXISTS);
    uint32_t stored = 0;
    // Only an item this unit of work deletes frees its guid; a copy of an
    // item another unit of work created (state 2) does not.
    const CItem* removed = removed_.FindByGuid(guid);
    const bool deleted_here = removed && removed->state() == ItemState::ToDelete;
    if (!not_stored && !deleted_here &&
        item_store::UidOfGuid(*database_->Connection(), guid, stored)) {
      return NoItem(ErrorCode::ITEM_ALREADY_EXISTS);
    }
  }
  auto item = std::make_unique<CItem>(*database_);
  const uint32_t uid = NextUid();
  if (uid == 0) return nullptr;
  item->set_uid(uid);
  item->set_guid(guid);
  item->set_type(type);
  item->set_state(ItemState::Created);
  CItem* raw = item.get();
  if (!live_.Add(std::move(item))) return NoItem(ErrorCode::INVALID_ITEM_DATA);
  return raw;
}

CItem* CTran::GetLocked(uint32_t uid, LoadedHere* loaded) {
  if (CItem* held = live_.Find(uid)) return held;
  if (removed_.Find(uid)) return NoItem(ErrorCode::ITEM_DELETED);
  auto item = std::make_unique<CItem>(*database_);
  if (!item_store::LoadItem(*item, uid, /*with_values=*/false)) {
    return NoItem(ErrorCode::ITEM_NOT_FOUND);
  }
  CItem* raw = item.get();
  if (!live_.Add(std::move(item))) return NoItem(ErrorCode::INVALID_ITEM_DATA);
  if (loaded) loaded->Track(uid);
  return raw;
}

CItem* CTran::GetItem(uint32_t uid) {
  if (!Usable()) return nullptr;
  ReadScope scope(*database_);
  return scope.ok() ? GetLocked(uid, nullptr) : nullptr;
}

CItem* CTran::GetItemByGuid(const Guid& guid) {
  const bool not_stored = TakeNotStored(guid);
  if (!Usable()) return nullptr;
  ReadScope scope(*database_);
  if (!scope.ok()) return nullptr;
  if (CItem* held = live_.FindByGuid(guid)) return held;
  if (removed_.FindByGuid(guid)) return NoItem(ErrorCode::ITEM_DELETED);
  if (not_stored) return NoItem(ErrorCode::ITEM_NOT_FOUND);
  auto item = std::make_unique<CItem>(*database_);
  if (!item_store::LoadItemByGuid(*item, guid, /*with_values=*/false)) {
    return NoItem(ErrorCode::ITEM_NOT_FOUND);
  }
  // Held under another guid by now, or removed: not this guid's item here.
  if (live_.Find(item->uid())) return NoItem(ErrorCode::ITEM_NOT_FOUND);
  if (removed_.Find(item->uid())) return NoItem(ErrorCode::ITEM_DELETED);
  CItem* raw = item.get();
  if (!live_.Add(std::move(item))) return NoItem(ErrorCode::INVALID_ITEM_DATA);
  return raw;
}

bool CTran::CheckChangeable(const CItem& item) const {
  if (live_.Find(item.uid()) != &item) return Fail(ErrorCode::ITEM_NOT_FOUND);
  switch (item.state()) {
    case ItemState::ChangedElsewhere:
      return Fail(ErrorCode::ITEM_DATA_CHANGED);
    case ItemState::DeletedElsewhere:
      // Changing it would bring back an item another unit of work deleted.
      return Fail(ErrorCode::ITEM_DELETED);
    default:
      return true;
  }
}

template <class F>
auto CTran::Change(CItem& item, F&& change) -> decltype(change()) {
  if (!Usable()) return {};
  ReadScope scope(*database_);
  if (!scope.ok() || !CheckChangeable(item)) return {};
  return change();
}

bool CTran::SetGuid(CItem& item, const Guid& guid) {
  return Change(item, [&] {
    if (item.guid() == guid) return true;
    if (!live_.ChangeGuid(item, guid)) return Fail(ErrorCode::ITEM_ALREADY_EXISTS);
    item.MarkModified();
    return true;
  });
}

CAttr* CTran::AddAttr(CItem& item, std::unique_ptr<CAttr> attr) {
  return Change(item, [&] { return item.Add(std::move(attr)); });
}
CAttr* CTran::SetUInt(CItem& item, uint32_t aid, uint32_t value) {
  return Change(item, [&] { return item.SetUInt(aid, value); });
}
CAttr* CTran::SetDate(CItem& item, uint32_t aid, double value) {
  return Change(item, [&] { return item.SetDate(aid, value); });
}
CAttr* CTran::SetLong(CItem& item, uint32_t aid, uint64_t value) {
  return Change(item, [&] { return item.SetLong(aid, value); });
}
CAttr* CTran::SetGuidAttr(CItem& item, uint32_t aid, const Guid& value) {
  return Change(item, [&] { return item.SetGuid(aid, value); });
}
CAttr* CTran::SetText(CItem& item, uint32_t aid, uint32_t index, std::string_view utf8) {
  return Change(item, [&] { return item.SetText(aid, index, utf8); });
}
CAttr* CTran::SetText(CItem& item, uint32_t aid, uint32_t index, std::u16string_view text) {
  return Change(item, [&] { return item.SetText(aid, index, text); });
}
CAttr* CTran::SetBlob(CItem& item, uint32_t aid, uint32_t index, std::span<const uint8_t> bytes) {
  return Change(item, [&] { return item.SetBlob(aid, index, bytes); });
}

// --- Links ---

bool CTran::LinkTarget(uint32_t uid, bool required, LoadedHere& loaded, CItem*& target) {
  target = GetLocked(uid, &loaded);
  if (!target || target->state() == ItemState::DeletedElsewhere) {
    target = nullptr;
    return !required || Fail(ErrorCode::LINK_ITEM_NOT_FOUND);
  }
  return target->state() != ItemState::ChangedElsewhere || Fail(ErrorCode::ITEM_DATA_CHANGED);
}

// Lists the target in the item's (aid, afl) attribute and the item in the
// target's (aid, reverse(afl)) one, creating either when missing.
void CTran::AttachLink(CItem& item, uint32_t aid, uint32_t afl, CItem& target) {
  CAttr* forward = item.Find(aid, afl);
  if (!forward) forward = item.Add(CAttr::Create(aid, afl));
  if (forward && !forward->HasLink(target.uid()) && forward->InsertLink(target.uid())) {
    item.MarkModified();
  }
  const uint32_t reverse_afl = ReverseLinkFlags(afl);
  CAttr* reverse = target.Find(aid, reverse_afl);
  if (!reverse) reverse = target.Add(CAttr::Create(aid, reverse_afl));
  if (reverse && !reverse->HasLink(item.uid()) && reverse->InsertLink(item.uid())) {
    target.MarkModified();
  }
}

// The item's LINK attribute of exactly (aid, afl), or null when it has none
// yet. ATTR_ALREADY_EXISTS when it has one of that aid whose flags differ
// only in MULTI/REVMULTI: the new attribute could not be told apart from it.
bool CTran::LinkAttr(const CItem& item, uint32_t aid, uint32_t afl, const CAttr*& attr) {
  attr = item.Find(aid, afl);
  if (attr) return true;
  return !item.FindLink(aid, afl) || Fail(ErrorCode::ATTR_ALREADY_EXISTS);
}

// Removes the target from the item's (aid, afl) attribute and the item from
// the target's reverse one (when the target is at hand); an attribute left
// empty goes.
void CTran::DetachLink(CItem& item, uint32_t aid, uint32_t afl, uint32_t target_uid,
                       CItem* target) {
  CAttr* forward = item.Find(aid, afl);
  if (!forward) return;
  const uint32_t reverse_afl = ReverseLinkFlags(afl);
  if (forward->HasLink(target_uid)) forward->RemoveLink(target_uid);
  if (forward->IsEmpty()) item.Remove(forward);
  if (!target) return;
  // Stores written before both ends were kept exact may hold the other end
  // under a MULTI/REVMULTI variant.
  CAttr* reverse = target->Find(aid, reverse_afl);
  if (!reverse || !reverse->HasLink(item.uid())) reverse = target->FindLink(aid, reverse_afl);
  if (!reverse || !reverse->HasLink(item.uid())) return;
  reverse->RemoveLink(item.uid());
  if (reverse->IsEmpty()) target->Remove(reverse);
}

bool CTran::Link(CItem& item, uint32_t aid, uint32_t afl, std::span<const uint32_t> targets) {
  return Change(item, [&] {
    if (!ValidLinkFlags(afl)) return Fail(ErrorCode::INVALID_PARAM);
    LoadedHere loaded(live_);
    std::vector<CItem*> found;
    for (uint32_t uid : SortedSet(targets)) {
      CItem* target = nullptr;
      if (!LinkTarget(uid, true, loaded, target)) return false;
      found.push_back(target);
    }
    const CAttr* existing = nullptr;
    if (!LinkAttr(item, aid, afl, existing)) return false;
    size_t listed = existing ? existing->LinkCount() : 0;
    std::erase_if(found, [&](CItem* t) { return existing && existing->HasLink(t->uid()); });
    SetLastError(ErrorCode::NONE);  // HasLink leaves LINK_NOT_FOUND for the unlisted
    listed += found.size();
    // The single-target rule is the stored attribute's own.
    const uint32_t rule_afl = existing ? existing->afl() : afl;
    if (listed >= 2 && !(rule_afl & kAflMulti)) {
      return Fail(ErrorCode::INVALID_LINK_REL_TYPE);
    }
    for (CItem* target : found) AttachLink(item, aid, afl, *target);
    return loaded.Keep();
  });
}

bool CTran::Unlink(CItem& item, uint32_t aid, uint32_t target_uid) {
  return Change(item, [&] {
    const CAttr* attr = item.FindLink(aid, kUnlinkFlags);
    if (!attr) return Fail(ErrorCode::LINK_ATTR_NOT_FOUND);
    if (!attr->HasLink(target_uid)) return false;  // LINK_NOT_FOUND
    LoadedHere loaded(live_);
    CItem* target = nullptr;
    if (!LinkTarget(target_uid, true, loaded, target)) return false;
    DetachLink(item, aid, attr->afl(), target_uid, target);
    return loaded.Keep();
  });
}

bool CTran::SetLinks(CItem& item, uint32_t aid, uint32_t afl, std::span<const uint32_t> targets) {
  return Change(item, [&] {
    if (!ValidLinkFlags(afl)) return Fail(ErrorCode::INVALID_PARAM);
    const std::vector<uint32_t> wanted = SortedSet(targets);
    if (wanted.size() >= 2 && !(afl & kAflMulti)) return Fail(ErrorCode::INVALID_LINK_REL_TYPE);
    // A stored attribute whose flags differ only in MULTI/REVMULTI serves for
    // removing targets; only an addition would need a new attribute.
    const CAttr* existing = item.Find(aid, afl);
    const CAttr* variant = existing ? nullptr : item.FindLink(aid, afl);
    const CAttr* stored = existing ? existing : variant;
    const std::vector<uint32_t> current = stored ? stored->Links() : std::vector<uint32_t>{};
    std::vector<uint32_t> gone, added;
    std::set_difference(current.begin(), current.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(gone));
    std::set_difference(wanted.begin(), wanted.end(), current.begin(), current.end(),
                        std::back_inserter(added));
    if (variant && !added.empty()) return Fail(ErrorCode::ATTR_ALREADY_EXISTS);
    const uint32_t stored_afl = stored ? stored->afl() : afl;
    LoadedHere loaded(live_);
    std::vector<CItem*> gone_items, added_items;
    for (uint32_t uid : gone) {
      CItem* target = nullptr;
      if (!LinkTarget(uid, false, loaded, target)) return false;
      gone_items.push_back(target);
    }
    for (uint32_t uid : added) {
      CItem* target = nullptr;
      if (!LinkTarget(uid, true, loaded, target)) return false;
      added_items.push_back(target);
    }
    for (size_t i = 0; i < gone.size(); ++i) {
      DetachLink(item, aid, stored_afl, gone[i], gone_items[i]);
    }
    for (CItem* target : added_items) AttachLink(item, aid, afl, *target);
    return loaded.Keep();
  });
}

// Detaches every target of one LINK attribute (targets that cannot be got
// keep nothing to detach); ITEM_DATA_CHANGED, with nothing changed, when one
// is stale.
bool CTran::DetachAllLinks(CItem& item, uint32_t aid, uint32_t afl) {
  const CAttr* attr = item.Find(aid, afl);
  if (!attr) return true;
  LoadedHere loaded(live_);
  const std::vector<uint32_t> uids = attr->Links();
  std::vector<CItem*> targets;
  for (uint32_t uid : uids) {
    CItem* target = nullptr;
    if (!LinkTarget(uid, false, loaded, target)) return false;
    targets.push_back(target);
  }
  for (size_t i = 0; i < uids.size(); ++i) DetachLink(item, aid, afl, uids[i], targets[i]);
  return loaded.Keep();
}

bool CTran::RemoveAttr(CItem& item, uint32_t aid, uint32_t afl) {
  return Change(item, [&] {
    const CAttr* attr = item.Find(aid, afl);
    if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND);
    if (attr->type() != AttrType::LINK) return item.Remove(aid, afl);
    if (!DetachAllLinks(item, aid, afl)) return false;
    return !item.Find(aid, afl) || item.Remove(aid, afl);
  });
}

bool CTran::KillLocked(uint32_t uid) {
  if (removed_.Find(uid)) return true;
  CItem* item = GetLocked(uid, nullptr);
  if (!item) return false;
  switch (item->state()) {
    case ItemState::ChangedElsewhere:
      return Fail(ErrorCode::ITEM_DATA_CHANGED);
    case ItemState::DeletedElsewhere:  // already gone from the store
      removed_.Add(live_.Take(uid));
      return true;
    default:
      break;
  }
  // Stale link targets refuse the kill before anything changes.
  for (const auto& attr : item->attrs()) {
    if (attr->type() != AttrType::LINK) continue;
    for (uint32_t target_uid : attr->Links()) {
      const CItem* target = live_.Find(target_uid);
      if (target && target->state() == ItemState::ChangedElsewhere) {
        return Fail(ErrorCode::ITEM_DATA_CHANGED);
      }
    }
  }
  while (!item->attrs().empty()) {
    const CAttr& last = *item->attrs().back();
    const uint32_t aid = last.aid(), afl = last.afl();
    if (last.type() == AttrType::LINK && !DetachAllLinks(*item, aid, afl)) return false;
    if (item->Find(aid, afl)) item->Remove(aid, afl);
  }
  std::unique_ptr<CItem> taken = live_.Take(uid);
  if (taken->state() == ItemState::Created) return true;  // never stored: nothing to delete
  taken->set_state(ItemState::ToDelete);
  removed_.Add(std::move(taken));
  return true;
}

bool CTran::KillItem(uint32_t uid) {
  if (!Usable()) return false;
  ReadScope scope(*database_);
  return scope.ok() && KillLocked(uid);
}

// --- Commit ---

struct CTran::CommitState {
  ConnectionRef connection;
  std::optional<CDBTransaction> sql;
  CommitCopies copies;
  bool collect = false;
};

// 1. write lock; 2. SQL transaction; 3. csn (unless kCommitNoCsn); 4. the
// before-commit hook (unless kCommitNoHooks); 5. the conflict flag; 6-9.
// deletes and saves in uid order, collecting before-images when other units
// of work are registered; 10. when anything was written: in-commit hook, uid
// give-back, COMMIT, commit counter, notification; 11. after-commit hook; 12.
// in every case: unregister, empty, roll back what is still open, unlock.
bool CTran::Commit(uint32_t flags) {
  if (!Usable()) {
    error_text_.clear();
    return false;
  }
  CSRBase& database = *database_;
  WriteLockGuard guard(database.lock());
  CommitState state;
  bool ok = false;
  try {
    ok = CommitLocked(flags, state);
  } catch (const CDBException& e) {
    e.Report();
    StoppedBy(CommitFailureCode(e), e.Description());
  } catch (const std::bad_alloc& e) {
    std::fprintf(stderr, "%s\n", e.what());
    StoppedBy(ErrorCode::NOT_ENOUGH_MEMORY, e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    StoppedBy(ErrorCode::TRAN_COMMIT_CANCELLED, e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown exception in commit\n");
    StoppedBy(ErrorCode::TRAN_COMMIT_CANCELLED, "unknown exception in commit");
  }
  database.UnregisterTran(this);
  DropPendingWork();
  if (state.sql) {
    try {
      state.sql->Rollback();
    } catch (const CDBException& e) {
      e.Report();
    }
    state.sql.reset();
  }
  return ok;
}

// An exception stopped the commit: its code replaces whatever an earlier step
// left, and its text explains the failure unless a conflict already does.
void CTran::StoppedBy(ErrorCode code, const std::string& text) {
  SetLastError(code);
  if (error_text_.empty()) error_text_ = Utf8ToUtf16(text);
}

bool CTran::CommitLocked(uint32_t flags, CommitState& state) {
  CSRBase& database = *database_;
  saved_count_ = 0;
  deleted_count_ = 0;
  csn_ = 0;
  // The text of an earlier failure must not explain this one; a conflict's
  // text stays, it is the reason this commit will fail.
  if (!conflict_) error_text_.clear();
  SetLastError(ErrorCode::NONE);
  if (!database.lock().HoldsWrite()) return Fail(ErrorCode::CANT_OBTAIN_LOCK);
  state.connection = database.Connection();
  CConnection& connection = *state.connection;
  connection.set_last_error({});
  state.sql.emplace(connection);

  if (!(flags & kCommitNoCsn) && !AllocateCsn(connection, csn_)) {
    if (LastError() == ErrorCode::NONE) SetLastError(ErrorCode::CANT_RETRIEVE_NEXT_CSN);
    SetErrorText("Can't get next CSN, error: %s", connection.last_error().c_str());
    return false;
  }
  if (!(flags & kCommitNoHooks)) {
    SetLastError(ErrorCode::NONE);
    if (!database.RunBeforeCommitHooks(*this, flags)) {
      if (LastError() == ErrorCode::NONE) SetLastError(ErrorCode::TRAN_COMMIT_CANCELLED);
      return false;
    }
  }
  if (conflict_) return Fail(ErrorCode::TRAN_SYNC_ERROR);
  state.collect = database.HasOtherTrans(this);
  if (!WritePending(state)) return false;

  if (saved_count_ + deleted_count_ > 0) {
    if (!(flags & kCommitNoHooks)) {
      SetLastError(ErrorCode::NONE);
      if (!database.RunInCommitHooks(*this, flags)) {
        if (LastError() == ErrorCode::NONE) SetLastError(ErrorCode::TRAN_COMMIT_CANCELLED);
        return false;
      }
    }
    // A failed give-back only loses the uids.
    if (uid_next_ != 0 && uid_next_ < uid_last_) GiveBackUids(connection, uid_next_, uid_last_);
    if (state.sql->began()) {
      try {
        state.sql->Commit();
      } catch (const CDBException& e) {
        e.Report();
        SetErrorText("Can't commit transaction, error: %s", e.message().c_str());
        return Fail(ErrorCode::CANT_WRITE_FILE);
      }
    }
    database.IncrementCommitCount();
    if (state.collect && !state.copies.empty()) {
      database.ForEachOtherTran(this, [&](CTran& other) { other.AbsorbCommit(state.copies); });
    }
  }
  if (!(flags & kCommitNoHooks)) hooks_result_ = database.RunAfterCommitHooks(*this, flags);
  return true;
}

// Steps 7-9: deletes, then created items, then modified ones, each in uid order.
bool CTran::WritePending(CommitState& state) {
  CConnection& connection = *state.connection;
  for (const auto& [uid, item] : removed_) {
    if (item->state() != ItemState::ToDelete) continue;
    if (state.collect) {
      auto copy = LoadCopy(*database_, uid, ItemState::DeletedElsewhere);
      if (!copy) {
        SetErrorText("Can't load uid=%u, error: %s", uid, FailureText(connection).c_str());
        return false;
      }
      state.copies.deleted.push_back(std::move(copy));
    }
    if (!item_store::DeleteItem(connection, uid, csn_)) {
      SetErrorText("Can't kill uid=%u, error: %s", uid, FailureText(connection).c_str());
      return false;
    }
    ++deleted_count_;
  }
  for (const ItemState pass : {ItemState::Created, ItemState::Modified}) {
    for (const auto& [uid, item] : live_) {
      if (item->state() != pass) continue;
      if (state.collect && pass == ItemState::Created) {
        state.copies.created.push_back(CloneItem(*item, ItemState::CreatedCopy));
      } else if (state.collect) {
        auto copy = LoadCopy(*database_, uid, ItemState::ChangedElsewhere);
        if (!copy) {
          SetErrorText("Can't load uid=%u, error: %s", uid, FailureText(connection).c_str());
          return false;
        }
        state.copies.modified.push_back(std::move(copy));
      }
      if (!item_store::SaveItem(*item, csn_)) {
        SetErrorText("Can't save uid=%u, error: %s", uid, FailureText(connection).c_str());
        return false;
      }
      ++saved_count_;
    }
  }
  return true;
}

// --- Another unit of work's commit ---

uint32_t CTran::AddCopy(CTranItems& items, const CItem& copy, ItemState state) {
  try {
    return items.Add(CloneItem(copy, state)) ? 0 : kConflictCantAdd;
  } catch (const std::bad_alloc&) {
    return kConflictNoMemory;
  }
}

// A live item learns of another commit's change to it: an unchanged loaded
// item is marked `elsewhere`; one already marked stays as it is; one this unit
// of work changed (or holds otherwise) is a conflict.
uint32_t CTran::AbsorbIntoLive(CItem& held, ItemState elsewhere, uint32_t modified_code,
                               uint32_t held_code) {
  switch (held.state()) {
    case ItemState::CreatedCopy:
    case ItemState::ChangedElsewhere:
    case ItemState::DeletedElsewhere:
      return 0;
    case ItemState::Loaded:
      held.set_state(elsewhere);
      return 0;
    case ItemState::Modified:
      return modified_code;
    default:
      return held_code;
  }
}

uint32_t CTran::AbsorbModified(const CItem& copy) {
  if (CItem* held = live_.Find(copy.uid()))
    return AbsorbIntoLive(*held, ItemState::ChangedElsewhere, kConflictUpdatedModified,
                          kConflictUpdatedHeld);
  if (const CItem* removed = removed_.Find(copy.uid())) {
    const ItemState s = removed->state();
    return s == ItemState::CreatedCopy || s == ItemState::ToDelete ? kConflictUpdatedRemoved
                                                                   : kConflictUpdatedRemovedOther;
  }
  return AddCopy(live_, copy, ItemState::ChangedElsewhere);
}

uint32_t CTran::AbsorbDeleted(const CItem& copy) {
  if (CItem* held = live_.Find(copy.uid()))
    return AbsorbIntoLive(*held, ItemState::DeletedElsewhere, kConflictDeletedModified,
                          kConflictDeletedHeld);
  if (const CItem* removed = removed_.Find(copy.uid())) {
    const ItemState s = removed->state();
    if (s != ItemState::CreatedCopy && s != ItemState::ToDelete)
      return kConflictDeletedRemovedOther;
    removed_.Take(copy.uid());
    return 0;
  }
  return AddCopy(live_, copy, ItemState::DeletedElsewhere);
}

uint32_t CTran::AbsorbCreated(const CItem& copy) {
  if (live_.Find(copy.uid())) return kConflictCreatedLive;
  if (removed_.Find(copy.uid())) return kConflictCreatedRemoved;
  return AddCopy(removed_, copy, ItemState::CreatedCopy);
}

void CTran::RecordConflict(uint32_t code, const char* change, const CItem& copy) {
  if (code == 0) return;
  const CAttr* name = copy.Find(0, kTextAfl);
  const std::string text = name ? std::string(name->GetTextUtf8()) : std::string();
  SetErrorText("Can't sync (0x%04x) %s uid=%u, text: \"%s\"", code, change, copy.uid(),
               text.c_str());
  conflict_ = true;
}

void CTran::AbsorbCommit(const CommitCopies& copies) {
  for (const auto& copy : copies.modified) RecordConflict(AbsorbModified(*copy), "updated", *copy);
  for (const auto& copy : copies.deleted) RecordConflict(AbsorbDeleted(*copy), "deleted", *copy);
  for (const auto& copy : copies.created) RecordConflict(AbsorbCreated(*copy), "created", *copy);
}

}  // namespace scrivora
