// The database family of notebooks: creation, type and sorting flags, the
// default notebook, texts, notes, information records and the quota hit.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/handle.h"
#include "api/marshal.h"
#include "api/srbase_families.h"
#include "platform/sys_string.h"
#include "runtime/text.h"
#include "store/notes.h"
#include "store/stages/upload_accounting.h"

namespace api = scrivora::api;
using scrivora::CItem;
using scrivora::CTran;
using scrivora::Wk;

namespace {

// A notebook text the service refuses empty: an empty text removes it.
template <Wk field>
bool WriteOptionalText(CTran& tran, CItem& notebook, std::u16string_view text) {
  // The field's attribute id is looked up for this transaction, so one template serves both the
  // description and the publishing URI.
  const uint32_t aid = scrivora::AidOf(tran, field);
  // An empty text removes the existing text attribute instead of storing an empty string, and
  // RemoveIfPresent's result is returned.
  if (text.empty()) return scrivora::RemoveIfPresent(tran, notebook, aid, scrivora::kTextAfl);
  // Non-empty text is stored at index 0, and success means SetText returned a non-null attribute.
  return tran.SetText(notebook, aid, 0, text) != nullptr;
}

std::u16string TextOf(const CItem& item, uint32_t aid) {
  // A notebook without this text attribute reads as an empty string.
  const scrivora::CAttr* attr = item.Find(aid, scrivora::kTextAfl);
  return attr ? attr->GetText() : std::u16string();
}

// What a notebook information record reports, read in the frame and handed
// out after it.
struct NotebookValues {
  // found is true for uid 0 and for any uid that resolves to a notebook, and GetInfo returns it as
  // its result.
  bool found = false;
  // type, is_default, uri and description stay zero or empty both for uid 0 and for uids that are
  // not notebooks.
  int32_t type = 0;
  std::u16string name, uri, description;
  int32_t is_default = 0;
  // These note uids are either all active notes (for uid 0) or the notebook's NOTEBOOK links read
  // on the note side.
  std::vector<uint32_t> notes;
};

std::u16string Decimal(uint32_t uid) {
  // This turns a uid into its decimal text, for example 42 into u"42", which serves as the name
  // when none is known.
  return scrivora::Utf8ToUtf16(std::to_string(uid));
}

// Uid 0 stands for every active note.
NotebookValues ReadNotebook(CTran& tran, uint32_t uid, uint32_t default_notebook) {
  NotebookValues values;
  // Uid 0 reports the active-notes list with no notebook fields, and its name becomes "0" in the
  // step below.
  if (uid == 0) {
    values.found = true;
    values.notes = scrivora::ListMembers(tran, Wk::ACTIVE_NOTES);
  } else if (const CItem* notebook = api::ItemOf(tran, uid, api::kNotebook)) {
    values.found = true;
    values.type = static_cast<int32_t>(scrivora::GetNotebookType(tran, *notebook));
    scrivora::GetName(*notebook, values.name);
    values.uri = TextOf(*notebook, scrivora::AidOf(tran, Wk::URI));
    values.description = TextOf(*notebook, scrivora::AidOf(tran, Wk::DESCRIPTION));
    // The default notebook is read once by ReadNotebooks for the whole batch and compared here.
    values.is_default = uid == default_notebook ? 1 : 0;
    values.notes = scrivora::LinkTargets(*notebook, scrivora::AidOf(tran, Wk::NOTEBOOK),
                                         scrivora::kNotebookNoteSide);
  }
  // Any empty name is replaced by the decimal uid, whether it comes from uid 0, an unknown uid or
  // a notebook with an empty name.
  if (values.name.empty()) values.name = Decimal(uid);
  return values;
}

std::optional<std::vector<NotebookValues>> ReadNotebooks(SR_DATABASE* database,
                                                         std::span<const uint32_t> uids,
                                                         int* flag) {
  using Result = std::optional<std::vector<NotebookValues>>;
  // All uids are read in one transaction, and the result holds one entry per uid in the same
  // order, found or not. Only a failed read gives an empty optional.
  return api::Read<Result>(database, flag, [&](CTran& tran) -> Result {
    // The default notebook is fetched once, before the loop, and used for every record.
    const uint32_t default_notebook = scrivora::GetDefaultNotebook(tran);
    std::vector<NotebookValues> all;
    all.reserve(uids.size());
    for (uint32_t uid : uids) all.push_back(ReadNotebook(tran, uid, default_notebook));
    return all;
  });
}

// Fills the record (its uid stays); every string is allocated, empty when
// unknown.
void FillInfo(SR_NOTEBOOK_INFO& info, const NotebookValues& values) {
  info.type = values.type;
  // All three strings are allocated here whatever their content, so the caller receives owned
  // strings even for an unknown notebook.
  info.name = api::NewBstr(values.name);
  info.publishingUri = api::NewBstr(values.uri);
  info.description = api::NewBstr(values.description);
  info.isDefault = values.is_default;
  uint32_t count = 0;
  // NewTaskArray reports how many uids it allocated, and noteCount is taken from that count rather
  // than from the vector.
  info.notes = api::NewTaskArray(values.notes, &count);
  info.noteCount = static_cast<int32_t>(count);
}

SR_BOOL GetInfo(SR_DATABASE* database, SR_NOTEBOOK_INFO* info, int* flag) {
  if (!info) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  // The uid is the record's only input. It is saved, the record is zeroed and the uid is put back,
  // so any pointers the caller left in the record are dropped without being read.
  const uint32_t uid = info->uid;
  *info = SR_NOTEBOOK_INFO{};
  info->uid = uid;
  // Inside the frame the record is filled on every path, even when the read fails.
  return api::Frame(flag, [&]() -> SR_BOOL {
    const auto values = ReadNotebooks(database, std::span(&uid, 1), flag);
    NotebookValues unread;
    // When the read fails, the record gets the decimal uid as its name and empty other fields; for
    // example, uid 42 gives the name "42".
    unread.name = Decimal(uid);
    FillInfo(*info, values ? values->front() : unread);
    // The result is true only when the read succeeded and the uid was 0 or a notebook. An unknown
    // uid still gets a filled record but returns false.
    return values && values->front().found;
  });
}

}  // namespace

// --- Creation and removal ---

SR_API uint32_t SR_CALL CSRBaseCreateNotebook(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error) {
  return api::Create(database, tran, error, [&](CTran& unit) {
    // The caller's transaction is passed on here, whereas the local and synchronized variants
    // below pass null to Create.
    return scrivora::CreateNotebook(unit, scrivora::Guid{}, api::TextIn(name));
  });
}

SR_API uint32_t SR_CALL CSRBaseCreateLocalNotebook(SR_DATABASE* database, const SR_WCHAR* name,
                                                   int* error) {
  return api::Create(database, nullptr, error, [&](CTran& unit) {
    return scrivora::CreateLocalNotebook(unit, scrivora::Guid{}, api::TextIn(name));
  });
}

SR_API uint32_t SR_CALL CSRBaseCreateSynchronizedNotebook(SR_DATABASE* database,
                                                          const SR_WCHAR* name, int* error) {
  return api::Create(database, nullptr, error, [&](CTran& unit) {
    return scrivora::CreateSynchronizedNotebook(unit, scrivora::Guid{}, api::TextIn(name));
  });
}

SR_API uint32_t SR_CALL CSRBaseCreatePublishedNotebook(SR_DATABASE* database, const SR_WCHAR* name,
                                                       const SR_WCHAR* publishingUri,
                                                       const SR_WCHAR* description,
                                                       uint32_t sortField, SR_BOOL ascending,
                                                       int* error) {
  // The name, publishing URI, description and sort settings go to the store in one call, with the
  // URI and description passed as the caller's raw pointers.
  return api::Create(database, nullptr, error, [&](CTran& unit) -> CItem* {
    CItem* notebook =
        scrivora::CreatePublishedNotebook(unit, scrivora::Guid{}, api::TextIn(name), publishingUri,
                                          description, sortField, ascending != 0);
    // Without a description none is kept: the service refuses an empty one.
    if (notebook && api::TextIn(description).empty() &&
        !WriteOptionalText<Wk::DESCRIPTION>(unit, *notebook, u"")) {
      // If the empty description cannot be removed, the new notebook is killed and null is
      // returned. Create then sees a failure instead of a notebook that keeps an empty
      // description.
      unit.KillItem(*notebook);
      return nullptr;
    }
    return notebook;
  });
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteNotebook(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error) {
  // No kill step is given here, unlike the generic delete. The helper checks that uid is a
  // notebook.
  return api::DeleteItem(database, tran, uid, api::kNotebook, error);
}

SR_API int32_t SR_CALL CSRBaseDeleteNotebooks(SR_DATABASE* database, SR_TRAN* tran,
                                              const uint32_t* uids, uint32_t count, int* error) {
  return api::DeleteItems(database, tran, uids, count, api::kNotebook, error);
}

// --- Flags and the default notebook ---

SR_API int32_t SR_CALL CSRBaseGetNotebookType(SR_DATABASE* database, uint32_t uid, int* error) {
  // ReadItem checks the notebook kind first, and the store's notebook type is returned as an
  // int32.
  return api::ReadItem<int32_t>(
      database, uid, api::kNotebook, error, [](CTran& tran, const CItem& notebook) {
        return static_cast<int32_t>(scrivora::GetNotebookType(tran, notebook));
      });
}

SR_API SR_BOOL SR_CALL CSRBaseSetNotebookType(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              uint32_t type, int* error) {
  return api::ChangeItem<SR_BOOL>(database, tran, uid, api::kNotebook, error,
                                  [&](CTran& unit, CItem& notebook) -> SR_BOOL {
                                    // The type value is passed to the store unchanged.
                                    return scrivora::SetNotebookType(unit, notebook, type);
                                  });
}

SR_API SR_BOOL SR_CALL CSRBaseGetNotebookSorting(SR_DATABASE* database, uint32_t uid,
                                                 int32_t* field, SR_BOOL* ascending, int* error) {
  // Both outputs are zeroed before the null check, so whichever pointer was given reads 0 on
  // failure.
  if (field) *field = 0;
  if (ascending) *ascending = 0;
  if (!field || !ascending) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  return api::ReadItem<SR_BOOL>(
      database, uid, api::kNotebook, error, [&](CTran& tran, const CItem& notebook) -> SR_BOOL {
        // Decoding is shared with CSRBaseGetNotebookSortingFromFlags: field is written through it,
        // and its ascending result is stored.
        const uint32_t flags = scrivora::GetFlags(notebook, scrivora::AidOf(tran, Wk::FLAGS));
        *ascending = CSRBaseGetNotebookSortingFromFlags(nullptr, flags, field, nullptr);
        // The result is 1 whenever the notebook was read, even when the sort is descending.
        return 1;
      });
}

SR_API SR_BOOL SR_CALL CSRBaseSetNotebookSorting(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                 uint32_t field, SR_BOOL ascending, int* error) {
  return api::ChangeItem<SR_BOOL>(
      database, tran, uid, api::kNotebook, error, [&](CTran& unit, CItem& notebook) -> SR_BOOL {
        return scrivora::SetNotebookSorting(unit, notebook, field, ascending != 0);
      });
}

SR_API SR_BOOL SR_CALL CSRBaseGetNotebookSortingFromFlags(const void*, uint32_t flags,
                                                          int32_t* field, SR_BOOL* ascending) {
  // This works on a flags word alone, so the first argument is ignored and either output may be
  // null.
  uint32_t sort_field = 0;
  bool up = false;
  scrivora::NotebookSortingFromFlags(flags, sort_field, up);
  if (field) *field = static_cast<int32_t>(sort_field);
  if (ascending) *ascending = up ? 1 : 0;
  // The return value repeats ascending: 1 for ascending and 0 for descending, including when
  // ascending is null.
  return up ? 1 : 0;
}

SR_API uint32_t SR_CALL CSRBaseGetDefaultNotebook(SR_DATABASE* database, int* error) {
  // The store's reader is passed directly and runs in a read transaction.
  return api::Read<uint32_t>(database, error, scrivora::GetDefaultNotebook);
}

SR_API SR_BOOL SR_CALL CSRBaseSetDefaultNotebook(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                 int* error) {
  // ChangeItem only confirms that uid is a notebook. The default is then set by uid, and the item
  // itself is unused.
  return api::ChangeItem<SR_BOOL>(
      database, tran, uid, api::kNotebook, error,
      [&](CTran& unit, CItem&) -> SR_BOOL { return scrivora::SetDefaultNotebook(unit, uid); });
}

// --- Texts ---

SR_API SR_BOOL SR_CALL CSRBaseSetNotebookDescription(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, const SR_WCHAR* text,
                                                     int* error) {
  // An empty description removes the attribute through WriteOptionalText instead of storing an
  // empty text.
  return api::SetText(database, tran, uid, api::kNotebook, WriteOptionalText<Wk::DESCRIPTION>, text,
                      error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNotebookPublishingURI(SR_DATABASE* database, SR_TRAN* tran,
                                                       uint32_t uid, const SR_WCHAR* text,
                                                       int* error) {
  // The same rule holds as for the description: an empty URI removes the stored one.
  return api::SetText(database, tran, uid, api::kNotebook, WriteOptionalText<Wk::URI>, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNotebookDescription(SR_DATABASE* database, uint32_t uid,
                                                     SR_BSTR* out, int* error) {
  return api::GetTextC(database, uid, api::kNotebook, Wk::DESCRIPTION, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNotebookPublishingURI(SR_DATABASE* database, uint32_t uid,
                                                       SR_BSTR* out, int* error) {
  return api::GetTextC(database, uid, api::kNotebook, Wk::URI, out, error);
}

// --- Notes ---

SR_API SR_BOOL SR_CALL CSRBaseGetNoteBookNotes(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                               uint32_t* count, int* error) {
  // The notebook's note uids come from its NOTEBOOK links read on the note side, the same source
  // ReadNotebook uses.
  return api::GetLinks(database, uid, api::kNotebook, Wk::NOTEBOOK, scrivora::kNotebookNoteSide,
                       uids, count, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNotebookOldNotes(SR_DATABASE* database, uint32_t uid,
                                                  SR_UINT_VECTOR** notes,
                                                  SR_STATIC_ERROR_RECORD* error) {
  // This getter reports failure through a static record instead of an int flag, and that record
  // points at this static message.
  static constexpr SR_WCHAR kFailure[] = u"Error in CSRBaseGetNotebookOldNotes method";
  // The output is cleared first, so on any failure the caller sees null.
  if (notes) *notes = nullptr;
  const SR_BOOL ok =
      notes && api::Guarded([&]() -> SR_BOOL {
        using Values = std::optional<std::vector<uint32_t>>;
        // No error flag is passed, so a failure shows only as an empty optional here.
        Values values = api::ReadItem<Values>(
            database, uid, api::kNotebook, nullptr,
            [](CTran& tran, const CItem& notebook) -> Values {
              // Old notes are the links under the NOTEBOOKOLD field, read on the note side.
              return scrivora::LinkTargets(notebook, scrivora::AidOf(tran, Wk::NOTEBOOKOLD),
                                           scrivora::kNotebookNoteSide);
            });
        if (!values) return 0;
        *notes = api::NewHandle<SR_UINT_VECTOR>();
        (*notes)->values = std::move(*values);
        return 1;
      });
  // Any failure, including a null notes pointer, fills the caller's record with code 1 and the
  // message above.
  if (!ok && error) *error = SR_STATIC_ERROR_RECORD{1, kFailure};
  return ok;
}

SR_API int32_t SR_CALL CSRBaseGetNotebookNotesCount(SR_DATABASE* database, uint32_t uid,
                                                    int* error) {
  // This counts the same links that CSRBaseGetNoteBookNotes lists.
  return api::CountLinks(database, uid, api::kNotebook, Wk::NOTEBOOK, scrivora::kNotebookNoteSide,
                         error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNotebookNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error) {
  // Setting and removing notebook notes share ChangeUids, which checks the notebook kind and hands
  // the uid list to the store function passed in.
  return api::ChangeUids(database, tran, uid, api::kNotebook, notes, count, error,
                         scrivora::SetNotebookNotes);
}

SR_API SR_BOOL SR_CALL CSRBaseDelNotebookNotes(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const uint32_t* notes, uint32_t count, int* error) {
  return api::ChangeUids(database, tran, uid, api::kNotebook, notes, count, error,
                         scrivora::DelNotebookNotes);
}

// --- Information records ---

SR_API SR_BOOL SR_CALL CSRBaseGetNotebookInfo(SR_DATABASE* database, SR_NOTEBOOK_INFO* info,
                                              int* error) {
  return GetInfo(database, info, error);
}

SR_API SR_NOTEBOOK_INFO* SR_CALL CSRBaseGetNotebookInfos(SR_DATABASE* database,
                                                         const uint32_t* uids, uint32_t count,
                                                         int* error) {
  std::span<const uint32_t> wanted;
  // A zero count returns null, and so do uids that UidsIn rejects.
  if (!count || !api::UidsIn(uids, count, wanted)) return nullptr;
  const auto values = ReadNotebooks(database, wanted, error);
  // A failed read returns null before any memory is allocated.
  if (!values) return nullptr;
  auto* infos = static_cast<SR_NOTEBOOK_INFO*>(
      scrivora::platform::CoTaskMemAlloc(sizeof(SR_NOTEBOOK_INFO) * count));
  if (!infos) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    infos[i] = SR_NOTEBOOK_INFO{};
    // Entries line up by index because values has one entry per wanted uid. Unknown uids still get
    // a record, with their decimal uid as the name.
    infos[i].uid = wanted[i];
    FillInfo(infos[i], (*values)[i]);
  }
  return infos;
}

// --- Quota hit ---

SR_API int64_t SR_CALL CSRBaseSetNotebookQuotaHit(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, int* error) {
  return api::ChangeWithin<int64_t>(database, tran, error, [&](CTran& unit) -> int64_t {
    // A uid that is not a notebook gives 0 with no change made. Otherwise the store's returned
    // value passes through.
    return api::ItemOf(unit, uid, api::kNotebook) ? scrivora::SetNotebookQuotaHit(unit, uid) : 0;
  });
}

SR_API int64_t SR_CALL CSRBaseGetNotebookQuotaHit(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::ReadItem<int64_t>(database, uid, api::kNotebook, error,
                                [&](CTran& tran, const CItem&) {
                                  // The kind check happens through ReadItem, but the value comes
                                  // from the database by uid rather than from the item.
                                  return scrivora::GetNotebookQuotaHit(tran.database(), uid);
                                });
}
