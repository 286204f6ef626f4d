// The database family of generic items, lists and counts.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "api/srbase_families.h"
#include "store/notes.h"
#include "store/stages/summary_tables.h"

namespace api = scrivora::api;
using scrivora::CTran;
using scrivora::Wk;

namespace {

// The generic delete and rename take any item of any type but the store's
// own items.
bool KillCallerItem(CTran& tran, uint32_t uid) {
  // A store-owned item is refused with INVALID_PARAM before anything is removed, and any other uid
  // goes to KillItem, whose result is returned. DeleteItem and DeleteItems both take this as their
  // kill step, so in a batch the check runs for each uid.
  if (api::IsStoreOwnItem(tran, uid)) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  return tran.KillItem(uid);
}

bool NameCallerItem(CTran& tran, scrivora::CItem& item, std::u16string_view name) {
  // This is the same store-own guard as the delete path, so the generic rename cannot retitle the
  // store's own items.
  if (api::IsStoreOwnItem(tran, item.uid())) {
    return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  }
  // The name field's id is resolved in this transaction and the text goes in at index 0. Success
  // means SetText returned a non-null attribute.
  return tran.SetText(item, api::FieldAid(tran, api::kName), 0, name) != nullptr;
}

// The active notes followed by the trashed ones.
SR_BOOL GetAllNotes(SR_DATABASE* database, uint32_t** uids, uint32_t* count, int* flag) {
  using Values = std::optional<std::vector<uint32_t>>;
  // An empty list is written to the outputs first, and 0 is returned if they cannot take it. This
  // way the caller's outputs are set even when the read below fails.
  if (!api::UidsOut({}, uids, count)) return 0;
  const Values notes = api::Read<Values>(database, flag, [](CTran& tran) -> Values {
    std::vector<uint32_t> all = scrivora::ListMembers(tran, Wk::ACTIVE_NOTES);
    const std::vector<uint32_t> trashed = scrivora::ListMembers(tran, Wk::DELETED_NOTES);
    // Trashed notes are appended after the active ones, and repeats are not removed. For example,
    // active {3, 7} and trashed {9} give {3, 7, 9}.
    all.insert(all.end(), trashed.begin(), trashed.end());
    return all;
  });
  // An empty optional from the read gives 0 and leaves the empty list written above. Otherwise the
  // combined list replaces it.
  return notes && api::UidsOut(*notes, uids, count);
}

SR_BOOL SortInPlace(SR_DATABASE* database, uint32_t* uids, uint32_t* count, uint32_t order,
                    SR_BOOL descending, int* flag) {
  // count must be given, and uids may be null only when *count is 0. An empty list passes this
  // check and is sorted as empty.
  if (!count || (!uids && *count)) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  return api::ReadDatabase<SR_BOOL>(database, flag, [&](scrivora::CSRBase& db) -> SR_BOOL {
    // Sorting works on a copy, so when SortNotes fails the caller's array is left as it was.
    std::vector<uint32_t> sorted(uids, uids + *count);
    if (!scrivora::SortNotes(db, sorted, order, descending != 0)) return 0;
    // The order is copied back over the caller's array only on success, and *count is then set
    // from the sorted vector's size.
    std::ranges::copy(sorted, uids);
    *count = static_cast<uint32_t>(sorted.size());
    return 1;
  });
}

}  // namespace

SR_API uint32_t SR_CALL CSRBaseCreateItem(SR_DATABASE* database, SR_TRAN* tran,
                                          const SR_WCHAR* name, uint32_t type, int* error) {
  return api::Create(database, tran, error, [&](CTran& unit) {
    // The caller's name is converted by TextIn, and the type goes to the store without being
    // checked here.
    return scrivora::CreateGenericItem(unit, api::TextIn(name), type);
  });
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteItem(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                         int* error) {
  // Any kind of item is accepted here, and KillCallerItem keeps the store's own items out.
  return api::DeleteItem(database, tran, uid, api::kAnyKind, error, KillCallerItem);
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteCategory(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error) {
  // Categories use the generic delete unchanged, so the same store-own guard applies to them.
  return CSRBaseDeleteItem(database, tran, uid, error);
}

SR_API int32_t SR_CALL CSRBaseDeleteItems(SR_DATABASE* database, SR_TRAN* tran,
                                          const uint32_t* uids, uint32_t count, int* error) {
  // Each uid in the batch passes through KillCallerItem, and DeleteItems' int32 result is
  // returned.
  return api::DeleteItems(database, tran, uids, count, api::kAnyKind, error, KillCallerItem);
}

SR_API SR_GUID SR_CALL CSRBaseGetItemGuid(SR_DATABASE* database, uint32_t uid) {
  // With a null error pointer, a failed read is not reported through a flag, and the caller gets
  // whatever Guid ReadItem returns in that case.
  const scrivora::Guid guid = api::ReadItem<scrivora::Guid>(
      database, uid, api::kAnyKind, nullptr,
      [](CTran&, const scrivora::CItem& item) { return item.guid(); });
  SR_GUID out;
  // The bytes are copied as they are, so the two GUID types must match in size. The assert stops
  // the build if they don't.
  static_assert(sizeof out == sizeof guid);
  std::memcpy(&out, &guid, sizeof out);
  return out;
}

SR_API uint32_t SR_CALL CSRBaseGetItemDataSize(SR_DATABASE* database, uint32_t uid, int* error) {
  // This reads through the whole database rather than an item lookup, so no kind check is made on
  // uid here.
  return api::ReadDatabase<uint32_t>(database, error, [&](scrivora::CSRBase& db) {
    return scrivora::GetResourceDataSize(db, uid);
  });
}

SR_API SR_BOOL SR_CALL CSRBaseGetAttributes(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                            int* error) {
  return api::GetList(database, Wk::ATTRIBUTES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetDisplayName(SR_DATABASE* database, SR_BSTR* out, uint32_t uid,
                                             SR_BOOL fallback, int* error) {
  // The fallback flag goes to the shared helper unchanged.
  return api::GetDisplayName(database, out, uid, fallback, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetDisplayName(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             const SR_WCHAR* text, int* error) {
  // Any kind is accepted here, while NameCallerItem refuses store-owned items and writes the name
  // field.
  return api::SetText(database, tran, uid, api::kAnyKind, NameCallerItem, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSortNotes(SR_DATABASE* database, uint32_t* uids, uint32_t* count,
                                        uint32_t order, SR_BOOL descending, int* error) {
  // Sorting is in place: the caller's array is reordered, and *count is rewritten from the sorted
  // size.
  return SortInPlace(database, uids, count, order, descending, error);
}

// --- Lists and counts ---

SR_API SR_BOOL SR_CALL CSRBaseGetNotes(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                       int* error) {
  // The result is the active notes followed by the trashed ones, as assembled in GetAllNotes.
  return GetAllNotes(database, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetActiveNotes(SR_DATABASE* database, uint32_t* count,
                                             uint32_t** uids, int* error) {
  // This getter takes count before uids, unlike its siblings, and passes them to GetList in
  // GetList's own order.
  return api::GetList(database, Wk::ACTIVE_NOTES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetDeletedNotes(SR_DATABASE* database, uint32_t** uids,
                                              uint32_t* count, int* error) {
  return api::GetList(database, Wk::DELETED_NOTES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetCategories(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                            int* error) {
  return api::GetList(database, Wk::CATEGORIES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetCategoriesExt(SR_DATABASE* database, uint32_t** uids,
                                               uint32_t* count, int* error) {
  // The extended form returns the same list as CSRBaseGetCategories.
  return CSRBaseGetCategories(database, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResources(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                           int* error) {
  return api::GetList(database, Wk::RESOURCES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNotebooks(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                           int* error) {
  return api::GetList(database, Wk::NOTEBOOKS, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetSavedSearches(SR_DATABASE* database, uint32_t** uids,
                                               uint32_t* count, int* error) {
  return api::GetList(database, Wk::SAVED_SEARCHES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetQueries(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                         int* error) {
  return api::GetList(database, Wk::QUERIES, uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetLocations(SR_DATABASE* database, uint32_t** uids, uint32_t* count,
                                           int* error) {
  return api::GetList(database, Wk::LOCATIONS, uids, count, error);
}

SR_API int32_t SR_CALL CSRBaseGetActiveNotesCount(SR_DATABASE* database, int* error) {
  // The counts come from the same well-known lists that the getters above read.
  return api::CountList(database, Wk::ACTIVE_NOTES, error);
}

SR_API int32_t SR_CALL CSRBaseGetDeletedNotesCount(SR_DATABASE* database, int* error) {
  return api::CountList(database, Wk::DELETED_NOTES, error);
}

SR_API int32_t SR_CALL CSRBaseGetNotebooksCount(SR_DATABASE* database, int* error) {
  return api::CountList(database, Wk::NOTEBOOKS, error);
}
