// Sending notes and their resources: the service note built from the
// attributes that changed, resource bodies only when new or changed, the
// guids and notebook the service gave stored back, and resources changed
// apart from their note.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "runtime/block_timer.h"
#include "runtime/digest.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/stages/resource_data.h"
#include "store/tags.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/data_type.h"
#include "sync/srapi_text.h"
#include "sync/sync_apply.h"
#include "sync/sync_engine.h"
#include "sync/sync_send.h"

namespace scrivora {
namespace {

constexpr uint32_t kUnsyncableFlags = 0x7;
constexpr std::string_view kUntitledNoteUtf8 = "Untitled note";
constexpr std::string_view kDefaultMime = "application/octet-stream";

// A day number of 0 means "no date" and stays 0 instead of being converted, so callers can test
// the result for 0 and fall back to another source, as step 5 of SendNote does for the created and
// updated times.
int64_t Ms(double dayNumber) {
  return dayNumber == 0 ? 0 : ServiceTimeFromDayNumber(dayNumber);
}

// Returns 0.0 when the item has no date value for the aid, and the callers read 0 as absent. For
// example, a missing SUBJECT_DATE leaves subjectDate unset.
double StoredDate(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kDateAfl);
  return attr ? attr->GetDate() : 0.0;
}

// Returns an empty string when the item has no text value for the aid, and callers then leave the
// matching field unset.
std::string StoredText(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kTextAfl);
  return attr ? std::string(attr->GetTextUtf8()) : std::string();
}

// Copies the bytes unchanged, with no UTF-8 handling, because the service types carry binary
// bodies and digests in strings.
std::string AsString(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The refusals that concern one note only: it is reported and the others go
// on. An account over its upload limit refuses the note too big for what is
// left, not the smaller ones after it.
bool RefusesNoteOnly(int32_t code) {
  // SendChangedNotes rethrows every other code, and that ends the whole sending step.
  return code == srapi::SRAPIErrorCode::BAD_DATA_FORMAT ||
         code == srapi::SRAPIErrorCode::DATA_CONFLICT ||
         code == srapi::SRAPIErrorCode::SRML_VALIDATION ||
         code == srapi::SRAPIErrorCode::QUOTA_REACHED;
}

// The service guids of the tags; tags not sent yet and missing ones are
// left out with a line.
std::vector<std::string> TagGuids(CSync& engine, CTran& tran, const std::vector<uint32_t>& tags) {
  // Keeps the order of the tags list. A tag with a zero guid was never created at the service, so
  // the note cannot refer to it yet.
  std::vector<std::string> guids;
  for (uint32_t uid : tags) {
    CItem* tag = tran.GetItem(uid);
    if (!tag) {
      engine.LogMore("Missing note tag uid=%u", uid);
    } else if (tag->guid().IsZero()) {
      engine.LogMore("Skipping unsynced tag \"%s\"", SentName(*tag).c_str());
    } else {
      guids.push_back(ServiceGuidText(tag->guid()));
    }
  }
  return guids;
}

// Every stored value of the item the service keeps as resource attributes.
srapi::ResourceAttributes ResourceAttributesOf(CTran& tran, const CItem& r) {
  CSRBase& db = tran.database();
  srapi::ResourceAttributes a;
  // Sets a field only for a non-empty stored text, so an empty value leaves the field unset rather
  // than sending "".
  const auto text = [&](Wk wk, auto set) {
    const std::string value = StoredText(r, db.aid(wk));
    if (!value.empty()) set(value);
  };
  text(Wk::SOURCEURL, [&](const std::string& v) { a.__set_sourceURL(v); });
  if (const double timestamp = StoredDate(r, db.aid(Wk::TIMESTAMP))) {
    a.__set_timestamp(Ms(timestamp));
  }
  const double latitude = GetCoordinate(r, db.aid(Wk::LATITUDE));
  const double longitude = GetCoordinate(r, db.aid(Wk::LONGITUDE));
  // Latitude and longitude are sent together when either is nonzero. For example, (0, 12.5) sends
  // both values, and a point at latitude 0 keeps its longitude.
  if (latitude != 0 || longitude != 0) {
    a.__set_latitude(latitude);
    a.__set_longitude(longitude);
  }
  if (const double altitude = GetCoordinate(r, db.aid(Wk::ALTITUDE))) a.__set_altitude(altitude);
  text(Wk::CAMERA_MAKE, [&](const std::string& v) { a.__set_cameraMake(v); });
  text(Wk::CAMERA_MODEL, [&](const std::string& v) { a.__set_cameraModel(v); });
  text(Wk::RECO_TYPE, [&](const std::string& v) { a.__set_recoType(v); });
  text(Wk::FILE_NAME, [&](const std::string& v) { a.__set_fileName(v); });
  // The attachment flag is sent whenever a value is stored, false included. The other fields are
  // dropped when they are zero or empty.
  if (const CAttr* attachment = r.Find(db.aid(Wk::ATTACHMENT), kUIntAfl)) {
    a.__set_attachment(attachment->GetUInt() != 0);
  }
  return a;
}

// A resource of a note as the service takes it: the body only when new or
// changed, else its size and digest. Nothing when its data cannot be read.
std::optional<srapi::Resource> BuildResource(CSync& engine, CTran& tran, uint32_t noteUid,
                                             CItem& item, bool noteIsNew) {
  CSRBase& db = tran.database();
  const uint32_t uid = item.uid();
  // When the note itself is new, every one of its resources is treated as new and goes with its
  // body, even a resource that already has a guid.
  const bool isNew = noteIsNew || item.guid().IsZero();
  srapi::Resource r;
  srapi::Data data;
  // The body goes only with a new resource or one whose data or digest has an unsent change.
  // Otherwise the service gets just the size and the digest.
  const bool dataChanged = isNew || HasUnsentChange(db, uid, db.aid(Wk::RESOURCE_DATA)) ||
                           HasUnsentChange(db, uid, db.aid(Wk::RESOURCE_DATA_MD5));
  if (!dataChanged) {
    // Without a body the stored size is sent in its place. A size of 0 gives nothing to describe
    // the data, so the resource is left out of the note.
    const uint64_t size = ResourceDataSize(tran, item);
    if (size == 0) {
      engine.LogMore("* Skipping resource with no data size, uidNote=%u uidResource=%u", noteUid,
                     uid);
      return std::nullopt;
    }
    data.__set_size(static_cast<int32_t>(size));
  } else {
    std::vector<uint8_t> bytes;
    if (!GetResourceData(db, uid, bytes)) {
      engine.LogMore("* Skipping resource with no data, uidNote=%u uidResource=%u", noteUid, uid);
      return std::nullopt;
    }
    std::string mime = StoredText(item, db.aid(Wk::RESOURCE_DATA_TYPE));
    // The MIME type is chosen in this order: the stored type, then the type recognised from the
    // bytes, then kDefaultMime.
    if (mime.empty()) mime = RecogniseDataType(bytes);
    r.__set_mime(mime.empty() ? std::string(kDefaultMime) : mime);
    data.__set_size(static_cast<int32_t>(bytes.size()));
    data.__set_body(AsString(bytes));
  }
  const CAttr* md5 = item.Find(db.aid(Wk::RESOURCE_DATA_MD5), kBlobAfl);
  // The stored digest is sent only when it is exactly 16 bytes. A missing value or one of another
  // length sends 16 zero bytes instead.
  data.__set_bodyHash(md5 && md5->size() == 16 ? AsString(md5->bytes()) : std::string(16, '\0'));
  r.__set_data(data);

  const uint32_t recoAid = db.aid(Wk::RECODATA);
  // Recognition text is sent only for a new resource or one whose text has changed. Trailing NUL
  // bytes are stripped so the size counts only the text, and a value that is empty after stripping
  // sends no recognition.
  if (isNew || HasUnsentChange(db, uid, recoAid, kTextAfl)) {
    if (const CAttr* reco = item.Find(recoAid, kTextAfl)) {
      std::string body = AsString(reco->bytes());
      while (!body.empty() && body.back() == '\0') body.pop_back();
      if (!body.empty()) {
        srapi::Data recognition;
        recognition.__set_size(static_cast<int32_t>(body.size()));
        recognition.__set_body(std::move(body));
        r.__set_recognition(recognition);
      }
    }
  }
  // Each stored unsigned value is narrowed to int16_t. An absent value or 0 leaves width, height
  // or duration unset.
  const auto dimension = [&](Wk wk) -> int16_t {
    const CAttr* attr = item.Find(db.aid(wk), kUIntAfl);
    return attr ? static_cast<int16_t>(attr->GetUInt()) : 0;
  };
  if (const int16_t width = dimension(Wk::RESOURCE_WIDTH)) r.__set_width(width);
  if (const int16_t height = dimension(Wk::RESOURCE_HEIGHT)) r.__set_height(height);
  if (const int16_t duration = dimension(Wk::RESOURCE_DURATION)) r.__set_duration(duration);
  // The resource attributes are always rebuilt from every stored value and sent whole.
  r.__set_attributes(ResourceAttributesOf(tran, item));
  return r;
}

}  // namespace

void CSync::SendChangedNotes() {
  if (send_.notes.empty()) return;
  CBlockTimer timer(true, u"CSync::SendChangedNotes: executed in ");
  // Each note is sent on its own. A refusal that concerns only that note is recorded and the loop
  // goes on, and any other exception leaves this function.
  for (uint32_t uid : send_.notes) {
    try {
      SendNote(uid);
    } catch (const srapi::SRAPIUserException& e) {
      if (!RefusesNoteOnly(e.errorCode)) throw;
      // The user learns once a run that the account is at its upload limit.
      if (e.errorCode == srapi::SRAPIErrorCode::QUOTA_REACHED && !quotaReported_) {
        quotaReported_ = true;
        // std::current_exception() passes on the exception being handled here, so the report
        // carries the original refusal.
        ReportFailure(std::current_exception());
      }
      Log(kSyncSendingChanges, "SRAPIUserException: errorCode=%s parameter=\"%s\"",
          srapi::ErrorCodeName(e.errorCode).c_str(), e.parameter.c_str());
      // The note is recorded as unsynced with the service's code and parameter, so the user can
      // see why it was left out.
      AddUnsynced(uid, e.errorCode, e.parameter);
    }
    // Progress moves on by one for each note, whether it was sent, skipped or refused.
    ProgressStep(1);
  }
}

void CSync::SendNote(uint32_t uid) {
  // Reads and writes for the note go through this transaction, which is committed only in step 11
  // after the service has answered.
  CTran& tran = OpenTran();
  CSRBase& db = database_;
  srapi::Note note;
  std::string title;
  Guid noteGuid;
  bool isNew = false;
  {
    ReadLockGuard guard(db.lock());
    CItem* item = tran.GetItem(uid);
    // A uid whose item is gone is dropped silently: it is neither settled nor recorded as
    // unsynced.
    if (!item) return;
    noteGuid = item->guid();
    // A zero guid means the service never received the note. The note is then created rather than
    // updated, and all of its attributes count as changed.
    isNew = noteGuid.IsZero();
    title = SentName(*item);

    // 1. Held back by the user or an earlier refusal.
    const CAttr* localFlags = item->Find(db.aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl);
    // Only the bits in kUnsyncableFlags count. Stored flags with none of them set give 0, and the
    // note goes on to be sent.
    if (const uint32_t flags = localFlags ? localFlags->GetUInt() & kUnsyncableFlags : 0) {
      const std::string error = StoredText(*item, db.aid(Wk::SYNC_ERRORTEXT));
      if (error.empty()) {
        LogMore("Skipping note \"%s\" flagged as unsyncable (0x%x)", title.c_str(), flags);
      } else {
        LogMore("Skipping note \"%s\" flagged as unsyncable (0x%x) %s", title.c_str(), flags,
                error.c_str());
      }
      // The note is recorded with SRML_VALIDATION and the parameter "local flags", whether or not
      // an error text is stored.
      AddUnsynced(uid, srapi::SRAPIErrorCode::SRML_VALIDATION, "local flags");
      return;
    }

    // 2. What changed.
    const std::vector<AttrKey> keys = ReadAttrKeys(db, uid, isNew || fullDownload_);
    const bool active = IsMember(tran, *item, Wk::ACTIVE_NOTES);
    bool attributesChanged = false, any = false, tagsRead = false, updatedRead = false;
    const uint32_t contentAid = db.aid(Wk::CONTENT);
    // `any` records that something the service keeps has changed. tagsRead, updatedRead and
    // attributesChanged decide which parts steps 3 and 4 add.
    for (const AttrKey& key : keys) {
      const CAttr* attr = item->Find(key.aid, key.afl);
      // A text key with aid 0 sets the title. If a value is stored, the title is the trimmed name;
      // otherwise it is the title read above.
      if (key.aid == 0 && key.afl == kTextAfl) {
        any = true;
        if (attr) title = SentName(*item);
        note.__set_title(title);
      } else if (key.aid == contentAid && AflType(key.afl) == kTextAfl) {
        any = true;
        // Content is sent with the MD5 digest and byte length of its UTF-8 text. An absent value
        // sends empty content with length 0.
        const std::string content(attr ? attr->GetTextUtf8() : std::string_view());
        const Md5Digest digest = Md5(content);
        note.__set_contentHash(AsString(digest));
        note.__set_contentLength(static_cast<int32_t>(content.size()));
        note.__set_content(content);
      } else if (key.afl == kDateAfl &&
                 (key.aid == db.aid(Wk::DATE_CREATED) || key.aid == db.aid(Wk::DATE_UPDATED) ||
                  key.aid == db.aid(Wk::DATE_DELETED))) {
        any = true;
        // An absent date sends 0 here. Step 5 then refills created and updated from the stored
        // dates or their fallbacks, while deleted stays 0.
        const int64_t ms = attr ? Ms(attr->GetDate()) : 0;
        if (key.aid == db.aid(Wk::DATE_CREATED)) note.__set_created(ms);
        // The comma expression also marks updatedRead, so a changed updated date makes step 3 send
        // the tag list.
        if (key.aid == db.aid(Wk::DATE_UPDATED)) note.__set_updated(ms), updatedRead = true;
        if (key.aid == db.aid(Wk::DATE_DELETED)) note.__set_deleted(ms);
      } else if (key.aid == db.aid(Wk::NOTEBOOK) && AflType(key.afl) == kLinkAfl) {
        any = true;
      } else if ((key.aid == db.aid(Wk::CATEGORY) || key.aid == db.aid(Wk::CATEGORYOLD)) &&
                 (key.afl & kLinkSideMask) == (kNoteTagSide & kLinkSideMask)) {
        any = tagsRead = true;
      } else if (key.aid == db.aid(Wk::RESOURCE) &&
                 (key.afl & kLinkSideMask) == (kListSide & kLinkSideMask)) {
        // A resource added or taken away reaches the service only with the
        // note's resource list.
        any = true;
      } else {
        // Any of these aids marks attributesChanged, and step 4 then rebuilds and sends the whole
        // NoteAttributes.
        for (Wk wk : {Wk::SUBJECT_DATE, Wk::LATITUDE, Wk::LONGITUDE, Wk::ALTITUDE, Wk::AUTHOR,
                      Wk::SOURCE, Wk::SOURCEURL, Wk::SOURCEAPP}) {
          if (key.aid == db.aid(wk)) any = attributesChanged = true;
        }
      }
    }
    // Nothing the service keeps has changed, so the note is settled without a service call.
    if (!any) {
      settled_.insert(uid);
      return;
    }

    // 3. The tags: of the list the note is in (a trashed note keeps them
    // apart), also when only its dates say a tag was taken away.
    if (tagsRead || updatedRead) {
      // Tags come from CATEGORY for an active note and from CATEGORYOLD for a trashed one.
      const uint32_t tagAid = db.aid(active ? Wk::CATEGORY : Wk::CATEGORYOLD);
      note.__set_tagGuids(TagGuids(*this, tran, LinkTargets(*item, tagAid, kNoteTagSide)));
    }

    // 4. The note attributes, whole.
    if (attributesChanged || isNew) {
      // NoteAttributes is built from all stored values, not only the changed ones, because it is
      // sent as a whole.
      srapi::NoteAttributes a;
      if (const double subject = StoredDate(*item, db.aid(Wk::SUBJECT_DATE))) {
        a.__set_subjectDate(Ms(subject));
      }
      const double latitude = GetCoordinate(*item, db.aid(Wk::LATITUDE));
      const double longitude = GetCoordinate(*item, db.aid(Wk::LONGITUDE));
      if (latitude != 0 || longitude != 0) {
        a.__set_latitude(latitude);
        a.__set_longitude(longitude);
      }
      if (const double altitude = GetCoordinate(*item, db.aid(Wk::ALTITUDE))) {
        a.__set_altitude(altitude);
      }
      const auto text = [&](Wk wk, auto set) {
        const std::string value = StoredText(*item, db.aid(wk));
        if (!value.empty()) set(value);
      };
      text(Wk::AUTHOR, [&](const std::string& v) { a.__set_author(v); });
      text(Wk::SOURCE, [&](const std::string& v) { a.__set_source(v); });
      text(Wk::SOURCEURL, [&](const std::string& v) { a.__set_sourceURL(v); });
      text(Wk::SOURCEAPP, [&](const std::string& v) { a.__set_sourceApplication(v); });
      note.__set_attributes(a);
    }

    // 5. What every note sends.
    if (title.empty()) title = kUntitledNoteUtf8;
    // The title is always set last, replacing any title set in the loop.
    note.__set_title(title);
    // Created comes from the loop, else from the stored date, else from the current time, and
    // updated falls back to created. For example, a note with no stored dates gets created =
    // updated = Ms(Now()).
    if (note.created == 0) note.__set_created(Ms(StoredDate(*item, db.aid(Wk::DATE_CREATED))));
    if (note.created == 0) note.__set_created(Ms(Now()));
    if (note.updated == 0) note.__set_updated(Ms(StoredDate(*item, db.aid(Wk::DATE_UPDATED))));
    if (note.updated == 0) note.__set_updated(note.created);
    note.__set_active(active);
    // Clearing the isset flag drops any deleted time set in the loop, so an active note is sent
    // without one.
    if (active) note.__isset.deleted = false;

    // 6. Made and deleted here before it was ever sent.
    if (isNew && !active) {
      // A note that was made and trashed before it was ever sent needs no call, so it is settled.
      settled_.insert(uid);
      return;
    }

    // 7. The notebook must be at the service first.
    if (const uint32_t notebookUid = GetNoteNotebook(tran, *item)) {
      CItem* notebook = tran.GetItem(notebookUid);
      // A notebook with a zero guid is not at the service yet. The note is skipped for this run,
      // neither settled nor recorded as unsynced.
      if (notebook && notebook->guid().IsZero()) {
        LogMore("Skipping note \"%s\" in an unsynced notebook \"%s\"", title.c_str(),
                SentName(*notebook).c_str());
        return;
      }
      // If the notebook uid has no item, no notebook guid is sent.
      if (notebook) note.__set_notebookGuid(ServiceGuidText(notebook->guid()));
    }

    // 8. The resources.
    std::vector<srapi::Resource> resources;
    for (uint32_t resourceUid : GetNoteResources(tran, *item)) {
      if (CItem* resource = tran.GetItem(resourceUid)) {
        // Resources that cannot be built are left out of the list the note sends.
        if (auto built = BuildResource(*this, tran, uid, *resource, isNew)) {
          resources.push_back(std::move(*built));
        }
      }
      // Every resource counts as one progress step, including those left out.
      ProgressStep(1);
    }
    note.__set_resources(std::move(resources));
  }

  // 9. Send.
  srapi::Note out;
  if (isNew) {
    LogMore("Creating server note \"%s\"", title.c_str());
    // The lambda fills `out` with the service's copy of the note, which step 10 reads for guids
    // and update counts.
    CallService("createNote", [&](srapi::NoteStoreClient& c, const std::string& t) {
      c.createNote(out, t, note);
    });
  } else {
    const std::string guidText = ServiceGuidText(noteGuid);
    // An update names the note by its existing guid. A create sends no guid and takes the one the
    // service returns.
    note.__set_guid(guidText);
    LogMore("Updating server note \"%s\"", title.c_str());
    LogMore("* guid={%s}", guidText.c_str());
    CallService("updateNote", [&](srapi::NoteStoreClient& c, const std::string& t) {
      c.updateNote(out, t, note);
    });
  }
  // Releases the bodies before step 10.
  note = srapi::Note();  // the bodies are not needed any more

  // 10. The guids the service gave, stored back.
  std::vector<srapi::Resource> toApply;
  {
    // The note is looked up again because the lock was released during the call. If the item is
    // gone, nothing is stored and no resources match.
    ReadLockGuard guard(db.lock());
    CItem* item = tran.GetItem(uid);
    if (isNew) {
      const Guid guid = GuidFromService(out.guid);
      // The guid is stored only when the item exists and the returned guid is nonzero, and the log
      // marks a failure.
      const bool stored = item && !guid.IsZero() && tran.SetGuid(*item, guid);
      LogMore(stored ? "* guid={%s}" : "* guid={%s} FAILED", out.guid.c_str());
      // A note sent without notebook went to the service's default one.
      if (item && out.__isset.notebookGuid) {
        CItem* notebook = tran.GetItemByGuid(GuidFromService(out.notebookGuid));
        // The note's notebook changes only when the returned guid names a member of NOTEBOOKS that
        // differs from the note's current notebook.
        if (notebook && IsMember(tran, *notebook, Wk::NOTEBOOKS) &&
            notebook->uid() != GetNoteNotebook(tran, *item)) {
          SetNoteNotebook(tran, *item, notebook->uid());
        }
      }
    }
    const std::vector<uint32_t> local =
        item ? GetNoteResources(tran, *item) : std::vector<uint32_t>{};
    // Returned resources are matched to local ones by name: a local resource matches when its name
    // equals the text form of the returned body digest. The first match wins.
    for (srapi::Resource& r : out.resources) {
      Md5Digest hash{};
      if (r.data.bodyHash.size() == 16) std::copy_n(r.data.bodyHash.begin(), 16, hash.begin());
      const std::u16string name = DigestToText16(hash);
      for (uint32_t resourceUid : local) {
        CItem* resource = tran.GetItem(resourceUid);
        std::u16string resourceName;
        if (!resource || !GetName(*resource, resourceName) || resourceName != name) continue;
        const Guid guid = GuidFromService(r.guid);
        // The guid is written only when it differs from the one stored.
        if (resource->guid() != guid) {
          LogMore("* rsrc={%s}, note={%s}", r.guid.c_str(), out.guid.c_str());
          tran.SetGuid(*resource, guid);
        }
        // Marking the resource as sent makes SendChangedResources skip it in this run.
        sent_.insert(resourceUid);
        // Only a resource known here takes what the service made of it.
        if (r.__isset.recognition || r.__isset.alternateData) toApply.push_back(r);
        break;
      }
    }
  }
  // Applied after the read lock is released.
  for (srapi::Resource& r : toApply) ApplyResource(*this, r, 0x2);

  // 11. Committed before the count is checked, so a restart keeps the guids.
  if (tran_) CommitTran(0x1 | 0x2);
  std::vector<int32_t> counts = {out.updateSequenceNum};
  for (const srapi::Resource& r : out.resources) counts.push_back(r.updateSequenceNum);
  // The counts of the note and its resources are checked in ascending order.
  std::sort(counts.begin(), counts.end());
  for (int32_t count : counts) CheckUpdateCount(count, 1);
  // The note is marked sent only after every count has been checked.
  sent_.insert(uid);
}

void CSync::SendChangedResources() {
  if (send_.resources.empty()) return;
  CBlockTimer timer(true, u"CSync::SendChangedResources: executed in ");
  CSRBase& db = database_;
  for (uint32_t uid : send_.resources) {
    // The resource already went with its note in this run.
    if (sent_.count(uid)) {
      ProgressStep(1);
      continue;
    }
    CTran& tran = OpenTran();
    std::optional<srapi::Resource> built;
    std::string name, noteGuid;
    {
      ReadLockGuard guard(db.lock());
      CItem* item = tran.GetItem(uid);
      // The resource is sent with the first note it links to. With no item or no note it is
      // neither sent nor settled.
      const std::vector<uint32_t> notes =
          item ? LinkTargets(*item, db.aid(Wk::RESOURCE), kMemberSide) : std::vector<uint32_t>{};
      CItem* note = notes.empty() ? nullptr : tran.GetItem(notes.front());
      if (!item || !note) {
        // Nothing to send it with.
      } else if (note->guid().IsZero()) {
        // A resource of an unsent active note waits, unsettled, for the note to be created. A
        // trashed note will not be created, so its resource is settled.
        if (IsMember(tran, *note, Wk::ACTIVE_NOTES)) {
          LogMore("Skipping resource \"%s\" of an unsynced note \"%s\"", SentName(*item).c_str(),
                  SentName(*note).c_str());
        } else {
          settled_.insert(uid);
        }
      } else if (item->guid().IsZero()) {
        settled_.insert(uid);  // it goes with its note
      } else {
        // Unless fullDownload_ is set, only keys with unsent changes are returned.
        const std::vector<AttrKey> keys = ReadAttrKeys(db, uid, fullDownload_);
        bool changed = false;
        for (Wk wk :
             {Wk::RECODATA, Wk::SOURCEURL, Wk::TIMESTAMP, Wk::LATITUDE, Wk::LONGITUDE, Wk::ALTITUDE,
              Wk::CAMERA_MAKE, Wk::CAMERA_MODEL, Wk::RECO_TYPE, Wk::FILE_NAME, Wk::ATTACHMENT}) {
          // `changed` is true when any of these attribute aids has a key.
          changed = changed || HasAid(keys, db.aid(wk));
        }
        if (!changed) {
          // New data goes only with the note: it waits for a run that sends
          // the note.
          const bool dataChanged = HasAid(keys, db.aid(Wk::RESOURCE_DATA)) ||
                                   HasAid(keys, db.aid(Wk::RESOURCE_DATA_MD5)) ||
                                   HasAid(keys, db.aid(Wk::RESOURCE_DATA_SIZE));
          // A data change alone stays unsettled unless the resource's note was sent in this run,
          // which already carried the data.
          if (!dataChanged || sent_.count(note->uid())) settled_.insert(uid);
        } else {
          // The guid is nonzero here, so BuildResource includes the body only when the data or its
          // digest has changed.
          built = BuildResource(*this, tran, note->uid(), *item, false);
          name = SentName(*item);
          noteGuid = ServiceGuidText(note->guid());
          if (built) built->__set_guid(ServiceGuidText(item->guid()));
        }
      }
    }
    if (built) {
      LogMore("Updating server resource \"%s\"", name.c_str());
      LogMore("* rsrc={%s}, note={%s}", built->guid.c_str(), noteGuid.c_str());
      // updateResource returns an update count, which is checked the same way SendNote checks its
      // counts.
      const int32_t count =
          CallService("updateResource", [&](srapi::NoteStoreClient& c, const std::string& t) {
            return c.updateResource(t, *built);
          });
      CheckUpdateCount(count, 1);
      // The resource is marked sent only after its count has been checked.
      sent_.insert(uid);
    }
    ProgressStep(1);
  }
}

}  // namespace scrivora
