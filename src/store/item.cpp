/*
 * Keeps an item's attributes in a vector sorted by CompareIdentity on (aid, afl), and provides
 * lookup, typed add and set, removal and loading on it. Every search starts from LowerBound's
 * binary search. Add, Remove and RemoveAll mark the item modified, and the removals also record
 * the aid in a sorted list without duplicates. Typed Add and Set build or overwrite an attribute
 * through a writer callback, while AdoptLoaded takes rows from storage without marking the item.
 * Values not held in memory are fetched through the owning database's connection.
 */
#include "store/item.h"

#include <algorithm>

#include "runtime/error_code.h"
#include "store/item_store.h"
#include "store/srbase.h"

namespace scrivora {
namespace {

// These bits are masked out of both sides when FindLink compares flags.
constexpr uint32_t kLinkIgnoredBits = kAflMulti | kAflRevMulti;
constexpr uint32_t kBackLinkFlags = kAflBackLink | kAflRevMulti;  // 0xA0
// Fixed per-item and per-attribute amounts that Size adds to each attribute's own size.
constexpr size_t kItemBaseSize = 92;
constexpr size_t kAttrBaseSize = 32;

}  // namespace

CItem::~CItem() = default;

void CItem::MarkModified() {
  // A Created item stays Created, so an unsaved item is never turned into Modified.
  if (state_ != ItemState::Created) state_ = ItemState::Modified;
}

size_t CItem::LowerBound(uint32_t aid, uint32_t afl) const {
  // The nullptr value is only a placeholder; the comparator ignores it and compares each attribute
  // against (aid, afl).
  auto it = std::lower_bound(attrs_.begin(), attrs_.end(), nullptr,
                             [&](const std::unique_ptr<CAttr>& a, std::nullptr_t) {
                               return a->CompareIdentity(aid, afl) < 0;
                             });
  return static_cast<size_t>(it - attrs_.begin());
}

CAttr* CItem::Find(uint32_t aid, uint32_t afl) const {
  const size_t pos = LowerBound(aid, afl);
  if (pos < attrs_.size() && attrs_[pos]->CompareIdentity(aid, afl) == 0) return attrs_[pos].get();
  return nullptr;
}

CAttr* CItem::FindLink(uint32_t aid, uint32_t afl) const {
  // Walks the run of attributes with this aid, starting at LowerBound(aid, 0), and returns the
  // first LINK whose flags match.
  for (size_t pos = LowerBound(aid, 0); pos < attrs_.size() && attrs_[pos]->aid() == aid; ++pos) {
    const CAttr& a = *attrs_[pos];
    if (a.type() == AttrType::LINK && (a.afl() & ~kLinkIgnoredBits) == (afl & ~kLinkIgnoredBits)) {
      return attrs_[pos].get();
    }
  }
  return nullptr;
}

CAttr* CItem::FindFirst(uint32_t aid) const {
  const size_t pos = LowerBound(aid, 0);
  if (pos < attrs_.size() && attrs_[pos]->aid() == aid) return attrs_[pos].get();
  return nullptr;
}

CAttr* CItem::Add(std::unique_ptr<CAttr> attr) {
  // A null attr returns nullptr without setting an error.
  if (!attr) return nullptr;
  const size_t pos = LowerBound(attr->aid(), attr->afl());
  // An attribute with the same identity is never replaced; the new one is destroyed with its
  // unique_ptr.
  if (pos < attrs_.size() && attrs_[pos]->CompareIdentity(*attr) == 0) {
    SetLastError(ErrorCode::ATTR_ALREADY_EXISTS);
    return nullptr;
  }
  attr->set_owner(this);
  CAttr* raw = attr.get();
  // The returned pointer stays valid until the attribute is removed, since inserting into the
  // vector moves only the unique_ptrs.
  attrs_.insert(attrs_.begin() + static_cast<ptrdiff_t>(pos), std::move(attr));
  MarkModified();
  return raw;
}

template <typename Writer>
CAttr* CItem::AddTyped(uint32_t aid, uint32_t afl, const Writer& write) {
  // Checked before Create, so no attribute is built for a duplicate.
  if (Find(aid, afl)) {
    SetLastError(ErrorCode::ATTR_ALREADY_EXISTS);
    return nullptr;
  }
  std::unique_ptr<CAttr> attr = CAttr::Create(aid, afl);
  if (!attr) return nullptr;
  // Any writer failure is reported as NOT_ENOUGH_MEMORY.
  if (!write(*attr)) {
    SetLastError(ErrorCode::NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return Add(std::move(attr));
}

template <typename Writer>
CAttr* CItem::SetTyped(uint32_t aid, uint32_t afl, const Writer& write) {
  CAttr* existing = Find(aid, afl);
  // When the attribute exists it is overwritten in place, so its position and its pointer are
  // kept.
  if (!existing) return AddTyped(aid, afl, write);
  if (!write(*existing)) {
    SetLastError(ErrorCode::NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return existing;
}

CAttr* CItem::AddUInt(uint32_t aid, uint32_t value) {
  return AddTyped(aid, kUIntAfl, [&](CAttr& a) { return a.SetUInt(value); });
}
CAttr* CItem::SetUInt(uint32_t aid, uint32_t value) {
  return SetTyped(aid, kUIntAfl, [&](CAttr& a) { return a.SetUInt(value); });
}
CAttr* CItem::AddDate(uint32_t aid, double value) {
  return AddTyped(aid, kDateAfl, [&](CAttr& a) { return a.SetDate(value); });
}
CAttr* CItem::SetDate(uint32_t aid, double value) {
  return SetTyped(aid, kDateAfl, [&](CAttr& a) { return a.SetDate(value); });
}
CAttr* CItem::AddLong(uint32_t aid, uint64_t value) {
  return AddTyped(aid, kLongAfl, [&](CAttr& a) { return a.SetLong(value); });
}
CAttr* CItem::SetLong(uint32_t aid, uint64_t value) {
  return SetTyped(aid, kLongAfl, [&](CAttr& a) { return a.SetLong(value); });
}
CAttr* CItem::AddGuid(uint32_t aid, const Guid& value) {
  return AddTyped(aid, kGuidAfl, [&](CAttr& a) { return a.SetGuid(value); });
}
CAttr* CItem::SetGuid(uint32_t aid, const Guid& value) {
  return SetTyped(aid, kGuidAfl, [&](CAttr& a) { return a.SetGuid(value); });
}
CAttr* CItem::AddText(uint32_t aid, uint32_t index, std::string_view utf8) {
  // IndexAfl folds the index into the flags, so each index is a separate attribute under the same
  // aid.
  return AddTyped(aid, IndexAfl(kTextAfl, index), [&](CAttr& a) { return a.SetText(utf8); });
}
CAttr* CItem::SetText(uint32_t aid, uint32_t index, std::string_view utf8) {
  return SetTyped(aid, IndexAfl(kTextAfl, index), [&](CAttr& a) { return a.SetText(utf8); });
}
CAttr* CItem::AddText(uint32_t aid, uint32_t index, std::u16string_view text) {
  return AddTyped(aid, IndexAfl(kTextAfl, index), [&](CAttr& a) { return a.SetText(text); });
}
CAttr* CItem::SetText(uint32_t aid, uint32_t index, std::u16string_view text) {
  return SetTyped(aid, IndexAfl(kTextAfl, index), [&](CAttr& a) { return a.SetText(text); });
}
CAttr* CItem::AddBlob(uint32_t aid, uint32_t index, std::span<const uint8_t> bytes) {
  return AddTyped(aid, IndexAfl(kBlobAfl, index),
                  [&](CAttr& a) { return a.SetBytes(bytes.data(), bytes.size()); });
}
CAttr* CItem::SetBlob(uint32_t aid, uint32_t index, std::span<const uint8_t> bytes) {
  return SetTyped(aid, IndexAfl(kBlobAfl, index),
                  [&](CAttr& a) { return a.SetBytes(bytes.data(), bytes.size()); });
}

void CItem::RecordRemovedAid(uint32_t aid) {
  auto it = std::lower_bound(removed_aids_.begin(), removed_aids_.end(), aid);
  // Keeps removed_aids_ sorted and free of duplicates; removing two attributes with aid 7 records
  // 7 once.
  if (it == removed_aids_.end() || *it != aid) removed_aids_.insert(it, aid);
}

bool CItem::Remove(uint32_t aid, uint32_t afl) {
  const size_t pos = LowerBound(aid, afl);
  if (pos >= attrs_.size() || attrs_[pos]->CompareIdentity(aid, afl) != 0) {
    // Fail sets ATTR_NOT_FOUND when no attribute has this exact identity.
    return Fail(ErrorCode::ATTR_NOT_FOUND);
  }
  attrs_.erase(attrs_.begin() + static_cast<ptrdiff_t>(pos));
  RecordRemovedAid(aid);
  MarkModified();
  return true;
}

bool CItem::Remove(const CAttr* attr) {
  if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND);
  return Remove(attr->aid(), attr->afl());
}

size_t CItem::RemoveAll(uint32_t aid) {
  const size_t first = LowerBound(aid, 0);
  size_t last = first;
  while (last < attrs_.size() && attrs_[last]->aid() == aid) ++last;
  // With no match it returns 0 without recording the aid or marking the item.
  if (last == first) return 0;
  attrs_.erase(attrs_.begin() + static_cast<ptrdiff_t>(first),
               attrs_.begin() + static_cast<ptrdiff_t>(last));
  RecordRemovedAid(aid);
  MarkModified();
  return last - first;
}

bool CItem::HasLink(uint32_t aid, uint32_t uid) const {
  // Only the attribute whose flags are exactly kBackLinkFlags is checked.
  const CAttr* link = Find(aid, kBackLinkFlags);
  return link && link->type() == AttrType::LINK && link->HasLink(uid);
}

size_t CItem::Size() const {
  size_t size = kItemBaseSize;
  // Example: attributes of sizes 10 and 4 give 92 + 42 + 36 = 170.
  for (const auto& a : attrs_) size += kAttrBaseSize + a->size();
  return size;
}

void CItem::ClearAttrs() {
  attrs_.clear();
  // The removal record is cleared as well, and unlike Remove the state is left as it is.
  removed_aids_.clear();
}

bool CItem::AdoptLoaded(std::unique_ptr<CAttr> attr) {
  attr->set_owner(this);
  // Loaded attributes start as Stored, and the item is not marked modified; attr must not be null.
  attr->set_state(AttrState::Stored);
  // Rows arrive in key order; anything else (signed values written by
  // another program) goes to its sorted place.
  if (attrs_.empty() || attrs_.back()->CompareIdentity(*attr) < 0) {
    attrs_.push_back(std::move(attr));
    return true;
  }
  const size_t pos = LowerBound(attr->aid(), attr->afl());
  // A duplicate identity returns false, and the attribute is destroyed.
  if (pos < attrs_.size() && attrs_[pos]->CompareIdentity(*attr) == 0) return false;
  attrs_.insert(attrs_.begin() + static_cast<ptrdiff_t>(pos), std::move(attr));
  return true;
}

bool CItem::LoadAttrValue(uint32_t aid, uint32_t afl, std::vector<uint8_t>& value) {
  // An item with uid 0 reads nothing and returns false.
  if (uid_ == 0) return false;
  ConnectionRef connection = database_->Connection();
  // Holding the ConnectionRef keeps the connection alive for the whole read.
  return item_store::ReadAttr(*connection, uid_, aid, afl, value);
}

void CItem::OnAttrChanged(CAttr&) {
  // Any attribute change reported here marks the item modified, with the same exception for
  // Created items.
  MarkModified();
}

}  // namespace scrivora
