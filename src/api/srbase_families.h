#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/callbacks.h"
#include "api/frame.h"
#include "api/marshal.h"
#include "runtime/error_code.h"
#include "scrivora/scrivora.h"
#include "store/item_kinds.h"
#include "store/srbase.h"
#include "store/tran.h"

// The mechanism behind the database families: every CSRBase export is one
// line that names its family's wrapper below with the item kinds it accepts
// and the attribute it reads or writes. The wrappers run the failure frame,
// check the database and the arguments, reach the item through a unit of
// work and convert results to the boundary's conventions. Thread-safe as the
// store is (each call works on the calling thread's connection).
namespace scrivora::api {

// --- Arguments ---

// The item kinds an export accepts, as a mask of 1 << item type; kAnyKind
// takes every item, also one of a type past the mask. An item of another
// kind fails the call with INVALID_PARAM and the zero result.
using Kinds = uint32_t;
constexpr Kinds KindOf(uint32_t type) {
  return 1u << type;
}
inline constexpr Kinds kAnyKind = ~0u;
inline constexpr Kinds kNote = KindOf(kTypeNote);
inline constexpr Kinds kTag = KindOf(kTypeTag);
inline constexpr Kinds kLocation = KindOf(kTypeLocation);
inline constexpr Kinds kResource = KindOf(kTypeResource);
inline constexpr Kinds kNotebook = KindOf(kTypeNotebook);
inline constexpr Kinds kSavedSearch = KindOf(kTypeSavedSearch);
inline constexpr Kinds kQuery = KindOf(kTypeQuery);
inline constexpr Kinds kAd = KindOf(kTypeAdvertisement);

// A field an export reads or writes: a well-known attribute (index 0), or
// kName, the item's name (TEXT aid 0).
inline constexpr Wk kName = static_cast<Wk>(kWellKnownCount);
uint32_t FieldAid(const CTran& tran, Wk field);

// The uids of an array in; false (INVALID_PARAM) for a null array with a
// count other than 0.
bool UidsIn(const uint32_t* uids, uint32_t count, std::span<const uint32_t>& out);

// The open store behind a handle; null with INVALID_PARAM or BASE_NOT_OPEN.
CSRBase* OpenDatabase(SR_DATABASE* database);
// A caller's unit of work of this database; null with INVALID_PARAM.
CTran* CallerTran(const CSRBase& database, SR_TRAN* tran);
// The item of one of the kinds; null with the unit of work's code, or
// INVALID_PARAM for another kind.
CItem* ItemOf(CTran& tran, uint32_t uid, Kinds kinds);
// The store item.
CItem* StoreItem(CTran& tran);
// Whether the uid is one of the store's own items (its attribute
// definitions, lists and store item): no caller deletes or renames them, as
// every value that names one would lose its meaning.
bool IsStoreOwnItem(const CTran& tran, uint32_t uid);

// --- Frames: each runs its body in the failure frame on an open store ---

// The WithinTransaction form of a wrapper: call() with the caller's unit of
// work, zero at once (INVALID_PARAM) without one.
template <class F>
auto Within(SR_TRAN* tran, F&& call) {
  using R = decltype(call());
  if (!tran) return Fail(ErrorCode::INVALID_PARAM), R{};
  return call();
}

// body(unit) on the caller's unit of work, or with a null one on a unit of
// work of its own: with kCommit committed with flags 0 (a failed body or
// commit makes the result zero, and nothing is committed when the body
// fails), else dropped again.
template <bool kCommit, class R, class F>
R InUnit(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& body) {
  return Frame(flag, [&]() -> R {
    CSRBase* db = OpenDatabase(database);
    if (!db) return R{};
    if (tran) {
      CTran* unit = CallerTran(*db, tran);
      return unit ? body(*unit) : R{};
    }
    CTran own(*db);
    R result = body(own);
    if constexpr (kCommit) {
      if (!result || !own.Commit(0)) return R{};
    }
    return result;
  });
}

// A read through the caller's unit of work, or with a null one through a
// unit of work of its own that is dropped again.
template <class R, class F>
R Read(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& body) {
  return InUnit<false, R>(database, tran, flag, std::forward<F>(body));
}

template <class R, class F>
R Read(SR_DATABASE* database, int* flag, F&& body) {
  return Read<R>(database, nullptr, flag, std::forward<F>(body));
}

// A read on the database itself (functions that run their own SQL).
template <class R, class F>
R ReadDatabase(SR_DATABASE* database, int* flag, F&& body) {
  return Frame(flag, [&]() -> R {
    CSRBase* db = OpenDatabase(database);
    return db ? body(*db) : R{};
  });
}

// A change in the caller's unit of work, or with a null one in a unit of
// work of its own committed with flags 0: then a failed commit makes the
// result zero, and nothing is committed when the body fails.
template <class R, class F>
R Change(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& body) {
  return InUnit<true, R>(database, tran, flag, std::forward<F>(body));
}

// A change that needs the caller's unit of work: zero at once without one.
template <class R, class F>
R ChangeWithin(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& body) {
  return Within(tran, [&] { return Change<R>(database, tran, flag, body); });
}

// A read through the caller's unit of work: zero at once without one.
template <class R, class F>
R ReadWithin(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& body) {
  return Within(tran, [&] { return Read<R>(database, tran, flag, body); });
}

// The same frames on one item of the given kinds: body(tran, item).
template <class R, class F>
R ReadItem(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, int* flag, F&& body) {
  return Read<R>(database, tran, flag, [&](CTran& unit) -> R {
    CItem* item = ItemOf(unit, uid, kinds);
    return item ? body(unit, *item) : R{};
  });
}

template <class R, class F>
R ReadItem(SR_DATABASE* database, uint32_t uid, Kinds kinds, int* flag, F&& body) {
  return ReadItem<R>(database, nullptr, uid, kinds, flag, std::forward<F>(body));
}

template <class R, class F>
R ChangeItem(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, int* flag, F&& body) {
  return Change<R>(database, tran, flag, [&](CTran& unit) -> R {
    CItem* item = ItemOf(unit, uid, kinds);
    return item ? body(unit, *item) : R{};
  });
}

// --- Text ---

// How a text field is read and written when it is more than a plain value.
using TextReader = bool (*)(CTran& tran, const CItem& item, std::u16string& text);
using TextWriter = bool (*)(CTran& tran, CItem& item, std::u16string_view text);

// A plain field, or a reader or writer of its own.
struct TextField {
  TextField(Wk f) : field(f) {}           // NOLINT: a field stands for itself
  TextField(TextReader r) : reader(r) {}  // NOLINT
  TextField(TextWriter w) : writer(w) {}  // NOLINT
  Wk field = kName;
  TextReader reader = nullptr;
  TextWriter writer = nullptr;
};

// Shape A: true when the item has the value; *out always receives a string.
SR_BOOL GetTextA(SR_DATABASE* database, uint32_t uid, Kinds kinds, TextField field, SR_BSTR* out,
                 int* flag);
// Shape B: the value as the result, empty when the item lacks it, null when
// the item cannot be read.
SR_BSTR GetTextB(SR_DATABASE* database, uint32_t uid, Kinds kinds, TextField field, int* flag);
// Shape C: as A, but the result is always true.
SR_BOOL GetTextC(SR_DATABASE* database, uint32_t uid, Kinds kinds, TextField field, SR_BSTR* out,
                 int* flag);
// Shape D: a text of the store item, as A.
SR_BOOL GetStoreText(SR_DATABASE* database, Wk field, SR_BSTR* out, int* flag);
// Stores the text (null as the empty text).
SR_BOOL SetText(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, TextField field,
                const SR_WCHAR* text, int* flag);
// The item's name, or the uid in decimal when it has none and `fallback`.
SR_BOOL GetDisplayName(SR_DATABASE* database, SR_BSTR* out, uint32_t uid, SR_BOOL fallback,
                       int* flag);

// --- Numbers and dates (a missing value reads as 0) ---

// The getters that take a unit of work read through the caller's, or
// through one of their own when it is null.
uint32_t GetUInt(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                 int* flag);
uint32_t GetUInt(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, int* flag);
SR_BOOL SetUInt(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                uint32_t value, int* flag);
double GetDate(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, int* flag);
SR_BOOL SetDate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                double value, int* flag);
double GetCoordinate(SR_DATABASE* database, uint32_t uid, Wk field, int* flag);
SR_BOOL SetCoordinate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Wk field, double value,
                      int* flag);
// Values of the store item.
uint32_t GetStoreUInt(SR_DATABASE* database, Wk field, int* flag);
int64_t GetStoreLong(SR_DATABASE* database, Wk field, int* flag);
double GetStoreDate(SR_DATABASE* database, SR_TRAN* tran, Wk field, int* flag);
double GetStoreDate(SR_DATABASE* database, Wk field, int* flag);
SR_BOOL SetStoreDate(SR_DATABASE* database, SR_TRAN* tran, Wk field, double value, int* flag);

// --- Bytes ---

// A task-allocator copy of the bytes in *data and their length; true also
// for no bytes (null block, length 0).
bool BytesOut(std::span<const uint8_t> bytes, void** data, uint32_t* length);
SR_BOOL GetBlob(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, void** data,
                uint32_t* length, int* flag);
SR_BOOL SetBlob(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, Wk field,
                const void* data, uint32_t length, int* flag);

// --- Lists of uids ---

// The uids as a task-allocator array in *uids and their number in *count
// (null and 0 for none); false when either out-pointer is null or memory
// runs out.
bool UidsOut(std::span<const uint32_t> values, uint32_t** uids, uint32_t* count);
// The members of a well-known list, read as the getters above.
SR_BOOL GetList(SR_DATABASE* database, SR_TRAN* tran, Wk list, uint32_t** uids, uint32_t* count,
                int* flag);
SR_BOOL GetList(SR_DATABASE* database, Wk list, uint32_t** uids, uint32_t* count, int* flag);
int32_t CountList(SR_DATABASE* database, SR_TRAN* tran, Wk list, int* flag);
int32_t CountList(SR_DATABASE* database, Wk list, int* flag);
// The targets of an item's (field, afl) link.
SR_BOOL GetLinks(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, uint32_t afl,
                 uint32_t** uids, uint32_t* count, int* flag);
int32_t CountLinks(SR_DATABASE* database, uint32_t uid, Kinds kinds, Wk field, uint32_t afl,
                   int* flag);

// Uids an item's list getter reads: body(tran, item) -> vector. False, with
// no array, when the item cannot be read.
template <class F>
SR_BOOL GetItemUids(SR_DATABASE* database, uint32_t uid, Kinds kinds, uint32_t** uids,
                    uint32_t* count, int* flag, F&& body) {
  using Values = std::optional<std::vector<uint32_t>>;
  if (!UidsOut({}, uids, count)) return Fail(ErrorCode::INVALID_PARAM), 0;
  const Values values =
      ReadItem<Values>(database, uid, kinds, flag, [&](CTran& tran, const CItem& item) -> Values {
        return std::vector<uint32_t>(body(tran, item));
      });
  return values && UidsOut(*values, uids, count);
}

// Changes the item's uids with op(tran, item, uids): the set/add/remove
// operations on links.
using UidsOp = bool (*)(CTran& tran, CItem& item, std::span<const uint32_t> uids);
SR_BOOL ChangeUids(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds,
                   const uint32_t* uids, uint32_t count, int* flag, UidsOp op);

// What the delete functions do to an item: kill it unless told otherwise.
using ItemOp = bool (*)(CTran& tran, uint32_t uid);
// Applies op to each item of the kinds; how many succeeded.
int32_t DeleteItems(SR_DATABASE* database, SR_TRAN* tran, const uint32_t* uids, uint32_t count,
                    Kinds kinds, int* flag, ItemOp op = nullptr);
// Applies op to one item of the kinds.
SR_BOOL DeleteItem(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, Kinds kinds, int* flag,
                   ItemOp op = nullptr);

// --- Creation ---

// The uid of the item made by create(tran), 0 when it failed.
template <class F>
uint32_t Create(SR_DATABASE* database, SR_TRAN* tran, int* flag, F&& create) {
  return Change<uint32_t>(database, tran, flag, [&](CTran& unit) -> uint32_t {
    const CItem* item = create(unit);
    return item ? item->uid() : 0;
  });
}

}  // namespace scrivora::api
