// The database family of tags (categories) and their hierarchy, saved
// searches, queries and locations.
#include <string>

#include "api/srbase_families.h"
#include "store/tags.h"

namespace api = scrivora::api;
using scrivora::CItem;
using scrivora::CTran;
using scrivora::Wk;

namespace {

// Deleting categories accepts tags and locations alike, which lets CSRBaseDeleteLocations delegate
// to CSRBaseDeleteCategories.
constexpr api::Kinds kTagOrLocation = api::kTag | api::kLocation;
// Saved searches and queries share their delete paths through this mask, so the query delete
// exports forward to the saved-search ones.
constexpr api::Kinds kSearchOrQuery = api::kSavedSearch | api::kQuery;

// Adapters that give the query-text and saved-search store calls the reader and writer signatures
// that api::GetTextB and api::SetText take.
bool ReadQueryText(CTran& tran, const CItem& query, std::u16string& text) {
  return scrivora::GetQueryText(tran, query, text);
}

bool WriteQueryText(CTran& tran, CItem& query, std::u16string_view text) {
  return scrivora::SetQueryText(tran, query, text);
}

bool WriteSavedSearch(CTran& tran, CItem& search, std::u16string_view text) {
  return scrivora::SetSavedSearchQuery(tran, search, text);
}

// Shared by the tag and query parent setters. Only the kind check differs, and both call
// SetParentTag with the given parent.
SR_BOOL SetParent(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid, api::Kinds kinds,
                  uint32_t parent, int* flag) {
  return api::ChangeItem<SR_BOOL>(database, tran, uid, kinds, flag,
                                  [&](CTran& unit, CItem& item) -> SR_BOOL {
                                    return scrivora::SetParentTag(unit, item, parent);
                                  });
}

SR_BOOL GetSavedSearch(SR_DATABASE* database, uint32_t uid, SR_BSTR* query, uint8_t* flags,
                       int* flag) {
  // Flags are zeroed before any other check, so a caller that passes flags always sees 0 on
  // failure.
  if (flags) *flags = 0;
  // Both outputs are required. A missing one fails with INVALID_PARAM after query is set to the
  // empty text.
  if (!query || !flags) {
    api::SetBstr(query, u"");
    return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  }
  std::u16string text;
  const SR_BOOL found = api::ReadItem<SR_BOOL>(
      database, uid, api::kSavedSearch, flag, [&](CTran& tran, const CItem& search) -> SR_BOOL {
        // GetSavedSearchQuery fills text and *flags directly inside the read.
        return scrivora::GetSavedSearchQuery(tran, search, text, *flags);
      });
  // The query output is written even when the read failed. It then carries whatever the text held,
  // which is empty if the read never assigned it.
  api::SetBstr(query, text);
  return found;
}

}  // namespace

// --- Tags ---

SR_API uint32_t SR_CALL CSRBaseCreateCategory(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error) {
  return api::Create(database, tran, error, [&](CTran& unit) {
    // A default-constructed Guid is passed, and the tag is created only with its name.
    return scrivora::CreateTag(unit, scrivora::Guid{}, api::TextIn(name));
  });
}

SR_API int32_t SR_CALL CSRBaseDeleteCategories(SR_DATABASE* database, SR_TRAN* tran,
                                               const uint32_t* uids, uint32_t count, int* error) {
  return api::DeleteItems(database, tran, uids, count, kTagOrLocation, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetCategoryNotes(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                               uint32_t* count, int* error) {
  // A tag's notes are the targets of its CATEGORY links on the tag-note side. Queries use the same
  // link key with kQueryNoteSide.
  return api::GetLinks(database, uid, api::kTag, Wk::CATEGORY, scrivora::kTagNoteSide, uids, count,
                       error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetCategoryNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error) {
  // Set, add and delete all go through ChangeUids under the tag kind check. They differ only in
  // the store function that applies the uid list.
  return api::ChangeUids(database, tran, uid, api::kTag, notes, count, error,
                         scrivora::SetTagNotes);
}

SR_API SR_BOOL SR_CALL CSRBaseAddCategoryNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error) {
  return api::ChangeUids(database, tran, uid, api::kTag, notes, count, error,
                         scrivora::AddTagNotes);
}

SR_API SR_BOOL SR_CALL CSRBaseDelCategoryNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error) {
  return api::ChangeUids(database, tran, uid, api::kTag, notes, count, error,
                         scrivora::DelTagNotes);
}

// --- The hierarchy ---

SR_API SR_BOOL SR_CALL CSRBaseGetSubCategories(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                               uint32_t* count, int* error) {
  // Only the direct children returned by GetSubTags are collected, under the tag kind check.
  return api::GetItemUids(database, uid, api::kTag, uids, count, error, scrivora::GetSubTags);
}

SR_API uint32_t SR_CALL CSRBaseGetParentCategory(SR_DATABASE* database, uint32_t uid, int* error) {
  // GetParentTag is passed as the reader itself, so its return value is the exported result.
  return api::ReadItem<uint32_t>(database, uid, api::kTag, error, scrivora::GetParentTag);
}

SR_API SR_BOOL SR_CALL CSRBaseGetParentCategories(SR_DATABASE* database, uint32_t uid,
                                                  uint32_t** uids, uint32_t* count, int* error) {
  // The lambda ignores the item and passes the raw uid to GetParentTags. GetItemUids still checks
  // that the uid is a tag first.
  return api::GetItemUids(
      database, uid, api::kTag, uids, count, error,
      [&](CTran& tran, const CItem&) { return scrivora::GetParentTags(tran, uid); });
}

SR_API SR_BOOL SR_CALL CSRBaseSetParentCategory(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                uint32_t parent, int* error) {
  return SetParent(database, tran, uid, api::kTag, parent, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetSubCategories(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* children, uint32_t count,
                                               int* error) {
  return api::ChangeUids(database, tran, uid, api::kTag, children, count, error,
                         scrivora::SetSubTags);
}

SR_API SR_BOOL SR_CALL CSRBaseAddSubCategory(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             uint32_t child, int* error) {
  // The child uid is passed to AddSubTag as given. Any check on its kind is left to AddSubTag,
  // since ChangeItem checks only the parent tag.
  return api::ChangeItem<SR_BOOL>(
      database, tran, uid, api::kTag, error,
      [&](CTran& unit, CItem& tag) -> SR_BOOL { return scrivora::AddSubTag(unit, tag, child); });
}

SR_API SR_BOOL SR_CALL CSRBaseDelSubCategories(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               int* error) {
  return api::ChangeItem<SR_BOOL>(
      database, tran, uid, api::kTag, error,
      [](CTran& unit, CItem& tag) -> SR_BOOL { return scrivora::DelSubTags(unit, tag); });
}

SR_API SR_BOOL SR_CALL CSRBaseCheckForCircularReference(SR_DATABASE* database, uint32_t tag,
                                                        uint32_t other, int* error) {
  // Uses a plain read with no kind check, so both uids go to CheckForCircularReference as given.
  return api::Read<SR_BOOL>(database, error, [&](CTran& tran) -> SR_BOOL {
    return scrivora::CheckForCircularReference(tran, tag, other);
  });
}

// --- Saved searches ---

SR_API uint32_t SR_CALL CSRBaseCreateSavedSearch(SR_DATABASE* database, SR_TRAN* tran,
                                                 const SR_WCHAR* name, const SR_WCHAR* query,
                                                 int* error) {
  return api::Create(database, tran, error, [&](CTran& unit) {
    // Name and query text are both converted with TextIn, and a default-constructed Guid is
    // passed.
    return scrivora::CreateSavedSearch(unit, scrivora::Guid{}, api::TextIn(name),
                                       api::TextIn(query));
  });
}

SR_API SR_BOOL SR_CALL CSRBaseSetSavedSearch(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             const SR_WCHAR* query, int* error) {
  return api::SetText(database, tran, uid, api::kSavedSearch, WriteSavedSearch, query, error);
}

// The unnamed const void* parameter is ignored.
SR_API SR_BOOL SR_CALL CSRBaseGetSavedSearch(SR_DATABASE* database, uint32_t uid, SR_BSTR* query,
                                             const void*, uint8_t* flags, int* error) {
  return GetSavedSearch(database, uid, query, flags, error);
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteSavedSearch(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                int* error) {
  return api::DeleteItem(database, tran, uid, kSearchOrQuery, error);
}

SR_API int32_t SR_CALL CSRBaseDeleteSavedSearches(SR_DATABASE* database, SR_TRAN* tran,
                                                  const uint32_t* uids, uint32_t count,
                                                  int* error) {
  return api::DeleteItems(database, tran, uids, count, kSearchOrQuery, error);
}

// --- Queries ---

SR_API uint32_t SR_CALL CSRBaseCreateQuery(SR_DATABASE* database, SR_TRAN* tran,
                                           const SR_WCHAR* name, int* error) {
  // Unlike tags and saved searches, CreateQuery takes no Guid argument.
  return api::Create(database, tran, error,
                     [&](CTran& unit) { return scrivora::CreateQuery(unit, api::TextIn(name)); });
}

SR_API SR_BOOL SR_CALL CSRBaseSetQueryQuery(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const SR_WCHAR* text, int* error) {
  return api::SetText(database, tran, uid, api::kQuery, WriteQueryText, text, error);
}

SR_API SR_BSTR SR_CALL CSRBaseGetQueryQuery(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetTextB(database, uid, api::kQuery, ReadQueryText, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetQueryNotes(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                            uint32_t* count, int* error) {
  return api::GetLinks(database, uid, api::kQuery, Wk::CATEGORY, scrivora::kQueryNoteSide, uids,
                       count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetSubQueries(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const uint32_t* children, uint32_t count, int* error) {
  // Sub-queries are stored with SetSubTags, the same function the tag hierarchy uses, but under
  // the query kind check.
  return api::ChangeUids(database, tran, uid, api::kQuery, children, count, error,
                         scrivora::SetSubTags);
}

SR_API SR_BOOL SR_CALL CSRBaseSetParentQuery(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             uint32_t parent, int* error) {
  return SetParent(database, tran, uid, api::kQuery, parent, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetQueriesMd5(SR_DATABASE* database, SR_BSTR* out, int* error) {
  // A null out pointer fails before the database is read.
  if (!out) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  std::u16string hex;
  const SR_BOOL found = api::Read<SR_BOOL>(
      database, error, [&](CTran& tran) -> SR_BOOL { return scrivora::GetQueriesMd5(tran, hex); });
  // The output is written even when the read failed, and then holds whatever hex text
  // GetQueriesMd5 left.
  api::SetBstr(out, hex);
  return found;
}

SR_API SR_BOOL SR_CALL CSRBaseSetQueriesMd5(SR_DATABASE* database, SR_TRAN* tran,
                                            const SR_WCHAR* text, int* error) {
  return api::Change<SR_BOOL>(database, tran, error, [&](CTran& unit) -> SR_BOOL {
    return scrivora::SetQueriesMd5(unit, api::TextIn(text));
  });
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteQuery(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          int* error) {
  // Deleting a query reuses the saved-search delete, whose mask also accepts saved searches.
  return CSRBaseDeleteSavedSearch(database, tran, uid, error);
}

SR_API int32_t SR_CALL CSRBaseDeleteQueries(SR_DATABASE* database, SR_TRAN* tran,
                                            const uint32_t* uids, uint32_t count, int* error) {
  return CSRBaseDeleteSavedSearches(database, tran, uids, count, error);
}

// --- Locations ---

SR_API uint32_t SR_CALL CSRBaseCreateLocation(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error) {
  return api::Create(database, tran, error, [&](CTran& unit) {
    return scrivora::CreateLocation(unit, api::TextIn(name));
  });
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteLocation(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error) {
  return api::DeleteItem(database, tran, uid, api::kLocation, error);
}

SR_API int32_t SR_CALL CSRBaseDeleteLocations(SR_DATABASE* database, SR_TRAN* tran,
                                              const uint32_t* uids, uint32_t count, int* error) {
  // Reuses the category delete, so a location batch may also contain tags.
  return CSRBaseDeleteCategories(database, tran, uids, count, error);
}
