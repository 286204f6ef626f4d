/*
 * Keeps a note's notebook, trash state and content-derived attributes consistent inside the
 * caller's unit of work, and answers read-only questions about stored notes. The CTran functions
 * stop at the first failed step and leave earlier changes in the unit of work. Moving a note into
 * a local notebook clears the service guids of the note and its resources. The CSRBase readers
 * read committed rows through WithConnection, under the database's read lock on the calling
 * thread's connection, and throw CDBException when a parameter cannot be bound. Upload state
 * combines local flags, the notebook's type and non-zero csn values on selected attributes.
 */
#include "store/notes.h"

#include <algorithm>
#include <cstring>

#include "runtime/digest.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/db_exception.h"
#include "store/item_store.h"
#include "store/rw_lock.h"
#include "store/srbase.h"

namespace scrivora {
namespace {

// If any of these local flag bits is set, the note is kept out of upload.
constexpr uint32_t kUnsyncableLocalFlags = 0x7;
// Text longer than this many UTF-16 units is never taken for ink content.
constexpr size_t kInkContentLimit = 256;
constexpr std::u16string_view kInkMediaType = u"application/vnd.scrivora.ink";

constexpr SqlText kContentRows = "SELECT afl FROM attrs WHERE uid=? AND aid=?";
constexpr SqlText kContentSize = "SELECT SUM(LENGTH(data)) FROM attrs WHERE uid = ? and aid = ?";
constexpr SqlText kSyncRequired = "SELECT SUM(csn) FROM attrs WHERE uid = ? AND UIDIN(aid, ?)";
// This check runs before kExternalDataSize, so a store without a resources table gives size 0.
constexpr SqlText kHasResourcesTable =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'resources'";
constexpr SqlText kExternalDataSize = "SELECT LENGTH(data) FROM resources WHERE rowid = ?";

// The attributes whose unsent changes make a note need uploading.
constexpr Wk kSyncRequiredAttrs[] = {
    Wk::CONTENT,      Wk::CATEGORY,     Wk::RESOURCE_DATA, Wk::RECODATA,     Wk::DATE_CREATED,
    Wk::DATE_UPDATED, Wk::DATE_DELETED, Wk::DATE_RESTORED, Wk::SUBJECT_DATE, Wk::SOURCE,
    Wk::SOURCEURL,    Wk::SOURCEAPP,    Wk::TIMESTAMP,     Wk::LATITUDE,     Wk::LONGITUDE,
    Wk::ALTITUDE,     Wk::CAMERA_MAKE,  Wk::CAMERA_MODEL,  Wk::FILE_NAME,    Wk::AUTHOR,
    Wk::NOTEBOOK,
};

// Clears a guid the service knows; `record` keeps it for expunged_items.
bool ClearGuid(CTran& tran, CItem& item, bool record) {
  // A zero guid means there is nothing to clear, which counts as success.
  if (item.guid().IsZero()) return true;
  if (!tran.SetGuid(item, Guid{})) return false;
  if (record) item.set_flags(item.flags() | kItemRecordOldGuid);
  return true;
}

// A note moving into a local notebook leaves the service's scope.
bool LeaveService(CTran& tran, CItem& note) {
  // A note without a guid returns here, so its resources' guids are left as they are.
  if (note.guid().IsZero()) return true;
  if (!ClearGuid(tran, note, true)) return false;
  // Resource guids are cleared without the record flag.
  for (uint32_t uid : GetNoteResources(tran, note)) {
    CItem* resource = tran.GetItem(uid);
    if (resource && !ClearGuid(tran, *resource, false)) return false;
  }
  return true;
}

// Moves the note's tag links from one attribute to another, on the same side and in the same
// order. When there are no tags, it succeeds without writing anything.
bool MoveLinks(CTran& tran, CItem& note, Wk from, Wk to) {
  const uint32_t from_aid = AidOf(tran, from);
  const std::vector<uint32_t> tags = LinkTargets(note, from_aid, kNoteTagSide);
  if (tags.empty()) return true;
  return RemoveLinks(tran, note, from_aid, kNoteTagSide) &&
         tran.Link(note, AidOf(tran, to), kNoteTagSide, tags);
}

// A stored single-value reader on the calling thread's connection.
template <class F>
auto WithConnection(CSRBase& database, F&& read) {
  // The lock is held until `read` returns, and the connection reference lives just as long.
  ReadLockGuard guard(database.lock());
  ConnectionRef connection = database.Connection();
  return read(*connection);
}

bool IsStoredMember(CConnection& c, const CSRBase& database, uint32_t uid, Wk list) {
  const uint32_t aid = database.aid(list);
  // Membership means a link from the item under the list's own aid, on the member side.
  return item_store::ReadHasLink(c, uid, aid, kMemberSide, aid);
}

uint32_t StoredNoteNotebook(CConnection& c, const CSRBase& database, uint32_t note) {
  // Active notes keep their notebook under NOTEBOOK and trashed ones under NOTEBOOKOLD. The result
  // is 0 when there is no link.
  const Wk attr =
      IsStoredMember(c, database, note, Wk::ACTIVE_NOTES) ? Wk::NOTEBOOK : Wk::NOTEBOOKOLD;
  std::vector<uint32_t> uids;
  item_store::ReadLinks(c, note, database.aid(attr), kNoteNotebookSide, uids);
  return uids.empty() ? 0 : uids.front();
}

bool CountsForUpload(CConnection& c, const CSRBase& database, uint32_t note) {
  uint32_t local = 0;
  // A missing LOCAL_FLAGS value reads as 0.
  item_store::ReadUInt(c, note, database.aid(Wk::LOCAL_FLAGS), kLocalFlagsAfl, local);
  if (local & kUnsyncableLocalFlags) return false;
  const uint32_t notebook = StoredNoteNotebook(c, database, note);
  if (!notebook) return true;
  uint32_t flags = 0;
  item_store::ReadUInt(c, notebook, database.aid(Wk::FLAGS), kUIntAfl, flags);
  // Only a notebook whose type bits say local keeps its notes out of upload.
  return (flags & kNotebookTypeMask) != kNotebookLocal;
}

// Takes the size from the first source that answers: RESOURCE_DATA_SIZE, then an inline blob's
// length, then the length of the resources row named by a long RESOURCE_DATA value. The result is
// 0 when none applies or the row is missing.
uint32_t StoredResourceSize(CConnection& c, const CSRBase& database, uint32_t resource) {
  uint32_t size = 0;
  if (item_store::ReadUInt(c, resource, database.aid(Wk::RESOURCE_DATA_SIZE), kUIntAfl, size)) {
    return size;
  }
  const uint32_t data_aid = database.aid(Wk::RESOURCE_DATA);
  std::vector<uint8_t> data;
  if (item_store::ReadAttr(c, resource, data_aid, kBlobAfl, data)) {
    return static_cast<uint32_t>(data.size());
  }
  // Large data lives in the resources table, named by its row id.
  uint64_t rowid = 0;
  if (!item_store::ReadLong(c, resource, data_aid, kLongAfl, rowid)) return 0;
  {
    CStatement st = c.Statement(kHasResourcesTable);
    if (st.Step() != SQLITE_ROW) return 0;
  }
  CStatement st = c.Statement(kExternalDataSize);
  if (!st.BindInt64(1, static_cast<int64_t>(rowid))) {
    ThrowBindFailure("resource rowid=%llu", static_cast<unsigned long long>(rowid));
  }
  return st.Step() == SQLITE_ROW ? st.ColumnUInt(0) : 0;
}

// Tells whether any row of `uid` whose aid is in `aids` has a non-zero csn, judged by their sum.
// `aids` holds the raw bytes of a sorted uint32 list.
bool HasUnsentChange(CConnection& c, uint32_t uid, std::span<const uint8_t> aids) {
  CStatement st = c.Statement(kSyncRequired);
  if (!st.BindUInt(1, uid) || !st.BindBlob(2, aids)) {
    throw CDBException(CDBException::CantBindParameter, "vaidItemSyncRequired");
  }
  return st.Step() == SQLITE_ROW && st.ColumnInt64(0) != 0;
}

}  // namespace

// --- Notebook of a note ---

uint32_t GetNoteNotebook(const CTran& tran, const CItem& note) {
  // Reads the unit of work's view, unlike StoredNoteNotebook, which reads committed rows.
  const Wk attr = IsMember(tran, note, Wk::ACTIVE_NOTES) ? Wk::NOTEBOOK : Wk::NOTEBOOKOLD;
  const std::vector<uint32_t> uids = LinkTargets(note, AidOf(tran, attr), kNoteNotebookSide);
  return uids.empty() ? 0 : uids.front();
}

bool SetNoteNotebook(CTran& tran, CItem& note, uint32_t notebook) {
  const bool active = IsMember(tran, note, Wk::ACTIVE_NOTES);
  // Notes in neither list are refused with INVALID_PARAM before anything changes.
  if (!active && !IsMember(tran, note, Wk::DELETED_NOTES)) return Fail(ErrorCode::INVALID_PARAM);
  CItem* target = nullptr;
  if (notebook) {
    target = tran.GetItem(notebook);
    // A non-zero notebook must be an item of the NOTEBOOKS list.
    if (!target || !IsMember(tran, *target, Wk::NOTEBOOKS)) return Fail(ErrorCode::INVALID_PARAM);
  }
  const uint32_t in_use = AidOf(tran, active ? Wk::NOTEBOOK : Wk::NOTEBOOKOLD);
  const uint32_t other = AidOf(tran, active ? Wk::NOTEBOOKOLD : Wk::NOTEBOOK);
  // The link under the unused attribute is dropped first. The note then ends with at most one
  // notebook link, under the attribute its list calls for.
  if (!RemoveLinks(tran, note, other, kNoteNotebookSide)) return false;
  // Notebook 0 leaves the note without any notebook.
  if (!target) return RemoveLinks(tran, note, in_use, kNoteNotebookSide);
  if (!tran.SetLinks(note, in_use, kNoteNotebookSide, std::span(&notebook, 1))) return false;
  // For example, a service note moved into a local notebook loses its guid, which is flagged for
  // recording, and its resources lose theirs.
  return GetNotebookType(tran, *target) != kNotebookLocal || LeaveService(tran, note);
}

bool SetNotebookNotes(CTran& tran, CItem& notebook, std::span<const uint32_t> notes) {
  const uint32_t aid = AidOf(tran, Wk::NOTEBOOK);
  const std::vector<uint32_t> current = LinkTargets(notebook, aid, kNotebookNoteSide);
  // A note has one notebook: a newcomer leaves its previous one first.
  for (uint32_t uid : notes) {
    // Notes already in this notebook are skipped. std::ranges::binary_search needs `current` in
    // ascending order.
    if (std::ranges::binary_search(current, uid)) continue;
    CItem* note = tran.GetItem(uid);
    // An unknown uid fails the whole call, after earlier newcomers were already unlinked from
    // their previous notebooks.
    if (!note || !RemoveLinks(tran, *note, aid, kNoteNotebookSide)) return false;
  }
  if (!tran.SetLinks(notebook, aid, kNotebookNoteSide, notes)) return false;
  // Only a local notebook makes its notes leave the service.
  if (GetNotebookType(tran, notebook) != kNotebookLocal) return true;
  for (uint32_t uid : notes) {
    CItem* note = tran.GetItem(uid);
    if (!note || !LeaveService(tran, *note)) return false;
  }
  return true;
}

bool DelNotebookNotes(CTran& tran, CItem& notebook, std::span<const uint32_t> notes) {
  return RemoveTargets(tran, notebook, AidOf(tran, Wk::NOTEBOOK), kNotebookNoteSide, notes);
}

// --- Trash ---

bool DeleteNote(CTran& tran, uint32_t uid) {
  CItem* note = tran.GetItem(uid);
  if (!note) return false;
  // The notebook is read before the note leaves the active list, because afterwards
  // GetNoteNotebook would look under NOTEBOOKOLD and find nothing.
  const uint32_t notebook = GetNoteNotebook(tran, *note);
  // A note not in the active list, a trashed one among them, is handed to KillItem rather than
  // trashed again.
  if (!IsMember(tran, *note, Wk::ACTIVE_NOTES)) return tran.KillItem(*note);
  const double now = Now();
  const uint32_t category = AidOf(tran, Wk::CATEGORY);
  // The list change must come before SetNoteNotebook, which then moves the link from NOTEBOOK to
  // NOTEBOOKOLD because the note is now in DELETED_NOTES. DATE_DELETED and DATE_UPDATED share one
  // timestamp.
  return UnlinkFromList(tran, *note, Wk::ACTIVE_NOTES) &&
         LinkIntoList(tran, *note, Wk::DELETED_NOTES) &&
         RemoveIfPresent(tran, *note, AidOf(tran, Wk::DATE_RESTORED), kDateAfl) &&
         tran.SetDate(*note, AidOf(tran, Wk::DATE_DELETED), now) &&
         tran.SetDate(*note, AidOf(tran, Wk::DATE_UPDATED), now) &&
         tran.SetUInt(*note, AidOf(tran, Wk::CONTENT_LOCK), 1) &&
         MoveLinks(tran, *note, Wk::CATEGORY, Wk::CATEGORYOLD) &&
         SetNoteNotebook(tran, *note, notebook) &&
         RemoveLinks(tran, *note, category, kNoteQuerySide) &&
         RemoveLinks(tran, *note, category, kNoteTrashedTagSide);
}

bool RestoreNote(CTran& tran, uint32_t uid) {
  CItem* note = tran.GetItem(uid);
  if (!note) return false;
  // Restoring an already active note succeeds without changes.
  if (IsMember(tran, *note, Wk::ACTIVE_NOTES)) return true;
  if (!IsMember(tran, *note, Wk::DELETED_NOTES)) return Fail(ErrorCode::INVALID_PARAM);
  // The notebook is read while the note is still trashed, from NOTEBOOKOLD. SetNoteNotebook below
  // moves the link back under NOTEBOOK.
  const uint32_t notebook = GetNoteNotebook(tran, *note);
  const double now = Now();
  return UnlinkFromList(tran, *note, Wk::DELETED_NOTES) &&
         LinkIntoList(tran, *note, Wk::ACTIVE_NOTES) &&
         MoveLinks(tran, *note, Wk::CATEGORYOLD, Wk::CATEGORY) &&
         SetNoteNotebook(tran, *note, notebook) &&
         RemoveIfPresent(tran, *note, AidOf(tran, Wk::CONTENT_LOCK), kUIntAfl) &&
         RemoveIfPresent(tran, *note, AidOf(tran, Wk::DATE_DELETED), kDateAfl) &&
         tran.SetDate(*note, AidOf(tran, Wk::DATE_RESTORED), now) &&
         tran.SetDate(*note, AidOf(tran, Wk::DATE_UPDATED), now);
}

// --- Content ---

uint32_t ContentLength(std::string_view utf8) {
  while (!utf8.empty() && utf8.back() == '\0') utf8.remove_suffix(1);
  // Counts the characters of UTF-8 text after trailing NULs are stripped, stepping over each lead
  // byte and its continuation bytes. Any malformed sequence gives 0. For example, "aé" (61 C3 A9)
  // gives 2, and a lone C3 at the end gives 0.
  uint32_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++count) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The value 9 marks a byte that cannot start a sequence: a continuation byte (80 to BF), or FE
    // or FF.
    const size_t extra = lead < 0x80   ? 0
                         : lead < 0xC0 ? 9
                         : lead < 0xE0 ? 1
                         : lead < 0xF0 ? 2
                         : lead < 0xF8 ? 3
                         : lead < 0xFC ? 4
                         : lead < 0xFE ? 5
                                       : 9;
    // The sequence's last byte, at i + extra, must lie inside the text.
    if (extra == 9 || i + extra >= utf8.size()) return 0;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) return 0;
    }
    i += extra + 1;
  }
  return count;
}

// Tells whether the text has an sr-media tag, with the name followed by white space, '/', '>' or
// the end. That tag's type attribute, quoted with either quote, must equal the ink media type
// exactly.
bool IsInkContent(std::u16string_view text) {
  if (text.size() > kInkContentLimit) return false;
  for (size_t at = text.find(u"<sr-media"); at != text.npos; at = text.find(u"<sr-media", at + 1)) {
    const size_t after = at + 9;
    if (after < text.size() && text[after] != u' ' && text[after] != u'\t' &&
        text[after] != u'\n' && text[after] != u'\r' && text[after] != u'/' && text[after] != u'>')
      continue;
    const size_t end = text.find(u'>', after);
    const std::u16string_view tag = text.substr(after, end == text.npos ? text.npos : end - after);
    for (size_t t = tag.find(u"type"); t != tag.npos; t = tag.find(u"type", t + 1)) {
      // "type" counts only after white space, so an attribute such as "subtype" does not match.
      if (t > 0 && tag[t - 1] != u' ' && tag[t - 1] != u'\t' && tag[t - 1] != u'\n') continue;
      size_t v = t + 4;
      while (v < tag.size() && (tag[v] == u' ' || tag[v] == u'=')) ++v;
      if (v >= tag.size() || (tag[v] != u'"' && tag[v] != u'\'')) continue;
      // The value ends at the next matching quote, and an unclosed value does not match.
      const size_t close = tag.find(tag[v], v + 1);
      if (close != tag.npos && tag.substr(v + 1, close - v - 1) == kInkMediaType) return true;
    }
  }
  return false;
}

bool SetNoteContent(CTran& tran, CItem& note, std::u16string_view text) {
  // Index 4 marks ink content and index 1 any other content; ExtractNoteText reads these same
  // indexes.
  const uint32_t index = IsInkContent(text) ? 4 : 1;
  return tran.SetText(note, AidOf(tran, Wk::CONTENT), index, text) &&
         UpdateContentDerived(tran, note);
}

// Prefers the content attribute under kContentAfl, then tries kInkContentAfl.
const CAttr* ContentAttr(const CTran& tran, const CItem& note) {
  const uint32_t aid = AidOf(tran, Wk::CONTENT);
  if (const CAttr* attr = note.Find(aid, kContentAfl)) return attr;
  return note.Find(aid, kInkContentAfl);
}

bool UpdateContentDerived(CTran& tran, CItem& note) {
  const uint32_t length_aid = AidOf(tran, Wk::CONTENT_LENGTH);
  const uint32_t md5_aid = AidOf(tran, Wk::CONTENT_MD5);
  const CAttr* content = ContentAttr(tran, note);
  // Without content, both derived attributes are removed if present.
  if (!content) {
    return RemoveIfPresent(tran, note, length_aid, kUIntAfl) &&
           RemoveIfPresent(tran, note, md5_aid, kBlobAfl);
  }
  const std::string_view text = content->GetTextUtf8();
  const Md5Digest digest = Md5(text);
  // The MD5 covers the UTF-8 bytes, and the length is ContentLength's character count, which is 0
  // for invalid UTF-8.
  return tran.SetUInt(note, length_aid, ContentLength(text)) &&
         tran.SetBlob(note, md5_aid, 0, digest);
}

bool GetNoteContent(const CTran& tran, const CItem& note, std::string& utf8) {
  utf8.clear();
  const CAttr* content = ContentAttr(tran, note);
  // On failure, `utf8` stays empty.
  if (!content) return Fail(ErrorCode::ATTR_NOT_FOUND);
  utf8.assign(content->GetTextUtf8());
  return true;
}

int32_t GetNoteContentType(CSRBase& database, uint32_t note) {
  return WithConnection(database, [&](CConnection& c) -> int32_t {
    CStatement st = c.Statement(kContentRows);
    if (!st.BindUInt(1, note) || !st.BindUInt(2, database.aid(Wk::CONTENT))) {
      ThrowBindFailure("uid=%u", note);
    }
    // Gives -1 when the note has no CONTENT row. Otherwise it gives the upper 16 bits of the afl
    // of the first row returned, which is the value index.
    if (st.Step() != SQLITE_ROW) return -1;
    return static_cast<int32_t>(st.ColumnUInt(0) >> 16);
  });
}

uint32_t GetResourceDataSize(CSRBase& database, uint32_t resource) {
  return WithConnection(database,
                        [&](CConnection& c) { return StoredResourceSize(c, database, resource); });
}

uint32_t GetNoteSize(CSRBase& database, uint32_t note) {
  return WithConnection(database, [&](CConnection& c) -> uint32_t {
    int64_t content = 0;
    {
      CStatement st = c.Statement(kContentSize);
      if (!st.BindUInt(1, note) || !st.BindUInt(2, database.aid(Wk::CONTENT))) {
        ThrowBindFailure("uid=%u", note);
      }
      if (st.Step() == SQLITE_ROW) content = st.ColumnInt64(0);
    }
    // Without content the note's size is 0, and its resources are not counted.
    if (content == 0) return 0;
    // The size is one byte less than the summed content lengths, plus each linked resource's
    // stored size. The total is capped at UINT32_MAX.
    uint64_t size = static_cast<uint64_t>(content) - 1;
    std::vector<uint32_t> resources;
    item_store::ReadLinks(c, note, database.aid(Wk::RESOURCE), kListSide, resources);
    for (uint32_t uid : resources) size += StoredResourceSize(c, database, uid);
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  });
}

// --- Upload ---

std::vector<uint32_t> SyncRequiredAids(const CSRBase& database) {
  // Aid 0, the title, is always included. The list is sorted and duplicate aids are removed.
  std::vector<uint32_t> aids{0};
  for (Wk attr : kSyncRequiredAttrs) aids.push_back(database.aid(attr));
  std::ranges::sort(aids);
  aids.erase(std::unique(aids.begin(), aids.end()), aids.end());
  return aids;
}

bool NoteCountsForUpload(CSRBase& database, uint32_t note) {
  return WithConnection(database,
                        [&](CConnection& c) { return CountsForUpload(c, database, note); });
}

bool ResourceCountsForUpload(CSRBase& database, uint32_t resource) {
  return WithConnection(database, [&](CConnection& c) {
    std::vector<uint32_t> notes;
    item_store::ReadLinks(c, resource, database.aid(Wk::RESOURCE), kMemberSide, notes);
    // A resource counts through the first note that links it. A resource that no note links does
    // not count.
    return !notes.empty() && CountsForUpload(c, database, notes.front());
  });
}

bool NoteSyncRequired(CSRBase& database, uint32_t note) {
  return WithConnection(database, [&](CConnection& c) {
    // Notes in neither list never require sync.
    const bool listed = IsStoredMember(c, database, note, Wk::ACTIVE_NOTES) ||
                        IsStoredMember(c, database, note, Wk::DELETED_NOTES);
    if (!listed || !CountsForUpload(c, database, note)) return false;
    const std::vector<uint32_t>& aids = database.sync_required_aids();
    // The aids are passed to SQL as their raw bytes in native order.
    const std::span<const uint8_t> blob(reinterpret_cast<const uint8_t*>(aids.data()),
                                        aids.size() * sizeof(uint32_t));
    if (HasUnsentChange(c, note, blob)) return true;
    std::vector<uint32_t> resources;
    item_store::ReadLinks(c, note, database.aid(Wk::RESOURCE), kListSide, resources);
    // An unsent change on any of the note's resources also makes the note require sync.
    return std::ranges::any_of(resources,
                               [&](uint32_t uid) { return HasUnsentChange(c, uid, blob); });
  });
}

}  // namespace scrivora
