// The database family of notes: creation, the trash, text attributes, dates,
// coordinates, tags, notebook and derived values.
#include <optional>
#include <string>

#include "api/srbase_families.h"
#include "runtime/text.h"
#include "store/notes.h"
#include "store/tags.h"

namespace api = scrivora::api;
using scrivora::CItem;
using scrivora::CTran;
using scrivora::Wk;

namespace {

// The stored UTF-8 content is read and converted to UTF-16. Missing content fails with
// ATTR_NOT_FOUND rather than giving an empty text.
bool ReadContent(CTran& tran, const CItem& note, std::u16string& text) {
  std::string utf8;
  if (!scrivora::GetNoteContent(tran, note, utf8)) {
    return scrivora::Fail(scrivora::ErrorCode::ATTR_NOT_FOUND);
  }
  text = scrivora::Utf8ToUtf16(utf8);
  return true;
}

bool WriteContent(CTran& tran, CItem& note, std::u16string_view text) {
  // This adapts SetNoteContent to the writer shape that SetText takes.
  return scrivora::SetNoteContent(tran, note, text);
}

// A value the store computes from the note's stored data.
template <class R, class F>
R NoteValue(SR_DATABASE* database, uint32_t uid, int* flag, F&& compute) {
  // ReadItem confirms that uid is a note, and compute is then given the database, not the item.
  return api::ReadItem<R>(database, uid, api::kNote, flag,
                          [&](CTran& tran, const CItem&) -> R { return compute(tran.database()); });
}

// This kind mask is for calls that accept either a note or a resource.
constexpr api::Kinds kNoteOrResource = api::kNote | api::kResource;

}  // namespace

// --- Creation and the trash ---

SR_API uint32_t SR_CALL CSRBaseCreateNote(SR_DATABASE* database, SR_TRAN* tran,
                                          const SR_WCHAR* title, uint32_t trash, int* error) {
  return api::Create(database, tran, error, [&](CTran& unit) {
    // trash goes to the store unchanged, together with the title and a zero Guid.
    return scrivora::CreateNote(unit, scrivora::Guid{}, api::TextIn(title), trash);
  });
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteNote(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                         int* error) {
  // After the note kind check, deletion runs the store's DeleteNote as the step.
  return api::DeleteItem(database, tran, uid, api::kNote, error, scrivora::DeleteNote);
}

SR_API int32_t SR_CALL CSRBaseDeleteNotes(SR_DATABASE* database, SR_TRAN* tran,
                                          const uint32_t* uids, uint32_t count, int* error) {
  return api::DeleteItems(database, tran, uids, count, api::kNote, error, scrivora::DeleteNote);
}

SR_API SR_BOOL SR_CALL CSRBaseRestoreNote(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          int* error) {
  // Restoring reuses the delete helper's checks and transaction, with RestoreNote as the step.
  return api::DeleteItem(database, tran, uid, api::kNote, error, scrivora::RestoreNote);
}

SR_API SR_BOOL SR_CALL CSRBaseIsDeletedNote(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::ReadItem<SR_BOOL>(database, uid, api::kNote, error,
                                [](CTran& tran, const CItem& note) -> SR_BOOL {
                                  // A note counts as deleted when it is a member of the
                                  // deleted-notes list.
                                  return scrivora::IsMember(tran, note, Wk::DELETED_NOTES);
                                });
}

SR_API int32_t SR_CALL CSRBaseUndeleteNotes(SR_DATABASE*, SR_TRAN*, const uint32_t*, uint32_t) {
  return 0;
}

// --- Text attributes ---

SR_API SR_BOOL SR_CALL CSRBaseSetNoteTitle(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                           const SR_WCHAR* text, int* error) {
  // The title is set through the generic rename, which accepts any item kind except the store's
  // own, not only notes.
  return CSRBaseSetDisplayName(database, tran, uid, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteTitle(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                           int* error) {
  // The title is read from the name field after a note kind check.
  return api::GetTextA(database, uid, api::kNote, api::kName, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteContent(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             const SR_WCHAR* text, int* error) {
  // Content is written through WriteContent rather than as a plain text field.
  return api::SetText(database, tran, uid, api::kNote, WriteContent, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteContent(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                             int* error) {
  // ReadContent supplies the text, so missing content is reported as an error.
  return api::GetTextA(database, uid, api::kNote, ReadContent, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteSource(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const SR_WCHAR* text, int* error) {
  // Source, author, source app and source URL are plain text fields set by their field id.
  return api::SetText(database, tran, uid, api::kNote, Wk::SOURCE, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteSource(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                            int* error) {
  return api::GetTextA(database, uid, api::kNote, Wk::SOURCE, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteAuthor(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                            const SR_WCHAR* text, int* error) {
  return api::SetText(database, tran, uid, api::kNote, Wk::AUTHOR, text, error);
}

SR_API SR_BSTR SR_CALL CSRBaseGetNoteAuthor(SR_DATABASE* database, uint32_t uid, int* error) {
  // Unlike the other text getters, the author is returned as the string itself instead of through
  // an out parameter.
  return api::GetTextB(database, uid, api::kNote, Wk::AUTHOR, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteSourceURL(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const SR_WCHAR* text, int* error) {
  // The source URL setter accepts resources as well as notes.
  return api::SetText(database, tran, uid, kNoteOrResource, Wk::SOURCEURL, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteSourceURL(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                               int* error) {
  return api::GetTextA(database, uid, api::kNote, Wk::SOURCEURL, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteSourceApp(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               const SR_WCHAR* text, int* error) {
  return api::SetText(database, tran, uid, api::kNote, Wk::SOURCEAPP, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteSourceApp(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                               int* error) {
  return api::GetTextA(database, uid, api::kNote, Wk::SOURCEAPP, out, error);
}

// --- Dates (created and updated serve resources too) ---

SR_API SR_BOOL SR_CALL CSRBaseSetNoteCreatedDate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                 double date, int* error) {
  // Created and updated dates accept notes and resources, while the subject date below accepts
  // notes only.
  return api::SetDate(database, tran, uid, kNoteOrResource, Wk::DATE_CREATED, date, error);
}

SR_API double SR_CALL CSRBaseGetNoteCreatedDate(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetDate(database, uid, kNoteOrResource, Wk::DATE_CREATED, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteUpdatedDate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                 double date, int* error) {
  return api::SetDate(database, tran, uid, kNoteOrResource, Wk::DATE_UPDATED, date, error);
}

SR_API double SR_CALL CSRBaseGetNoteUpdatedDate(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetDate(database, uid, kNoteOrResource, Wk::DATE_UPDATED, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteSubjectDate(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                 double date, int* error) {
  return api::SetDate(database, tran, uid, api::kNote, Wk::SUBJECT_DATE, date, error);
}

SR_API double SR_CALL CSRBaseGetNoteSubjectDate(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetDate(database, uid, api::kNote, Wk::SUBJECT_DATE, error);
}

// --- Coordinates ---

SR_API SR_BOOL SR_CALL CSRBaseSetNoteLatitude(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              double value, int* error) {
  // Coordinate calls pass only the field, with no kind mask here.
  return api::SetCoordinate(database, tran, uid, Wk::LATITUDE, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteLongitude(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               double value, int* error) {
  return api::SetCoordinate(database, tran, uid, Wk::LONGITUDE, value, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteAltitude(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              double value, int* error) {
  return api::SetCoordinate(database, tran, uid, Wk::ALTITUDE, value, error);
}

SR_API double SR_CALL CSRBaseGetNoteLatitude(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetCoordinate(database, uid, Wk::LATITUDE, error);
}

SR_API double SR_CALL CSRBaseGetNoteLongitude(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetCoordinate(database, uid, Wk::LONGITUDE, error);
}

SR_API double SR_CALL CSRBaseGetNoteAltitude(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetCoordinate(database, uid, Wk::ALTITUDE, error);
}

// --- Tags and notebook ---

SR_API SR_BOOL SR_CALL CSRBaseGetNoteTags(SR_DATABASE* database, uint32_t uid, uint32_t** uids,
                                          uint32_t* count, int* error) {
  // Tags are the CATEGORY links read on the note's tag side.
  return api::GetLinks(database, uid, api::kNote, Wk::CATEGORY, scrivora::kNoteTagSide, uids, count,
                       error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteTags(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          const uint32_t* tags, uint32_t count, int* error) {
  // Setting, adding and removing tags share ChangeUids, which checks the note kind and then runs
  // the store function passed in on the tag list.
  return api::ChangeUids(database, tran, uid, api::kNote, tags, count, error,
                         scrivora::SetNoteTags);
}

SR_API SR_BOOL SR_CALL CSRBaseAddNoteTags(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          const uint32_t* tags, uint32_t count, int* error) {
  return api::ChangeUids(database, tran, uid, api::kNote, tags, count, error,
                         scrivora::AddNoteTags);
}

SR_API SR_BOOL SR_CALL CSRBaseDelNoteTags(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                          const uint32_t* tags, uint32_t count, int* error) {
  return api::ChangeUids(database, tran, uid, api::kNote, tags, count, error,
                         scrivora::DelNoteTags);
}

SR_API uint32_t SR_CALL CSRBaseGetNoteNotebook(SR_DATABASE* database, uint32_t uid, int* error) {
  // The store's reader is passed directly and receives the transaction and the note.
  return api::ReadItem<uint32_t>(database, uid, api::kNote, error, scrivora::GetNoteNotebook);
}

SR_API SR_BOOL SR_CALL CSRBaseSetNoteNotebook(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              uint32_t notebook, int* error) {
  return api::ChangeItem<SR_BOOL>(database, tran, uid, api::kNote, error,
                                  [&](CTran& unit, CItem& note) -> SR_BOOL {
                                    // The notebook uid is passed to the store unchanged.
                                    return scrivora::SetNoteNotebook(unit, note, notebook);
                                  });
}

// --- Derived values ---

SR_API uint32_t SR_CALL CSRBaseGetNoteSize(SR_DATABASE* database, uint32_t uid, int* error) {
  // The size is computed by the store from the database for this uid.
  return NoteValue<uint32_t>(database, uid, error,
                             [&](scrivora::CSRBase& db) { return scrivora::GetNoteSize(db, uid); });
}

SR_API SR_BOOL SR_CALL CSRBaseNoteSyncRequired(SR_DATABASE* database, uint32_t uid, int* error) {
  return NoteValue<SR_BOOL>(database, uid, error, [&](scrivora::CSRBase& db) -> SR_BOOL {
    // Whether sync is required is decided by the store from the database for this uid, and the
    // result is returned as SR_BOOL.
    return scrivora::NoteSyncRequired(db, uid);
  });
}

SR_API int32_t SR_CALL CSRBaseGetNoteContentType(SR_DATABASE* database, uint32_t uid, int* error) {
  // Wrapping the value in an optional turns an empty result from the read into -1, so -1 means no
  // value while real content types pass through.
  return NoteValue<std::optional<int32_t>>(
             database, uid, error,
             [&](scrivora::CSRBase& db) {
               return std::optional(scrivora::GetNoteContentType(db, uid));
             })
      .value_or(-1);
}

SR_API int32_t SR_CALL CSRBaseGetNoteRecoStatus(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::ReadItem<int32_t>(
      database, uid, api::kNote, error, [](CTran& tran, const CItem& note) {
        // The recognition status comes from the store and is cast to int32.
        return static_cast<int32_t>(scrivora::NoteRecognitionStatus(tran, note));
      });
}
