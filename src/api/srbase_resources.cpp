// The database family of resources: creation, data, the resources of a note
// and their attributes.
#include <optional>
#include <string>
#include <vector>

#include "api/srbase_families.h"
#include "runtime/text.h"
#include "store/stages/resource_data.h"

namespace api = scrivora::api;
using scrivora::CItem;
using scrivora::CTran;
using scrivora::Wk;

namespace {

using Bytes = std::optional<std::vector<uint8_t>>;

bool ReadRecognition(CTran& tran, const CItem& resource, std::u16string& text) {
  std::string utf8;
  if (!scrivora::GetRecognition(tran, resource, 0, utf8)) return false;
  text = scrivora::Utf8ToUtf16(utf8);
  return true;
}

bool WriteRecognition(CTran& tran, CItem& resource, std::u16string_view text) {
  return scrivora::SetRecognition(tran, resource, 0, text);
}

// The data of a resource, or of the first alternative resource of a note.
Bytes ReadData(CTran& tran, const CItem& item, bool alternative) {
  // The resource uid starts as the item's own uid and is replaced only when the caller asked for
  // the alternative, so a plain resource read never touches the link list.
  uint32_t resource = item.uid();
  if (alternative) {
    // Alternatives are the targets of the note's ALT_RESOURCE links on the list side, taken in the
    // order LinkTargets returns them; only the first one is read.
    const std::vector<uint32_t> alternatives =
        scrivora::LinkTargets(item, scrivora::AidOf(tran, Wk::ALT_RESOURCE), scrivora::kListSide);
    // A note with no alternative resources records ITEM_NOT_FOUND through Fail and yields nullopt;
    // the comma operator discards Fail's own return value.
    if (alternatives.empty())
      return scrivora::Fail(scrivora::ErrorCode::ITEM_NOT_FOUND), std::nullopt;
    resource = alternatives.front();
  }
  std::vector<uint8_t> bytes;
  // Data is read by uid straight from the transaction's database; a failed read yields nullopt,
  // which GetData treats as failure without writing any bytes out.
  if (!scrivora::GetResourceData(tran.database(), resource, bytes)) return std::nullopt;
  return bytes;
}

// The kind check that ReadItem applies follows the mode. In alternative mode the uid must be a
// note, because the bytes come from the note's alternative resource. Otherwise the uid must be a
// resource.
SR_BOOL GetData(SR_DATABASE* database, uint32_t uid, bool alternative, void** data,
                uint32_t* length, int* flag) {
  // The outputs are first set to empty so that every failing path below leaves them in a defined
  // state. If even this empty write is refused, the call returns 0 before the database is read.
  if (!api::BytesOut({}, data, length)) return 0;
  const Bytes bytes = api::ReadItem<Bytes>(
      database, uid, alternative ? api::kNote : api::kResource, flag,
      [&](CTran& tran, const CItem& item) { return ReadData(tran, item, alternative); });
  // Real bytes replace the empty output only when the read produced a value.
  return bytes && api::BytesOut(*bytes, data, length);
}

SR_BOOL GetDataByName(SR_DATABASE* database, uint32_t note, const SR_WCHAR* name, void** data,
                      uint32_t* length, int* flag) {
  // As in GetData, the outputs are emptied before any lookup so that a failed search leaves them
  // empty.
  if (!api::BytesOut({}, data, length)) return 0;
  const Bytes bytes = api::ReadItem<Bytes>(
      database, note, api::kNote, flag, [&](CTran& tran, const CItem&) -> Bytes {
        std::vector<uint8_t> found;
        // A resource that cannot be found under this name gives nullopt, and the outputs keep the
        // empty value written above.
        if (!scrivora::GetNoteResourceByName(tran.database(), note, api::TextIn(name), found)) {
          return std::nullopt;
        }
        return found;
      });
  return bytes && api::BytesOut(*bytes, data, length);
}

uint32_t AddToNote(SR_DATABASE* database, SR_TRAN* tran, uint32_t note, const SR_WCHAR* name,
                   const void* data, uint32_t length, int* flag) {
  // Null data is rejected only when a length is given. Null data with zero length is accepted and
  // stores an empty resource.
  if (!data && length) return scrivora::Fail(scrivora::ErrorCode::INVALID_PARAM);
  // The span length is forced to 0 when data is null, so the span never claims bytes behind a null
  // pointer.
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), data ? length : 0);
  return api::Change<uint32_t>(database, tran, flag, [&](CTran& unit) -> uint32_t {
    // The note check runs inside the change unit. A uid that is not a note makes the function
    // return 0, which is the value used here for "no resource".
    if (!api::ItemOf(unit, note, api::kNote)) return 0;
    return scrivora::AddResourceToNote(unit, note, api::TextIn(name), bytes);
  });
}

}  // namespace

// --- Creation and removal ---

SR_API uint32_t SR_CALL CSRBaseCreateResource(SR_DATABASE* database, SR_TRAN* tran,
                                              const SR_WCHAR* name, int* error) {
  // A default-constructed Guid is passed. The new resource gets only its name, and Create returns
  // its uid.
  return api::Create(database, tran, error, [&](CTran& unit) {
    return scrivora::CreateResource(unit, scrivora::Guid{}, api::TextIn(name));
  });
}

SR_API uint32_t SR_CALL CSRBaseAddNoteResource(SR_DATABASE* database, SR_TRAN* tran, uint32_t note,
                                               const SR_WCHAR* name, const void* data,
                                               uint32_t length, int* error) {
  return AddToNote(database, tran, note, name, data, length, error);
}

SR_API SR_BOOL SR_CALL CSRBaseDeleteResource(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                             int* error) {
  return api::DeleteItem(database, tran, uid, api::kResource, error);
}

SR_API int32_t SR_CALL CSRBaseDeleteResources(SR_DATABASE* database, SR_TRAN* tran,
                                              const uint32_t* uids, uint32_t count, int* error) {
  return api::DeleteItems(database, tran, uids, count, api::kResource, error);
}

// --- Data and the resources of a note ---

SR_API SR_BOOL SR_CALL CSRBaseGetNoteResource(SR_DATABASE* database, uint32_t uid,
                                              SR_BOOL alternative, void** data, uint32_t* length,
                                              int* error) {
  // Any nonzero SR_BOOL selects the alternative resource, not only 1.
  return GetData(database, uid, alternative != 0, data, length, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteResourceByHash(SR_DATABASE* database, uint32_t note,
                                                    const SR_WCHAR* hash, void** data,
                                                    uint32_t* length, int* error) {
  // The hash text is passed as the name that GetNoteResourceByName searches for.
  return GetDataByName(database, note, hash, data, length, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetNoteResourceItems(SR_DATABASE* database, uint32_t note,
                                                   uint32_t** uids, uint32_t* count, int* error) {
  // A note's resources are the targets of its RESOURCE links on the list side.
  // CSRBaseGetNoteResourcesCount counts the same links.
  return api::GetLinks(database, note, api::kNote, Wk::RESOURCE, scrivora::kListSide, uids, count,
                       error);
}

SR_API int32_t SR_CALL CSRBaseGetNoteResourcesCount(SR_DATABASE* database, uint32_t note,
                                                    int* error) {
  return api::CountLinks(database, note, api::kNote, Wk::RESOURCE, scrivora::kListSide, error);
}

SR_API SR_BOOL SR_CALL CSRBaseHasAlternativeResources(SR_DATABASE* database, uint32_t note,
                                                      int* error) {
  // Reads under the note kind check. Any other kind of item goes through ReadItem's failure path
  // and does not reach HasAlternativeResources.
  return api::ReadItem<SR_BOOL>(database, note, api::kNote, error,
                                [](CTran& tran, const CItem& item) -> SR_BOOL {
                                  return scrivora::HasAlternativeResources(tran, item);
                                });
}

// --- Text attributes ---

SR_API SR_BOOL SR_CALL CSRBaseSetResourceMime(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                              const SR_WCHAR* text, int* error) {
  // The MIME type and the data type share the RESOURCE_DATA_TYPE attribute, so setting one changes
  // what both getters return.
  return api::SetText(database, tran, uid, api::kResource, Wk::RESOURCE_DATA_TYPE, text, error);
}

SR_API SR_BSTR SR_CALL CSRBaseGetResourceMime(SR_DATABASE* database, uint32_t uid, int* error) {
  // Returns the text as an SR_BSTR, whereas CSRBaseGetResourceDataType reads the same attribute
  // into an out parameter.
  return api::GetTextB(database, uid, api::kResource, Wk::RESOURCE_DATA_TYPE, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResourceDataType(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                                  int* error) {
  return api::GetTextA(database, uid, api::kResource, Wk::RESOURCE_DATA_TYPE, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceSourceURL(SR_DATABASE* database, SR_TRAN* tran,
                                                   uint32_t uid, const SR_WCHAR* text, int* error) {
  // The setter routes through the note source-URL export with the resource uid. The getter below
  // reads SOURCEURL directly under the resource kind check.
  return CSRBaseSetNoteSourceURL(database, tran, uid, text, error);
}

SR_API SR_BSTR SR_CALL CSRBaseGetResourceSourceURL(SR_DATABASE* database, uint32_t uid,
                                                   int* error) {
  return api::GetTextB(database, uid, api::kResource, Wk::SOURCEURL, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceCameraMake(SR_DATABASE* database, SR_TRAN* tran,
                                                    uint32_t uid, const SR_WCHAR* text,
                                                    int* error) {
  return api::SetText(database, tran, uid, api::kResource, Wk::CAMERA_MAKE, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResourceCameraMake(SR_DATABASE* database, uint32_t uid,
                                                    SR_BSTR* out, int* error) {
  return api::GetTextA(database, uid, api::kResource, Wk::CAMERA_MAKE, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceCameraModel(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, const SR_WCHAR* text,
                                                     int* error) {
  return api::SetText(database, tran, uid, api::kResource, Wk::CAMERA_MODEL, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResourceCameraModel(SR_DATABASE* database, uint32_t uid,
                                                     SR_BSTR* out, int* error) {
  // Reads through GetTextC, unlike the camera make getter, which uses GetTextA for the same kind
  // of attribute.
  return api::GetTextC(database, uid, api::kResource, Wk::CAMERA_MODEL, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceRecoType(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, const SR_WCHAR* text, int* error) {
  return api::SetText(database, tran, uid, api::kResource, Wk::RECO_TYPE, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResourceRecoType(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                                  int* error) {
  return api::GetTextC(database, uid, api::kResource, Wk::RECO_TYPE, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceFileName(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, const SR_WCHAR* text, int* error) {
  return api::SetText(database, tran, uid, api::kResource, Wk::FILE_NAME, text, error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResourceFileName(SR_DATABASE* database, uint32_t uid, SR_BSTR* out,
                                                  int* error) {
  return api::GetTextC(database, uid, api::kResource, Wk::FILE_NAME, out, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceRecognition(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, const SR_WCHAR* text,
                                                     int* error) {
  // Recognition is passed as writer and reader functions instead of a Wk attribute key, so SetText
  // and GetTextB call WriteRecognition and ReadRecognition on the resource.
  return api::SetText(database, tran, uid, api::kResource, WriteRecognition, text, error);
}

SR_API SR_BSTR SR_CALL CSRBaseGetResourceRecognition(SR_DATABASE* database, uint32_t uid,
                                                     int* error) {
  return api::GetTextB(database, uid, api::kResource, ReadRecognition, error);
}

// --- Numbers ---

SR_API SR_BOOL SR_CALL CSRBaseSetResourceWidth(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                               uint32_t value, int* error) {
  // Width, height and duration are each stored as a uint32_t attribute of the resource under their
  // own Wk key.
  return api::SetUInt(database, tran, uid, api::kResource, Wk::RESOURCE_WIDTH, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetResourceWidth(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetUInt(database, uid, api::kResource, Wk::RESOURCE_WIDTH, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceHeight(SR_DATABASE* database, SR_TRAN* tran, uint32_t uid,
                                                uint32_t value, int* error) {
  return api::SetUInt(database, tran, uid, api::kResource, Wk::RESOURCE_HEIGHT, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetResourceHeight(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetUInt(database, uid, api::kResource, Wk::RESOURCE_HEIGHT, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceDuration(SR_DATABASE* database, SR_TRAN* tran,
                                                  uint32_t uid, uint32_t value, int* error) {
  return api::SetUInt(database, tran, uid, api::kResource, Wk::RESOURCE_DURATION, value, error);
}

SR_API uint32_t SR_CALL CSRBaseGetResourceDuration(SR_DATABASE* database, uint32_t uid,
                                                   int* error) {
  return api::GetUInt(database, uid, api::kResource, Wk::RESOURCE_DURATION, error);
}

// --- Dates and the attachment flag ---

SR_API SR_BOOL SR_CALL CSRBaseSetResourceTimestamp(SR_DATABASE* database, SR_TRAN* tran,
                                                   uint32_t uid, double date, int* error) {
  // Dates cross the boundary as doubles through SetDate and GetDate; this export does not convert
  // them.
  return api::SetDate(database, tran, uid, api::kResource, Wk::TIMESTAMP, date, error);
}

SR_API double SR_CALL CSRBaseGetResourceTimestamp(SR_DATABASE* database, uint32_t uid, int* error) {
  return api::GetDate(database, uid, api::kResource, Wk::TIMESTAMP, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceCreatedDate(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, double date, int* error) {
  // Created and updated dates of a resource delegate to the note date exports with the resource
  // uid, so those exports define which item kinds they accept.
  return CSRBaseSetNoteCreatedDate(database, tran, uid, date, error);
}

SR_API double SR_CALL CSRBaseGetResourceCreatedDate(SR_DATABASE* database, uint32_t uid,
                                                    int* error) {
  return CSRBaseGetNoteCreatedDate(database, uid, error);
}

SR_API SR_BOOL SR_CALL CSRBaseSetResourceUpdatedDate(SR_DATABASE* database, SR_TRAN* tran,
                                                     uint32_t uid, double date, int* error) {
  return CSRBaseSetNoteUpdatedDate(database, tran, uid, date, error);
}

SR_API double SR_CALL CSRBaseGetResourceUpdatedDate(SR_DATABASE* database, uint32_t uid,
                                                    int* error) {
  return CSRBaseGetNoteUpdatedDate(database, uid, error);
}

// This setter takes no transaction parameter and passes nullptr to SetUInt.
SR_API SR_BOOL SR_CALL CSRBaseSetResourceAttachment(SR_DATABASE* database, uint32_t uid,
                                                    SR_BOOL value, int* error) {
  // Stored as 0 or 1 whatever byte the caller passes.
  return api::SetUInt(database, nullptr, uid, api::kResource, Wk::ATTACHMENT, value != 0 ? 1 : 0,
                      error);
}

SR_API SR_BOOL SR_CALL CSRBaseGetResourceAttachment(SR_DATABASE* database, uint32_t uid,
                                                    int* error) {
  // Any nonzero stored value reads back as true.
  return api::GetUInt(database, uid, api::kResource, Wk::ATTACHMENT, error) != 0;
}
