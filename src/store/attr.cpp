/*
 * Keeps each attribute value as raw bytes in its stored encoding and builds typed reads and writes
 * on top of them. Readers go through bytes(), whose EnsureLoaded fetches a Stored value from the
 * IAttrOwner on first use. Writers replace or extend value_ and then call Changed, which marks a
 * Stored attribute Modified and notifies the owner. LINK values are arrays of 4-byte uids kept
 * sorted and searched by binary search. The subclasses made by Create differ only in Dump and, for
 * TEXT, ComputeDigest.
 */
#include "store/attr.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/debug_output.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "runtime/time.h"

namespace scrivora {
namespace {

// The object for one type code; null for codes 7-15.
std::unique_ptr<CAttr> MakeAttr(uint32_t aid, uint32_t afl) {
  switch (static_cast<AttrType>(AflType(afl))) {
    case AttrType::LINK:
      return std::make_unique<CLinkAttr>(aid, afl);
    case AttrType::UINT:
      return std::make_unique<CUIntAttr>(aid, afl);
    case AttrType::TEXT:
      return std::make_unique<CTextAttr>(aid, afl);
    case AttrType::DATE:
      return std::make_unique<CDateAttr>(aid, afl);
    case AttrType::BLOB:
      return std::make_unique<CBlobAttr>(aid, afl);
    case AttrType::GUID:
      return std::make_unique<CGuidAttr>(aid, afl);
    case AttrType::LONG:
      return std::make_unique<CLongAttr>(aid, afl);
  }
  // Create rejects codes above kLastAttrType before calling, so its call never sees this null.
  return nullptr;
}

// Copies the first sizeof(T) bytes in host byte order with no alignment needed; a shorter value
// yields zero and extra bytes are ignored, so a 3-byte value gives GetUInt() == 0.
template <typename T>
T ReadPrefix(std::span<const uint8_t> bytes) {
  T value{};
  if (bytes.size() >= sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

uint32_t ReadUid(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Index of the first listed uid not below `uid` in a sorted LINK value.
size_t LowerBound(std::span<const uint8_t> bytes, uint32_t uid) {
  // Counts only whole 4-byte uids, so an odd tail is never read. With uids 3, 7, 9: uid 7 gives 1,
  // uid 8 gives 2, uid 10 gives 3.
  size_t lo = 0, hi = bytes.size() / 4;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (ReadUid(bytes.data() + mid * 4) < uid) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::u16string Widen(const char* ascii) {
  std::u16string out;
  // The unsigned char cast keeps bytes from 0x80 up from sign-extending; each byte becomes one
  // unit, which is only right for ASCII.
  for (; *ascii; ++ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
  return out;
}

}  // namespace

std::string_view StripTrailingNuls(std::span<const uint8_t> bytes) {
  size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  return {reinterpret_cast<const char*>(bytes.data()), n};
}

std::unique_ptr<CAttr> CAttr::Create(uint32_t aid, uint32_t afl, const void* bytes, size_t length) {
  if (!IsValidAttrType(afl)) {
    SetLastError(ErrorCode::INVALID_ATTR_TYPE);
    return nullptr;
  }
  try {
    std::unique_ptr<CAttr> attr = MakeAttr(aid, afl);
    if (bytes && length) {
      const auto* p = static_cast<const uint8_t*>(bytes);
      attr->value_.assign(p, p + length);
    }
    return attr;
  } catch (const std::bad_alloc&) {
    SetLastError(ErrorCode::NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

std::unique_ptr<CAttr> CAttr::Clone(const CAttr& attr) {
  const std::span<const uint8_t> value = attr.bytes();
  // bytes() loads the source from its owner first, so an exception from LoadAttrValue reaches the
  // caller uncaught.
  return Create(attr.aid_, attr.afl_, value.data(), value.size());
}

void CAttr::EnsureLoaded() const {
  if (!value_.empty() || state_ != AttrState::Stored || !owner_) return;
  // Until a row is found the attribute counts as changed, so a save writes
  // what the caller puts there instead of trusting a missing row.
  state_ = AttrState::Modified;
  std::vector<uint8_t> stored;
  // If LoadAttrValue throws, the attribute stays Modified with an empty value.
  if (owner_->LoadAttrValue(aid_, afl_, stored)) {
    value_ = std::move(stored);
    state_ = AttrState::Stored;
  }
}

std::span<const uint8_t> CAttr::bytes() const {
  EnsureLoaded();
  // The span points into value_ and is invalidated by any later write.
  return value_;
}

void CAttr::Changed() {
  // New and MemoryOnly keep their state; the owner hears of every change whatever the state.
  if (state_ == AttrState::Stored) state_ = AttrState::Modified;
  if (owner_) owner_->OnAttrChanged(*this);
}

bool CAttr::SetBytes(const void* bytes, size_t length) {
  try {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // No load is needed first because the whole value is replaced; a null pointer or zero length
    // clears it. Changed runs even when the bytes are the same as before.
    if (p && length) {
      value_.assign(p, p + length);
    } else {
      value_.clear();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  Changed();
  return true;
}

bool CAttr::AppendBytes(const void* bytes, size_t length) {
  // Loads first so that appending to an unloaded stored value extends the stored bytes rather than
  // an empty buffer.
  EnsureLoaded();
  try {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (p && length) value_.insert(value_.end(), p, p + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Changed();
  return true;
}

uint32_t CAttr::GetUInt() const {
  return ReadPrefix<uint32_t>(bytes());
}
uint64_t CAttr::GetLong() const {
  return ReadPrefix<uint64_t>(bytes());
}
double CAttr::GetDate() const {
  return ReadPrefix<double>(bytes());
}

Guid CAttr::GetGuid() const {
  const std::span<const uint8_t> value = bytes();
  return value.size() >= 16 ? Guid::FromBytes(value.data()) : Guid{};
}

bool CAttr::SetGuid(const Guid& value) {
  uint8_t raw[16];
  value.ToBytes(raw);
  return SetBytes(raw, sizeof raw);
}

std::string_view CAttr::GetTextUtf8() const {
  return StripTrailingNuls(bytes());
}

std::u16string CAttr::GetText() const {
  return Utf8ToUtf16(GetTextUtf8());
}

size_t CAttr::CopyText(char* buffer, size_t size) const {
  const std::string_view text = GetTextUtf8();
  // Success returns less than size and a too-small buffer returns more: for "abc", size 3 returns
  // 4 and copies nothing, while size 4 copies "abc\0" and returns 3.
  if (!buffer || size < text.size() + 1) return text.size() + 1;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return text.size();
}

bool CAttr::SetText(std::string_view utf8) {
  const size_t nul = utf8.find('\0');
  // Text after an embedded NUL is dropped: "a\0b" is stored as 'a', 0, and an empty string as a
  // single 0 byte.
  if (nul != std::string_view::npos) utf8 = utf8.substr(0, nul);
  std::vector<uint8_t> value;
  try {
    value.reserve(utf8.size() + 1);
    value.assign(utf8.begin(), utf8.end());
    value.push_back(0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The bytes are built in a local vector, so a failed allocation leaves value_ as it was.
  value_ = std::move(value);
  Changed();
  return true;
}

bool CAttr::SetText(std::u16string_view text) {
  std::string utf8;
  try {
    AppendUtf16ToUtf8(text, utf8);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Passing through the UTF-8 overload truncates at the first NUL unit too.
  return SetText(std::string_view(utf8));
}

uint32_t CAttr::LinkAt(size_t index) const {
  const std::span<const uint8_t> value = bytes();
  return index < value.size() / 4 ? ReadUid(value.data() + index * 4) : 0;
}

std::vector<uint32_t> CAttr::Links() const {
  const std::span<const uint8_t> value = bytes();
  std::vector<uint32_t> uids(value.size() / 4);
  // Copies whole uids only, in host byte order; an odd tail is left out.
  if (!uids.empty()) std::memcpy(uids.data(), value.data(), uids.size() * 4);
  return uids;
}

bool CAttr::HasLink(uint32_t uid) const {
  const std::span<const uint8_t> value = bytes();
  const size_t pos = LowerBound(value, uid);
  if (pos < value.size() / 4 && ReadUid(value.data() + pos * 4) == uid) return true;
  return Fail(ErrorCode::LINK_NOT_FOUND);
}

bool CAttr::InsertLink(uint32_t uid) {
  EnsureLoaded();
  // Searches value_ directly, hence the load above. Inserting 8 into 3, 7, 9 gives pos 2, the four
  // bytes go in at offset 8, and the list reads 3, 7, 8, 9.
  const size_t pos = LowerBound(value_, uid);
  const size_t offset = pos * 4;
  if (pos < value_.size() / 4 && ReadUid(value_.data() + offset) == uid) {
    return Fail(ErrorCode::LINK_ALREADY_EXISTS);
  }
  uint8_t raw[4];
  std::memcpy(raw, &uid, 4);
  // A value whose length is not a multiple of 4 keeps its odd tail last.
  try {
    value_.insert(value_.begin() + static_cast<ptrdiff_t>(offset), raw, raw + 4);
  } catch (const std::bad_alloc&) {
    return Fail(ErrorCode::NOT_ENOUGH_MEMORY);
  }
  Changed();
  return true;
}

bool CAttr::RemoveLink(uint32_t uid) {
  EnsureLoaded();
  const size_t pos = LowerBound(value_, uid);
  const size_t offset = pos * 4;
  if (pos >= value_.size() / 4 || ReadUid(value_.data() + offset) != uid) {
    return Fail(ErrorCode::LINK_NOT_FOUND);
  }
  value_.erase(value_.begin() + static_cast<ptrdiff_t>(offset),
               value_.begin() + static_cast<ptrdiff_t>(offset + 4));
  Changed();
  return true;
}

Md5Digest CAttr::ComputeDigest() const {
  const std::span<const uint8_t> value = bytes();
  // Hashes the raw bytes with trailing NULs included. CopyDigest and DigestEquals call through the
  // virtual, so TEXT values use their override.
  return Md5(value.data(), value.size());
}

void CAttr::CopyDigest(uint8_t digest[16]) const {
  const Md5Digest d = ComputeDigest();
  std::memcpy(digest, d.data(), d.size());
}

bool CAttr::DigestEquals(const uint8_t digest[16]) const {
  const Md5Digest d = ComputeDigest();
  return std::memcmp(d.data(), digest, d.size()) == 0;
}

int CAttr::CompareIdentity(uint32_t aid, uint32_t afl) const {
  if (aid_ != aid) return aid_ < aid ? -1 : 1;
  if (afl_ != afl) return afl_ < afl ? -1 : 1;
  return 0;
}

std::u16string CAttr::DumpPrefix(const char* type_name) const {
  char head[96];
  std::snprintf(head, sizeof head, "CAttr::Dump(%08" PRIXPTR ") %s aid=%u afl=%08x",
                reinterpret_cast<uintptr_t>(this), type_name, aid_, afl_);
  return Widen(head);
}

void CAttr::WriteDumpLine(std::u16string line) {
  line.push_back(u'\n');
  platform::DebugOutput(EscapeControlCharacters(line));
}

void CAttr::Dump() const {
  char tail[32];
  std::snprintf(tail, sizeof tail, " cb=%zu", size());
  WriteDumpLine(DumpPrefix("ATTR") + Widen(tail));
}

void CLinkAttr::Dump() const {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kFlagNames[] = {{kAflForwardLink, " FLINK"},
                    {kAflBackLink, " BLINK"},
                    {kAflMulti, " MULTI"},
                    {kAflRevMulti, " REVMULTI"}};
  std::u16string line = DumpPrefix("LINK");
  for (const auto& flag : kFlagNames) {
    // Flag names appear in table order, then every uid: FLINK and MULTI with uids 3, 7 end the
    // line in " FLINK MULTI 3 7".
    if (afl() & flag.bit) line += Widen(flag.name);
  }
  for (uint32_t uid : Links()) {
    char num[16];
    std::snprintf(num, sizeof num, " %u", uid);
    line += Widen(num);
  }
  WriteDumpLine(std::move(line));
}

void CUIntAttr::Dump() const {
  char tail[16];
  std::snprintf(tail, sizeof tail, " %u", GetUInt());
  WriteDumpLine(DumpPrefix("UINT") + Widen(tail));
}

Md5Digest CTextAttr::ComputeDigest() const {
  const std::string_view text = GetTextUtf8();
  // Text ending in one NUL and the same text ending in two hash the same, since trailing NULs are
  // stripped first.
  return Md5(text.data(), text.size());
}

void CTextAttr::Dump() const {
  std::u16string text = GetText();
  // Long values show their first 256 characters.
  if (size() > 255 && text.size() > 256) text.resize(256);
  WriteDumpLine(DumpPrefix("TEXT") + u" \"" + text + u"\"");
}

void CDateAttr::Dump() const {
  const double day_number = GetDate();
  std::u16string date;
  if (DayNumberToText(day_number, date)) {
    WriteDumpLine(DumpPrefix("DATE") + u" " + date);
    return;
  }
  // 400 bytes leave room for %f of the largest doubles, which print over 300 digits.
  char tail[400];
  std::snprintf(tail, sizeof tail, " %f (INVALID DATE)", day_number);
  WriteDumpLine(DumpPrefix("DATE") + Widen(tail));
}

void CGuidAttr::Dump() const {
  WriteDumpLine(DumpPrefix("GUID") + u" " + GuidToText(GetGuid()));
}

void CBlobAttr::Dump() const {
  char tail[32];
  std::snprintf(tail, sizeof tail, " cb=%zu", size());
  WriteDumpLine(DumpPrefix("BLOB") + Widen(tail));
}

void CLongAttr::Dump() const {
  char tail[32];
  std::snprintf(tail, sizeof tail, " %" PRIu64, GetLong());
  WriteDumpLine(DumpPrefix("LONG") + Widen(tail));
}

}  // namespace scrivora
