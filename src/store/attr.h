#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/digest.h"
#include "runtime/guid.h"

namespace scrivora {

// Value type codes: the low four bits of an attribute's flags word.
enum class AttrType : uint32_t {
  LINK = 0,
  UINT = 1,
  TEXT = 2,
  DATE = 3,
  BLOB = 4,
  GUID = 5,
  LONG = 6,
};

// Bits of the flags word (afl).
inline constexpr uint32_t kAflTypeMask = 0x0000000F;
inline constexpr uint32_t kAflForwardLink = 0x00000010;  // FLINK: this item lists the others
inline constexpr uint32_t kAflBackLink = 0x00000020;     // BLINK: the others list this item
inline constexpr uint32_t kAflMulti = 0x00000040;        // this side may list several items
inline constexpr uint32_t kAflRevMulti = 0x00000080;     // the other side may list several
inline constexpr uint32_t kAflLinkBits = 0x000000F0;
inline constexpr uint32_t kAflLocal = 0x00001000;  // never reported as changed: csn stored as 0
inline constexpr uint32_t kAflIndexMask = 0xFFFF0000;

inline constexpr uint32_t kLastAttrType = static_cast<uint32_t>(AttrType::LONG);

// The flags word of a plain value of each type (index 0, no link bits).
inline constexpr uint32_t kLinkAfl = static_cast<uint32_t>(AttrType::LINK);
inline constexpr uint32_t kUIntAfl = static_cast<uint32_t>(AttrType::UINT);
inline constexpr uint32_t kTextAfl = static_cast<uint32_t>(AttrType::TEXT);
inline constexpr uint32_t kDateAfl = static_cast<uint32_t>(AttrType::DATE);
inline constexpr uint32_t kBlobAfl = static_cast<uint32_t>(AttrType::BLOB);
inline constexpr uint32_t kGuidAfl = static_cast<uint32_t>(AttrType::GUID);
inline constexpr uint32_t kLongAfl = static_cast<uint32_t>(AttrType::LONG);

// A flags word with the value index in its upper half.
constexpr uint32_t IndexAfl(uint32_t afl, uint32_t index) {
  return (afl & ~kAflIndexMask) | index << 16;
}

constexpr uint32_t AflType(uint32_t afl) {
  return afl & kAflTypeMask;
}
constexpr bool IsValidAttrType(uint32_t afl) {
  return AflType(afl) <= kLastAttrType;
}

// The flags of a link's other end: FLINK<->BLINK and MULTI<->REVMULTI swap,
// every other bit stays.
constexpr uint32_t ReverseLinkFlags(uint32_t afl) {
  return (afl & ~kAflLinkBits) | (afl & kAflForwardLink) << 1 | (afl & kAflBackLink) >> 1 |
         (afl & kAflMulti) << 1 | (afl & kAflRevMulti) >> 1;
}

// Where an attribute stands relative to its stored row.
enum class AttrState : int32_t {
  New = 0,         // never stored
  Modified = 1,    // changed since it was stored
  Stored = 2,      // stored and unchanged; the value may still be unloaded
  MemoryOnly = 3,  // never written by a save (text kept only for indexing)
};

class CAttr;

// What an attribute needs from the item that holds it: its stored value on
// demand, and a word when its value changes. Implemented by the item store.
class IAttrOwner {
 public:
  // Reads the stored value of (aid, afl); false when there is no row.
  // May throw CDBException when the database cannot be reached.
  virtual bool LoadAttrValue(uint32_t aid, uint32_t afl, std::vector<uint8_t>& value) = 0;
  // Called after one of the owner's attributes changed its value.
  virtual void OnAttrChanged(CAttr& attr) = 0;

 protected:
  ~IAttrOwner() = default;
};

// One attribute of an item: identity (aid, afl), the value in its stored
// encoding, and its save state. The value is loaded from the owner the first
// time any operation looks at it (state Stored with an empty buffer). Not
// thread-safe: an attribute belongs to one item, used by one thread at a time.
class CAttr {
 public:
  virtual ~CAttr() = default;
  CAttr(const CAttr&) = delete;
  CAttr& operator=(const CAttr&) = delete;

  // Makes the object for the type in the low bits of `afl`, holding a copy of
  // the bytes (state New, no owner). Null with INVALID_ATTR_TYPE for codes
  // 7-15 or NOT_ENOUGH_MEMORY in the thread's error code.
  static std::unique_ptr<CAttr> Create(uint32_t aid, uint32_t afl, const void* bytes = nullptr,
                                       size_t length = 0);
  // A new attribute with the same identity and value (loaded first), state
  // New, no owner. Null with NOT_ENOUGH_MEMORY.
  static std::unique_ptr<CAttr> Clone(const CAttr& attr);

  uint32_t aid() const { return aid_; }
  uint32_t afl() const { return afl_; }
  AttrType type() const { return static_cast<AttrType>(AflType(afl_)); }
  AttrState state() const { return state_; }
  void set_state(AttrState state) { state_ = state; }
  IAttrOwner* owner() const { return owner_; }
  void set_owner(IAttrOwner* owner) { owner_ = owner; }

  // The value bytes in the stored encoding (loaded first).
  std::span<const uint8_t> bytes() const;
  size_t size() const { return bytes().size(); }
  bool IsEmpty() const { return bytes().empty(); }
  // Whether the value is in memory (false only for an unloaded stored value).
  bool IsLoaded() const { return !(value_.empty() && state_ == AttrState::Stored); }

  // Replace or extend the value. A failed growth keeps the previous value and
  // returns false.
  bool SetBytes(const void* bytes, size_t length);
  bool AppendBytes(const void* bytes, size_t length);

  // Typed readers; a value shorter than the type's width reads as 0.
  uint32_t GetUInt() const;
  uint64_t GetLong() const;
  double GetDate() const;
  Guid GetGuid() const;
  std::string_view GetTextUtf8() const;  // trailing NULs dropped
  std::u16string GetText() const;
  // Copies the text (without trailing NULs) and one NUL into `buffer`; returns
  // the number of text bytes, or the size needed (plus the NUL) when too small.
  size_t CopyText(char* buffer, size_t size) const;

  // Typed writers.
  bool SetUInt(uint32_t value) { return SetBytes(&value, sizeof value); }
  bool SetLong(uint64_t value) { return SetBytes(&value, sizeof value); }
  bool SetDate(double value) { return SetBytes(&value, sizeof value); }
  bool SetGuid(const Guid& value);
  // From UTF-8: the bytes up to the first NUL, then one NUL.
  bool SetText(std::string_view utf8);
  // From UTF-16: converted to UTF-8, then one NUL.
  bool SetText(std::u16string_view text);

  // LINK values: strictly ascending uint32 uids.
  size_t LinkCount() const { return size() / 4; }
  uint32_t LinkAt(size_t index) const;
  std::vector<uint32_t> Links() const;
  // True when the uid is listed; else LINK_NOT_FOUND.
  bool HasLink(uint32_t uid) const;
  // Inserts at the sorted position; LINK_ALREADY_EXISTS when listed.
  bool InsertLink(uint32_t uid);
  // Removes the uid; LINK_NOT_FOUND (nothing changes) when it is not listed.
  bool RemoveLink(uint32_t uid);

  // MD5 of the value; TEXT values hash the text without trailing NULs.
  void CopyDigest(uint8_t digest[16]) const;
  virtual Md5Digest ComputeDigest() const;
  bool DigestEquals(const uint8_t digest[16]) const;

  // Orders by aid, then afl, both unsigned: -1, 0 or 1.
  int CompareIdentity(uint32_t aid, uint32_t afl) const;
  int CompareIdentity(const CAttr& other) const { return CompareIdentity(other.aid_, other.afl_); }

  // Writes one description line to the debugger output.
  virtual void Dump() const;

 protected:
  CAttr(uint32_t aid, uint32_t afl) : aid_(aid), afl_(afl) {}

  // "CAttr::Dump(address) NAME aid=%u afl=%08x" shared by every line.
  std::u16string DumpPrefix(const char* type_name) const;
  static void WriteDumpLine(std::u16string line);

 private:
  void EnsureLoaded() const;
  void Changed();

  uint32_t aid_;
  uint32_t afl_;
  mutable std::vector<uint8_t> value_;
  mutable AttrState state_ = AttrState::New;
  IAttrOwner* owner_ = nullptr;
};

// Whether the attribute exists and a save would write it: new, or changed
// since it was stored.
inline bool IsChanged(const CAttr* attr) {
  return attr && (attr->state() == AttrState::New || attr->state() == AttrState::Modified);
}

// The seven value classes; they differ only in their description line (and
// TEXT in its digest).
class CLinkAttr final : public CAttr {
 public:
  CLinkAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  void Dump() const override;
};

class CUIntAttr final : public CAttr {
 public:
  CUIntAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  void Dump() const override;
};

class CTextAttr final : public CAttr {
 public:
  CTextAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  Md5Digest ComputeDigest() const override;
  void Dump() const override;
};

class CDateAttr final : public CAttr {
 public:
  CDateAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  void Dump() const override;
};

class CBlobAttr final : public CAttr {
 public:
  CBlobAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  void Dump() const override;
};

class CGuidAttr final : public CAttr {
 public:
  CGuidAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  void Dump() const override;
};

class CLongAttr final : public CAttr {
 public:
  CLongAttr(uint32_t aid, uint32_t afl) : CAttr(aid, afl) {}
  void Dump() const override;
};

// The text of a TEXT value's bytes without its trailing NULs.
std::string_view StripTrailingNuls(std::span<const uint8_t> bytes);

}  // namespace scrivora
