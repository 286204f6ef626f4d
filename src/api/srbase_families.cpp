/*
 * Implements the family wrappers declared in the header. Each getter and setter here hands a small
 * body to Read, Change, ReadItem or ChangeItem, which open the store, use the caller's unit of
 * work or one of their own, find the item by uid and kind, and run the body on it. FieldAid maps a
 * field to an attribute id, and ValueAccess ties each C++ value type to its attribute type code
 * and its pair of accessors. Results are marshalled last: texts through SetBstr, and bytes and uid
 * lists through the task allocator via BytesOut and UidsOut, which clear the out-parameters first
 * so a failed call leaves null and 0.
 */
#include "api/srbase_families.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "api/marshal.h"
#include "platform/sys_string.h"
#include "runtime/text.h"
#include "store/attr.h"

namespace scrivora::api {
namespace {

// A read of the store item: body(tran, item).
template <class R, class F>
R ReadStoreItem(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& body) {
  // A null tran reads through a unit of work of its own; when the store item is missing the body
  // is skipped and R{} is the result.
  return Read<R>(database, tran, flag, [&](CTran& unit) -> R {
    CItem* item = StoreItem(unit);
    return item ? body(unit, *item) : R{};
  });
}

// afl is the attribute type code the lookup requires; kName resolves to aid 0, so it finds the
// item's name.
const CAttr* FindField(const CTran& tran, const CItem& item, Wk field, uint32_t afl) {
  return item.Find(FieldAid(tran, field), afl);
}

bool ReadText(CTran& tran, const CItem& item, const TextField& field, std::u16string& text) {
  // Cleared first so a missing attribute hands the caller an empty text, never leftovers.
  text.clear();
  // A reader of its own takes over completely, including what counts as a missing value.
  if (field.reader) return field.reader(tran, item, text);
  const CAttr* attr = FindField(tran, item, field.field, kTextAfl);
  // Fail records ATTR_NOT_FOUND and yields false, which the getters report as their false or empty
  // result.
  if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND);
  text = attr->GetText();
  return true;
}

bool WriteText(CTran& tran, CItem& item, const TextField& field, std::u16string_view text) {
  if (field.writer) return field.writer(tran, item, text);
  // Writes at index 0; success means SetText returned a non-null attribute.
  return tran.SetText(item, FieldAid(tran, field.field), 0, text) != nullptr;
}

// How a value of type T is kept: its type code and the attribute's reader
// and the unit of work's writer of that type.
template <class T>
struct ValueAccess;
template <>
struct ValueAccess<uint32_t> {
  static constexpr uint32_t kAfl = kUIntAfl;
  static constexpr auto kGet = &CAttr::GetUInt;
  static constexpr auto kSet = &CTran::SetUInt;
};
template <>
struct ValueAccess<uint64_t> {
  static constexpr uint32_t kAfl = kLongAfl;
  static constexpr auto kGet = &CAttr::GetLong;
  static constexpr auto kSet = &CTran::SetLong;
};
template <>
struct ValueAccess<double> {
  // Dates are kept as doubles under the date type code, so ValueAccess<double> always means a date
  // field.
  static constexpr uint32_t kAfl = kDateAfl;
  static constexpr auto kGet = &CAttr::GetDate;
  static constexpr auto kSet = &CTran::SetDate;
};

// The field's value, 0 when the item lacks it.
template <class T>
T ValueOf(const CTran& tran, const CItem& item, Wk field) {
  const CAttr* attr = FindField(tran, item, field, ValueAccess<T>::kAfl);
  // Calls the bound reader through the member pointer; a missing attribute gives T{} and records
  // no code, which is why a missing number or date reads as 0.
  return attr ? (attr->*ValueAccess<T>::kGet)() : T{};
}

template <class T>
bool WriteValue(CTran& tran, CItem& item, Wk field, T value) {
  // True when the bound CTran setter returns a non-null attribute.
  return (tran.*ValueAccess<T>::kSet)(item, FieldAid(tran, field), value) != nullptr;
}

template <class T>
T GetValue(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field, int* flag) {
  return ReadItem<T>(database, tran, uid, kinds, flag,
                     [&](CTran& unit, const CItem& item) { return ValueOf<T>(unit, item, field); });
}

template <class T>
SR_BOOL SetValue(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field, T value,
                 int* flag) {
  // With a null tran the write commits in its own unit of work; a false write makes InUnit skip
  // the commit.
  return ChangeItem<SR_BOOL>(
      database, tran, uid, kinds, flag,
      [&](CTran& unit, CItem& item) -> SR_BOOL { return WriteValue(unit, item, field, value); });
}

template <class T>
T GetStoreValue(SR_DATABASE* database, SR_TRAN* tran, Wk field, int* flag) {
  return ReadStoreItem<T>(database, tran, flag, [&](CTran& unit, const CItem& item) {
    return ValueOf<T>(unit, item, field);
  });
}

// The ItemOp that DeleteItems and DeleteItem use when the caller passes none.
bool KillUid(CTran& tran, uint32_t uid) {
  return tran.KillItem(uid);
}

}  // namespace

uint32_t FieldAid(const CTran& tran, Wk field) {
  // kName lies just past the well-known indices, so it has no aid of its own and maps to 0, the
  // name attribute.
  return field == kName ? 0 : AidOf(tran, field);
}

bool UidsIn(const uint32_t* uids, uint32_t count, std::span<const uint32_t>& out) {
  // Example: (null, 3) fails with INVALID_PARAM, while (null, 0) gives an empty span.
  if (!uids && count) return Fail(ErrorCode::INVALID_PARAM);
  out = uids ? std::span<const uint32_t>(uids, count) : std::span<const uint32_t>();
  return true;
}

CSRBase* OpenDatabase(SR_DATABASE* database) {
  CSRBase* db = FromHandle(database);
  if (!db) return Fail(ErrorCode::INVALID_PARAM), nullptr;
  if (!db->IsOpen()) return Fail(ErrorCode::BASE_NOT_OPEN), nullptr;
  return db;
}

CTran* CallerTran(const CSRBase& database, SR_TRAN* tran) {
  CTran* unit = FromHandle(tran);
  // Rejects a detached unit of work or one of another database, so a body never works on two
  // stores.
  if (!unit || !unit->attached() || &unit->database() != &database) {
    return Fail(ErrorCode::INVALID_PARAM), nullptr;
  }
  return unit;
}

CItem* ItemOf(CTran& tran, uint32_t uid, Kinds kinds) {
  CItem* item = tran.GetItem(uid);
  // A missing uid adds no code here; the one GetItem left stands.
  if (!item) return nullptr;
  if (kinds == kAnyKind) return item;
  // Types from 32 up have no bit in the mask, since a shift of 32 would be undefined, so only
  // kAnyKind accepts them. Example: with kNote | kTag a tag passes and a notebook fails with
  // INVALID_PARAM.
  const bool known_kind = item->type() < 32 && (kinds & KindOf(item->type())) != 0;
  return known_kind ? item : (Fail(ErrorCode::INVALID_PARAM), nullptr);
}

CItem* StoreItem(CTran& tran) {
  return tran.GetItem(AidOf(tran, Wk::BASE_ITEM));
}

bool IsStoreOwnItem(const CTran& tran, uint32_t uid) {
  // A detached unit of work treats no uid as the store's own.
  return tran.attached() &&
         std::ranges::find(tran.database().aids(), uid) != tran.database().aids().end();
}

// --- Text ---

SR_BOOL GetTextA(SR_DATABASE* database, uint32_t uid, Kinds kinds, TextField field, SR_BSTR* out,
                 int* flag) {
  if (!out) return Fail(ErrorCode::INVALID_PARAM);
  std::u16string text;
  const SR_BOOL found = ReadItem<SR_BOOL>(
      database, uid, kinds, flag,
      [&](CTran& tran, const CItem& item) -> SR_BOOL { return ReadText(tran, item, field, text); });
  // Runs whatever the read returned, so *out receives an empty string after any failure.
  SetBstr(out, text);
  return found;
}

SR_BSTR GetTextB(SR_DATABASE* database, uint32_t uid, Kinds kinds, TextField field, int* flag) {
  using Text = std::optional<std::u16string>;
  const Text text = ReadItem<Text>(database, uid, kinds, flag, [&](CTran& tran, const CItem& item) {
    std::u16string value;
    // The result is ignored: a missing field still gives an engaged empty text, so only an
    // unreadable store or item makes the result null.
    ReadText(tran, item, field, value);
    return Text(std::move(value));
  });
  return text ? NewBstr(*text) : nullptr;
}

SR_BOOL GetTextC(SR_DATABASE* database, uint32_t uid, Kinds kinds, TextField field, SR_BSTR* out,
                 int* flag) {
  // The result of A is dropped; failures still record their code, but the call returns true.
  GetTextA(database, uid, kinds, field, out, flag);
  return 1;
}

SR_BOOL GetStoreText(SR_DATABASE* database, Wk field, SR_BSTR* out, int* flag) {
  if (!out) return Fail(ErrorCode::INVALID_PARAM);
  std::u16string text;
  // Always reads through a unit of work of its own.
  const SR_BOOL found = ReadStoreItem<SR_BOOL>(
      database, nullptr, flag,
      [&](CTran& tran, const CItem& item) -> SR_BOOL { return ReadText(tran, item, field, text); });
  SetBstr(out, text);
  return found;
}

SR_BOOL SetText(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, TextField field,
                const SR_WCHAR* text, int* flag) {
  return ChangeItem<SR_BOOL>(database, tran, uid, kinds, flag,
                             [&](CTran& unit, CItem& item) -> SR_BOOL {
                               return WriteText(unit, item, field, TextIn(text));
                             });
}

SR_BOOL GetDisplayName(SR_DATABASE* database, SR_BSTR* out, uint32_t uid, SR_BOOL fallback,
                       int* flag) {
  if (!out) return Fail(ErrorCode::INVALID_PARAM);
  std::u16string text;
  const SR_BOOL found =
      ReadItem<SR_BOOL>(database, uid, kAnyKind, flag, [&](CTran&, const CItem& item) -> SR_BOOL {
        GetName(item, text);
        // Example: an unnamed item with uid 42 and fallback set reads as "42".
        if (text.empty() && fallback) text = Utf8ToUtf16(std::to_string(uid));
        // False for no name without fallback, and an empty string is still sent.
        return !text.empty();
      });
  SetBstr(out, text);
  return found;
}

// --- Numbers and dates ---

uint32_t GetUInt(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                 int* flag) {
  return GetValue<uint32_t>(database, tran, uid, kinds, field, flag);
}

uint32_t GetUInt(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, int* flag) {
  return GetValue<uint32_t>(database, nullptr, uid, kinds, field, flag);
}

SR_BOOL SetUInt(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                uint32_t value, int* flag) {
  return SetValue(database, tran, uid, kinds, field, value, flag);
}

double GetDate(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, int* flag) {
  return GetValue<double>(database, nullptr, uid, kinds, field, flag);
}

SR_BOOL SetDate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                double value, int* flag) {
  return SetValue(database, tran, uid, kinds, field, value, flag);
}

double GetCoordinate(SR_DATABASE* database, uint32_t uid, Wk field, int* flag) {
  return ReadItem<double>(database, uid, kNote, flag, [&](CTran& tran, const CItem& item) {
    // Only notes are accepted; the field's aid selects which coordinate is read.
    return scrivora::GetCoordinate(item, FieldAid(tran, field));
  });
}

SR_BOOL SetCoordinate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Wk field, double value,
                      int* flag) {
  return ChangeItem<SR_BOOL>(
      database, tran, uid, kNote, flag, [&](CTran& unit, CItem& item) -> SR_BOOL {
        return scrivora::SetCoordinate(unit, item, FieldAid(unit, field), value);
      });
}

uint32_t GetStoreUInt(SR_DATABASE* database, Wk field, int* flag) {
  return GetStoreValue<uint32_t>(database, nullptr, field, flag);
}

int64_t GetStoreLong(SR_DATABASE* database, Wk field, int* flag) {
  // Read as an unsigned long and converted to signed for the boundary; values above INT64_MAX come
  // out negative.
  return static_cast<int64_t>(GetStoreValue<uint64_t>(database, nullptr, field, flag));
}

double GetStoreDate(SR_DATABASE* database, SR_TRAN* tran, Wk field, int* flag) {
  return GetStoreValue<double>(database, tran, field, flag);
}

double GetStoreDate(SR_DATABASE* database, Wk field, int* flag) {
  return GetStoreValue<double>(database, nullptr, field, flag);
}

SR_BOOL SetStoreDate(SR_DATABASE* database, SR_TRAN* tran, Wk field, double value, int* flag) {
  // Has no uid or kind check; a missing store item makes the body false, so an own unit of work
  // does not commit.
  return Change<SR_BOOL>(database, tran, flag, [&](CTran& unit) -> SR_BOOL {
    CItem* item = StoreItem(unit);
    return item && WriteValue(unit, *item, field, value);
  });
}

// --- Bytes ---

bool BytesOut(std::span<const uint8_t> bytes, void** data, uint32_t* length) {
  // Reset before validation, so a rejected call still leaves null and 0 wherever a pointer was
  // given.
  if (data) *data = nullptr;
  if (length) *length = 0;
  // A size past UINT32_MAX cannot be expressed in *length.
  if (!data || !length || bytes.size() > UINT32_MAX) return Fail(ErrorCode::INVALID_PARAM);
  // No allocation for empty data: null block, length 0, true.
  if (bytes.empty()) return true;
  // The caller owns the block and frees it with the task allocator.
  void* block = platform::CoTaskMemAlloc(bytes.size());
  if (!block) return Fail(ErrorCode::NOT_ENOUGH_MEMORY);
  std::memcpy(block, bytes.data(), bytes.size());
  *data = block;
  *length = static_cast<uint32_t>(bytes.size());
  return true;
}

SR_BOOL GetBlob(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, void** data,
                uint32_t* length, int* flag) {
  using Bytes = std::optional<std::vector<uint8_t>>;
  // Called with no bytes only to check and clear the out-parameters before the store is touched.
  if (!BytesOut({}, data, length)) return 0;
  const Bytes bytes =
      ReadItem<Bytes>(database, uid, kinds, flag, [&](CTran& tran, const CItem& item) -> Bytes {
        const CAttr* attr = FindField(tran, item, field, kBlobAfl);
        if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND), std::nullopt;
        const std::span<const uint8_t> value = attr->bytes();
        // Copied inside the body so the bytes outlive a unit of work that is dropped when the read
        // returns.
        return std::vector<uint8_t>(value.begin(), value.end());
      });
  return bytes && BytesOut(*bytes, data, length);
}

SR_BOOL SetBlob(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                const void* data, uint32_t length, int* flag) {
  if (!data && length) return Fail(ErrorCode::INVALID_PARAM);
  // A null pointer with length 0 becomes an empty span, so the blob is stored empty.
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), data ? length : 0);
  return ChangeItem<SR_BOOL>(
      database, tran, uid, kinds, flag, [&](CTran& unit, CItem& item) -> SR_BOOL {
        return unit.SetBlob(item, FieldAid(unit, field), 0, bytes) != nullptr;
      });
}

// --- Lists of uids ---

bool UidsOut(std::span<const uint32_t> values, uint32_t** uids, uint32_t* count) {
  if (uids) *uids = nullptr;
  if (count) *count = 0;
  // Without both out-pointers there is nowhere to put the array or its size.
  if (!uids || !count) return Fail(ErrorCode::INVALID_PARAM);
  if (values.empty()) return true;
  *uids = NewTaskArray(values, count);
  // A null array from NewTaskArray fails with NOT_ENOUGH_MEMORY.
  return *uids != nullptr || Fail(ErrorCode::NOT_ENOUGH_MEMORY);
}

SR_BOOL GetList(SR_DATABASE* database, SR_TRAN* tran, Wk list, uint32_t** uids, uint32_t* count,
                int* flag) {
  using Values = std::optional<std::vector<uint32_t>>;
  if (!UidsOut({}, uids, count)) return 0;
  const Values values = Read<Values>(
      database, tran, flag, [&](CTran& unit) -> Values { return ListMembers(unit, list); });
  return values && UidsOut(*values, uids, count);
}

SR_BOOL GetList(SR_DATABASE* database, Wk list, uint32_t** uids, uint32_t* count, int* flag) {
  return GetList(database, nullptr, list, uids, count, flag);
}

int32_t CountList(SR_DATABASE* database, SR_TRAN* tran, Wk list, int* flag) {
  return Read<int32_t>(database, tran, flag, [&](CTran& unit) {
    // Counts by building the full member list; the size is narrowed to int32_t.
    return static_cast<int32_t>(ListMembers(unit, list).size());
  });
}

int32_t CountList(SR_DATABASE* database, Wk list, int* flag) {
  return CountList(database, nullptr, list, flag);
}

SR_BOOL GetLinks(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, uint32_t afl,
                 uint32_t** uids, uint32_t* count, int* flag) {
  return GetItemUids(database, uid, kinds, uids, count, flag, [&](CTran& tran, const CItem& item) {
    // The targets of the link under the field's aid and the given type code, copied to a vector by
    // GetItemUids.
    return LinkTargets(item, FieldAid(tran, field), afl);
  });
}

int32_t CountLinks(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, uint32_t afl,
                   int* flag) {
  return ReadItem<int32_t>(database, uid, kinds, flag, [&](CTran& tran, const CItem& item) {
    return static_cast<int32_t>(LinkTargets(item, FieldAid(tran, field), afl).size());
  });
}

SR_BOOL ChangeUids(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds,
                   const uint32_t* uids, uint32_t count, int* flag, UidsOp op) {
  std::span<const uint32_t> values;
  // Bad input returns 0 before any store is opened.
  if (!UidsIn(uids, count, values)) return 0;
  return ChangeItem<SR_BOOL>(
      database, tran, uid, kinds, flag,
      [&](CTran& unit, CItem& item) -> SR_BOOL { return op(unit, item, values); });
}

int32_t DeleteItems(SR_DATABASE* database, SR_TRAN* tran, const uint32_t* uids, uint32_t count,
                    Kinds kinds, int* flag, ItemOp op) {
  std::span<const uint32_t> values;
  if (!UidsIn(uids, count, values)) return 0;
  return Change<int32_t>(database, tran, flag, [&](CTran& unit) {
    int32_t done = 0;
    for (uint32_t uid : values) {
      // Missing items and items of other kinds are skipped and not counted; e.g. three uids with
      // one of the wrong kind give 2. With an own unit of work a count of 0 counts as failure, so
      // nothing is committed.
      if (ItemOf(unit, uid, kinds) && (op ? op : KillUid)(unit, uid)) ++done;
    }
    return done;
  });
}

SR_BOOL DeleteItem(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, int* flag,
                   ItemOp op) {
  return Change<SR_BOOL>(database, tran, flag, [&](CTran& unit) -> SR_BOOL {
    // Without an op the item is killed; a missing or wrong-kind item returns false before op runs.
    return ItemOf(unit, uid, kinds) && (op ? op : KillUid)(unit, uid);
  });
}

}  // namespace scrivora::api
