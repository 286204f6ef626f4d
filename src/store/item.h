#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/guid.h"
#include "store/attr.h"

namespace scrivora {

class CSRBase;

// An item's place in a unit of work.
enum class ItemState : int32_t {
  Fresh = 0,
  Created = 1,
  CreatedCopy = 2,  // copy of an item another unit of work created
  Modified = 3,
  ChangedElsewhere = 4,  // stale copy: another unit of work changed it
  ToDelete = 5,
  DeletedElsewhere = 6,
  Loaded = 7,
};

// Item flag: on the next save, record the guid stored before as expunged
// (set when an item leaves the service's scope and its guid is cleared).
inline constexpr uint32_t kItemRecordOldGuid = 2;

// An item in memory: header fields and its attributes, kept sorted by
// (aid, afl) with no two equal keys. Owns its attributes and loads their
// values on demand from its database on the calling thread's connection.
// Not thread-safe: used by one thread at a time (its unit of work's).
class CItem final : public IAttrOwner {
 public:
  explicit CItem(CSRBase& database) : database_(&database) {}
  ~CItem();
  CItem(const CItem&) = delete;
  CItem& operator=(const CItem&) = delete;

  CSRBase& database() const { return *database_; }
  const Guid& guid() const { return guid_; }
  uint32_t uid() const { return uid_; }
  uint32_t type() const { return type_; }
  uint32_t csn() const { return csn_; }
  uint32_t flags() const { return flags_; }
  ItemState state() const { return state_; }
  void set_guid(const Guid& guid) { guid_ = guid; }
  void set_uid(uint32_t uid) { uid_ = uid; }
  void set_type(uint32_t type) { type_ = type; }
  void set_csn(uint32_t csn) { csn_ = csn; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  void set_state(ItemState state) { state_ = state; }

  const std::vector<std::unique_ptr<CAttr>>& attrs() const { return attrs_; }
  // The aid of every attribute removed since the item was loaded, sorted.
  const std::vector<uint32_t>& removed_aids() const { return removed_aids_; }

  // A change moves the item to Modified unless it was created here.
  void MarkModified();

  // Lookups. FindLink ignores the MULTI/REVMULTI bits of both flag words.
  CAttr* Find(uint32_t aid, uint32_t afl) const;
  CAttr* FindLink(uint32_t aid, uint32_t afl) const;
  CAttr* FindFirst(uint32_t aid) const;

  // Inserts at the sorted position and takes ownership; ATTR_ALREADY_EXISTS
  // (the attribute is destroyed) when the key is taken.
  CAttr* Add(std::unique_ptr<CAttr> attr);

  // Typed add (ATTR_ALREADY_EXISTS when present) and set (overwrite or add).
  CAttr* AddUInt(uint32_t aid, uint32_t value);
  CAttr* SetUInt(uint32_t aid, uint32_t value);
  CAttr* AddDate(uint32_t aid, double value);
  CAttr* SetDate(uint32_t aid, double value);
  CAttr* AddLong(uint32_t aid, uint64_t value);
  CAttr* SetLong(uint32_t aid, uint64_t value);
  CAttr* AddGuid(uint32_t aid, const Guid& value);
  CAttr* SetGuid(uint32_t aid, const Guid& value);
  CAttr* AddText(uint32_t aid, uint32_t index, std::string_view utf8);
  CAttr* SetText(uint32_t aid, uint32_t index, std::string_view utf8);
  CAttr* AddText(uint32_t aid, uint32_t index, std::u16string_view text);
  CAttr* SetText(uint32_t aid, uint32_t index, std::u16string_view text);
  CAttr* AddBlob(uint32_t aid, uint32_t index, std::span<const uint8_t> bytes);
  CAttr* SetBlob(uint32_t aid, uint32_t index, std::span<const uint8_t> bytes);

  // Removes and destroys one attribute, recording its aid; ATTR_NOT_FOUND.
  bool Remove(uint32_t aid, uint32_t afl);
  bool Remove(const CAttr* attr);
  // Removes every attribute with the aid; returns how many.
  size_t RemoveAll(uint32_t aid);

  // Whether the (aid, 0xA0) LINK attribute lists the uid.
  bool HasLink(uint32_t aid, uint32_t uid) const;

  // Memory size: 92 plus 32 and the value length per attribute (loading
  // values that are not in memory yet).
  size_t Size() const;

  // Drops every attribute and removed aid (used before loading).
  void ClearAttrs();
  // Appends an attribute read from the store (state Stored), keeping order;
  // false when its key is already present.
  bool AdoptLoaded(std::unique_ptr<CAttr> attr);

  // IAttrOwner
  bool LoadAttrValue(uint32_t aid, uint32_t afl, std::vector<uint8_t>& value) override;
  void OnAttrChanged(CAttr& attr) override;

 private:
  size_t LowerBound(uint32_t aid, uint32_t afl) const;
  // Defined and used in item.cpp only; `write` puts the value in an attribute.
  template <typename Writer>
  CAttr* AddTyped(uint32_t aid, uint32_t afl, const Writer& write);
  template <typename Writer>
  CAttr* SetTyped(uint32_t aid, uint32_t afl, const Writer& write);
  void RecordRemovedAid(uint32_t aid);

  CSRBase* database_;
  Guid guid_;
  uint32_t uid_ = 0;
  uint32_t type_ = 0;
  uint32_t csn_ = 0;
  uint32_t flags_ = 0;
  std::vector<std::unique_ptr<CAttr>> attrs_;
  ItemState state_ = ItemState::Fresh;
  std::vector<uint32_t> removed_aids_;
};

// Whether a commit writes the item: created or modified in its unit of work.
inline bool IsPending(const CItem& item) {
  return item.state() == ItemState::Created || item.state() == ItemState::Modified;
}

}  // namespace scrivora
