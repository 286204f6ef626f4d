/*
 * Applies objects downloaded from the note service to the local store: notebooks, tags, saved
 * searches, notes with their resources, and expunges. Each public function runs its body through
 * InFrame, which opens the engine's unit of work, holds the database read lock while the body
 * runs, adds the returned uid to the received set and then commits. A body finds the local item by
 * guid through FindOwn, kills an item of the wrong kind, creates or updates, then writes values.
 * References to other objects go through ResolveReference, which can make placeholders. ApplyNote
 * calls ApplyResource for each resource, and each of those calls runs in its own frame.
 */
#include "sync/sync_apply.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/digest.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/item_kinds.h"
#include "store/item_store.h"
#include "store/note_content.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/srbase.h"
#include "store/tags.h"
#include "store/tran.h"
#include "sync/NoteStore.h"
#include "sync/note_prefetch.h"
#include "sync/srapi_text.h"
#include "sync/sync_engine.h"
#include "sync/sync_exception.h"

namespace scrivora {
namespace {

constexpr std::u16string_view kPlaceholderName = u"<no name>";

// Wraps a failed store call as a sync exception of kind Error, appending the name of the last
// store error, as in "Can't set name, error: " followed by that name.
[[noreturn]] void ThrowStoreError(const char* what) {
  throw CSyncException(CSyncException::Error, std::string(what) + ", error: " + LastErrorName());
}

// The aid for a well-known key is taken from the unit of work's database, so every attribute
// access in this file goes through here rather than using Wk values directly.
uint32_t Aid(CTran& tran, Wk wk) {
  return tran.database().aid(wk);
}

// The held or stored item with the guid; null for the zero guid, for none,
// and for an item this unit of work already removed.
CItem* FindByGuid(CTran& tran, const Guid& guid) {
  return guid.IsZero() ? nullptr : tran.GetItemByGuid(guid);
}

// The item a downloaded object of `guid` is applied to, as FindByGuid; a
// guid known to be new is found only among the items the unit of work holds.
CItem* FindOwn(CSync& engine, CTran& tran, const Guid& guid) {
  // AssumeNotStored stops the unit of work from reading the store for this guid. This happens only
  // while the guid is still new, meaning no item of the run has been given it yet.
  if (engine.newGuids() && engine.newGuids()->IsNew(guid)) tran.AssumeNotStored(guid);
  return FindByGuid(tran, guid);
}

// Called right before an item of the run gets `guid`, which from then on is
// looked up as any other.
void Giving(CSync& engine, const Guid& guid) {
  // Marks the guid as given in the CNewGuids set, so IsNew returns false for it from then on.
  // Without a set, nothing happens.
  if (engine.newGuids()) engine.newGuids()->Given(guid);
}
// Called right before an item of the run is created with `guid`: a new guid
// is taken without checking the store.
void Creating(CSync& engine, CTran& tran, const Guid& guid) {
  // The order matters: AssumeNotStored must run while IsNew is still true, before Giving marks the
  // guid.
  if (engine.newGuids() && engine.newGuids()->IsNew(guid)) tran.AssumeNotStored(guid);
  Giving(engine, guid);
}

// Only the found flag of the expunged-record lookup is used; the type and csn it fills in are
// dropped.
bool DeletedLocally(CTran& tran, const Guid& guid) {
  ConnectionRef connection = tran.database().Connection();
  uint32_t type = 0;
  uint32_t csn = 0;
  return item_store::LookupExpunged(*connection, guid, type, csn);
}

std::u16string NameOf(const CItem& item) {
  std::u16string name;
  GetName(item, name);
  return name;
}
std::string NameUtf8(const CItem& item) {
  return Utf16ToUtf8(NameOf(item));
}

// The name is the text value at aid 0 with flags 0; a failed write throws a store error.
void SetName(CTran& tran, CItem& item, std::u16string_view name) {
  if (!tran.SetText(item, 0, 0, name)) ThrowStoreError("Can't set name");
}

// Created items get DATE_RECEIVED and updated ones get DATE_RESYNCED, both set to the current
// time.
void Stamp(CTran& tran, CItem& item, bool created) {
  tran.SetDate(item, Aid(tran, created ? Wk::DATE_RECEIVED : Wk::DATE_RESYNCED), Now());
}

// A service time of 0 maps to day number 0 instead of going through DayNumberFromServiceTime; any
// other value is converted.
double DayNumberOrZero(int64_t ms) {
  return ms == 0 ? 0.0 : DayNumberFromServiceTime(ms);
}

// Sets a TEXT attribute from an optional service field, removing it when
// the field is absent.
void SetOrRemoveText(CTran& tran, CItem& item, Wk wk, bool present, const std::string& value) {
  if (present) {
    tran.SetText(item, Aid(tran, wk), 0, std::string_view(value));
  } else {
    RemoveIfPresent(tran, item, Aid(tran, wk), kTextAfl);
  }
}
// Date counterpart of SetOrRemoveText: a present field converts service milliseconds to a day
// number, and an absent one removes the date-flagged value of the aid.
void SetOrRemoveDate(CTran& tran, CItem& item, Wk wk, bool present, int64_t ms) {
  if (present) {
    tran.SetDate(item, Aid(tran, wk), DayNumberFromServiceTime(ms));
  } else {
    RemoveIfPresent(tran, item, Aid(tran, wk), kDateAfl);
  }
}
// A present value is written by SetCoordinate; an absent one removes the aid's value stored under
// kTextAfl.
void SetOrRemoveCoordinate(CTran& tran, CItem& item, Wk wk, bool present, double value) {
  if (present) {
    SetCoordinate(tran, item, Aid(tran, wk), value);
  } else {
    RemoveIfPresent(tran, item, Aid(tran, wk), kTextAfl);
  }
}

// True only when the attribute exists, the hash has at least 16 bytes, and the stored blob is
// exactly 16 bytes equal to the hash's first 16. A missing attribute or a short hash counts as
// different, so callers rewrite the data.
bool Md5Equals(const CAttr* attr, const std::string& hash) {
  if (!attr || hash.size() < 16) return false;
  const auto bytes = attr->bytes();
  return bytes.size() == 16 && std::memcmp(bytes.data(), hash.data(), 16) == 0;
}

// Views the string's bytes as unsigned without copying; the span is valid only while the string
// lives unchanged.
std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The apply frame: the run's unit of work, the read lock for the body, the
// uid the body names added to the received set, then a commit when due.
template <class F>
void InFrame(CSync& engine, F&& body, uint32_t commitFlags = 0) {
  CTran& tran = engine.OpenTran();
  uint32_t uid = 0;
  {
    // The read lock covers only the body; it is released before the received set is updated and
    // the commit runs.
    ReadLockGuard guard(engine.database().lock());
    uid = body(tran);
  }
  // A body returning 0, as every expunge does, adds nothing to the received set.
  if (uid) engine.receivedSet().insert(uid);
  engine.CommitTran(commitFlags);
}

enum class RefKind { Notebook, Tag, Note };

bool InKindList(CTran& tran, const CItem& item, RefKind kind) {
  switch (kind) {
    case RefKind::Notebook:
      return IsMember(tran, item, Wk::NOTEBOOKS);
    case RefKind::Tag:
      return IsMember(tran, item, Wk::CATEGORIES);
    case RefKind::Note:
      // A note counts whether it is active or in the deleted list, so a trashed note still
      // resolves as a note.
      return IsMember(tran, item, Wk::ACTIVE_NOTES) || IsMember(tran, item, Wk::DELETED_NOTES);
  }
  // Reached only for a value outside the enum.
  return false;
}

// A guid a service object names, as a local item of the expected kind: the
// item itself, a placeholder the object fills in when it arrives, or 0 (no
// guid, deleted locally, or the placeholder could not be made).
uint32_t ResolveReference(CSync& engine, CTran& tran, const std::string& text, RefKind kind) {
  const Guid guid = GuidFromService(text);
  // GuidFromService gives the zero guid for text that is not 36 characters long or does not parse,
  // so empty or malformed references resolve to 0.
  if (guid.IsZero()) return 0;
  if (CItem* item = FindByGuid(tran, guid)) {
    if (InKindList(tran, *item, kind)) return item->uid();
    // An item with this guid but of the wrong kind is killed, and a placeholder of the right kind
    // is made under the same guid.
    tran.KillItem(*item);
  } else if (DeletedLocally(tran, guid)) {
    return 0;
  }
  CItem* placeholder = nullptr;
  // Creating runs before creation so that a new guid skips the store lookup and is marked given.
  Creating(engine, tran, guid);
  switch (kind) {
    case RefKind::Notebook:
      placeholder = CreateNotebook(tran, guid, kPlaceholderName);
      break;
    case RefKind::Tag:
      placeholder = CreateTag(tran, guid, kPlaceholderName);
      break;
    case RefKind::Note:
      // A note placeholder gets kUntitledNote as its title and the same last argument ApplyNote
      // passes for an active note.
      placeholder = CreateNote(tran, guid, kUntitledNote, 0);
      break;
  }
  if (!placeholder) return 0;
  // Placeholders are stamped received like any created item.
  Stamp(tran, *placeholder, true);
  return placeholder->uid();
}

// Whether an attribute of the stored item has a change not yet sent (a
// non-zero csn); `afl` 0 takes any value of the aid.
bool HasUnsentChange(CTran& tran, uint32_t uid, uint32_t aid, uint32_t afl) {
  ConnectionRef connection = tran.database().Connection();
  std::vector<item_store::StoredAttr> values;
  // Values are read straight from the connection's stored attributes, not from the unit of work's
  // copy of the item. For example, ApplyNote passes aid 0 with kTextAfl to ask whether the name
  // has an unsent change.
  item_store::ReadAttrsOfAid(*connection, uid, aid, values);
  return std::any_of(values.begin(), values.end(), [&](const item_store::StoredAttr& v) {
    return v.csn != 0 && (afl == 0 || v.afl == afl);
  });
}

// The note's content digest: CONTENT_MD5, else that of the stored content.
bool LocalContentMd5(CTran& tran, const CItem& note, Md5Digest& digest) {
  if (const CAttr* md5 = note.Find(Aid(tran, Wk::CONTENT_MD5), kBlobAfl)) {
    const auto bytes = md5->bytes();
    // Only a 16-byte CONTENT_MD5 blob is used as is; any other length falls through to hashing the
    // stored content.
    if (bytes.size() == 16) {
      std::copy(bytes.begin(), bytes.end(), digest.begin());
      return true;
    }
  }
  std::string content;
  // Trailing NUL characters are then stripped, so the digest covers the content without
  // terminators.
  if (!GetNoteContent(tran, note, content)) return false;
  while (!content.empty() && content.back() == '\0') content.pop_back();
  digest = Md5(content);
  return true;
}

bool ContentHashMatches(CTran& tran, const CItem& note, const srapi::Note& remote) {
  Md5Digest local{};
  // A remote hash that is missing or shorter than 16 bytes counts as a mismatch, so the content is
  // applied again.
  if (!remote.__isset.contentHash || remote.contentHash.size() < 16) return false;
  if (!LocalContentMd5(tran, note, local)) return false;
  return std::memcmp(local.data(), remote.contentHash.data(), local.size()) == 0;
}

// Keeps the local version of a note as a new note without guid in the
// conflict notebook: every value copied, every link made to the same items.
void PreserveConflict(CSync& engine, CTran& tran, CItem& local) {
  // The zero guid leaves the copy unsynced. It is a separate note from the one the download
  // overwrites.
  CItem* copy = tran.CreateItem(Guid{}, kTypeNote);
  if (!copy) ThrowStoreError("Can't create new note");
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  // Keys are collected first, and each attribute is looked up again in the loop; a key whose
  // attribute is no longer found is skipped.
  for (const auto& attr : local.attrs()) keys.emplace_back(attr->aid(), attr->afl());
  for (const auto& [aid, afl] : keys) {
    const CAttr* attr = local.Find(aid, afl);
    if (!attr) continue;
    // LINK attributes are remade as links to the same target uids, so the copy shares the
    // original's related items. Every other attribute is cloned.
    if (AflType(afl) == static_cast<uint32_t>(AttrType::LINK)) {
      const std::vector<uint32_t> targets = attr->Links();
      tran.Link(*copy, aid, afl, targets);
    } else {
      tran.AddAttr(*copy, CAttr::Clone(*attr));
    }
  }
  // The copy leaves the original's notebook for the engine's conflict notebook; a failed move
  // throws.
  const uint32_t notebook = engine.ConflictNotebook();
  if (!SetNoteNotebook(tran, *copy, notebook)) ThrowStoreError("Can't move the conflicting note");
}

void RequireCreated(CItem* item, const char* kind) {
  if (!item) ThrowStoreError((std::string("Can't create new ") + kind).c_str());
}

// --- Notes ---

void ApplyContent(CSync& engine, CTran& tran, CItem& note, srapi::Note& remote) {
  // Matching digests mean the local content is already current, so nothing is fetched or written.
  if (ContentHashMatches(tran, note, remote)) return;
  if (!remote.__isset.content) {
    engine.LogMore("* Retrieving note content, length=%u",
                   static_cast<uint32_t>(remote.contentLength));
    engine.LogMore("* guid={%s}", remote.guid.c_str());
    // Content left out of the download is fetched by guid, and __isset is set so the fields look
    // as if it had been sent.
    engine.CallService("getNoteContent", [&](srapi::NoteStoreClient& c, const std::string& t) {
      c.getNoteContent(remote.content, t, remote.guid);
    });
    remote.__isset.content = true;
  }
  const uint32_t contentAid = Aid(tran, Wk::CONTENT);
  // Both content flavours are removed, so only the one written below remains.
  RemoveIfPresent(tran, note, contentAid, kContentAfl);
  RemoveIfPresent(tran, note, contentAid, kInkContentAfl);
  // Only content of at most 256 bytes is tested for ink. Ink content is written with flags 4 and
  // other content with flags 1.
  const bool ink = remote.content.size() <= 256 && IsInkContent(Utf8ToUtf16(remote.content));
  if (!tran.SetText(note, contentAid, ink ? 4 : 1, std::string_view(remote.content)) ||
      !UpdateContentDerived(tran, note)) {
    ThrowStoreError("Can't set note content");
  }
  // The size is counted into pending bytes, and then the string's memory is released, since remote
  // stays alive for the rest of the note's apply.
  engine.AddPendingBytes(remote.content.size());
  remote.content.clear();
  remote.content.shrink_to_fit();
}

void ApplyNoteAttributes(CTran& tran, CItem& note, const srapi::Note& remote) {
  // A missing attributes struct leaves every note attribute untouched. A present struct with a
  // field absent removes that attribute.
  if (!remote.__isset.attributes) return;
  const srapi::NoteAttributes& a = remote.attributes;
  SetOrRemoveDate(tran, note, Wk::SUBJECT_DATE, a.__isset.subjectDate, a.subjectDate);
  SetOrRemoveCoordinate(tran, note, Wk::LATITUDE, a.__isset.latitude, a.latitude);
  SetOrRemoveCoordinate(tran, note, Wk::LONGITUDE, a.__isset.longitude, a.longitude);
  SetOrRemoveCoordinate(tran, note, Wk::ALTITUDE, a.__isset.altitude, a.altitude);
  SetOrRemoveText(tran, note, Wk::AUTHOR, a.__isset.author, a.author);
  SetOrRemoveText(tran, note, Wk::SOURCE, a.__isset.source, a.source);
  SetOrRemoveText(tran, note, Wk::SOURCEURL, a.__isset.sourceURL, a.sourceURL);
  SetOrRemoveText(tran, note, Wk::SOURCEAPP, a.__isset.sourceApplication, a.sourceApplication);
}

void ApplyNoteTags(CSync& engine, CTran& tran, CItem& note, const srapi::Note& remote) {
  std::vector<uint32_t> tags;
  for (const std::string& guid : remote.tagGuids) {
    // Each tag guid is resolved, with a placeholder made for a tag not yet downloaded; guids
    // resolving to 0 are skipped.
    if (const uint32_t tag = ResolveReference(engine, tran, guid, RefKind::Tag))
      tags.push_back(tag);
  }
  // Sorting and dedupe make repeated guids, or two guids naming one uid, link once.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  const bool active = IsMember(tran, note, Wk::ACTIVE_NOTES);
  // An active note keeps its tags under CATEGORY and a trashed one under CATEGORYOLD. The tags are
  // set on the current aid and the other aid is cleared.
  const uint32_t current = Aid(tran, active ? Wk::CATEGORY : Wk::CATEGORYOLD);
  const uint32_t other = Aid(tran, active ? Wk::CATEGORYOLD : Wk::CATEGORY);
  if (!tran.SetLinks(note, current, kNoteTagSide, tags) ||
      !RemoveLinks(tran, note, other, kNoteTagSide)) {
    ThrowStoreError("Can't set note tags");
  }
}

// The complete note of a new one, in one call (made ahead when the
// download's apply fetched it already); the parts it cannot bring are
// fetched one by one afterwards.
void FetchNewNote(CSync& engine, srapi::Note& remote) {
  const NoteFetch fetch = NoteFetchFor(remote);
  // NoteFetchFor decides which parts still have to be asked for; when none are needed, remote is
  // used as downloaded.
  if (!fetch.needed()) return;
  engine.LogMore("* Retrieving note data, total size=%u", static_cast<uint32_t>(fetch.size));
  srapi::Note full;
  if (CNotePrefetch* ahead = engine.notePrefetch()) {
    // The run's time in this call is the time it waited for the answer.
    double waited = 0;
    const auto outcome = ahead->Take(remote.guid, fetch, full, waited);
    // Only NotAsked falls through to a direct call. Any other outcome returns, and remote is
    // replaced only when the prefetch actually fetched the note.
    if (outcome != CNotePrefetch::Outcome::NotAsked) {
      engine.AddServiceSeconds(waited);
      if (outcome == CNotePrefetch::Outcome::Fetched) remote = std::move(full);
      return;
    }
  }
  // On success the whole note replaces remote. Any std::exception leaves remote as it was, so
  // ApplyContent and ApplyResource fetch the missing pieces.
  try {
    engine.CallService("getNote", [&](srapi::NoteStoreClient& c, const std::string& t) {
      c.getNote(full, t, remote.guid, fetch.content, fetch.data, fetch.recognition,
                fetch.alternate);
    });
    remote = std::move(full);
  } catch (const std::exception&) {
    // The missing parts are fetched piece by piece.
  }
}

}  // namespace

CNewGuids::CNewGuids(std::vector<Guid> guids) : guids_(std::move(guids)) {
  // Sorting and dedupe let IsNew and Given binary-search. given_ runs parallel to guids_ and
  // starts all false.
  std::sort(guids_.begin(), guids_.end());
  guids_.erase(std::unique(guids_.begin(), guids_.end()), guids_.end());
  given_.assign(guids_.size(), false);
}

bool CNewGuids::IsNew(const Guid& guid) const {
  const auto it = std::lower_bound(guids_.begin(), guids_.end(), guid);
  // For example, with guids {A, B} after Given(A): IsNew(A) is false, IsNew(B) is true, and
  // IsNew(C) is false because C is not in the set.
  return it != guids_.end() && *it == guid && !given_[it - guids_.begin()];
}

void CNewGuids::Given(const Guid& guid) {
  const auto it = std::lower_bound(guids_.begin(), guids_.end(), guid);
  // Giving a guid that is not in the set does nothing.
  if (it != guids_.end() && *it == guid) given_[it - guids_.begin()] = true;
}

Guid GuidFromService(std::string_view text) {
  Guid guid;
  // Any text length other than 36 gives the zero guid.
  if (text.size() != 36) return Guid{};
  const std::string braced = "{" + std::string(text) + "}";
  // The text is wrapped in braces for GuidFromText, and the parse must consume the whole braced
  // string; otherwise the result is the zero guid.
  return GuidFromText(braced, guid) == braced.size() ? guid : Guid{};
}

void ApplyNotebook(CSync& engine, const srapi::Notebook& remote) {
  InFrame(engine, [&](CTran& tran) -> uint32_t {
    const Guid guid = GuidFromService(remote.guid);
    const std::u16string name = Utf8ToUtf16(remote.name);
    const uint32_t flagsAid = Aid(tran, Wk::FLAGS);
    CItem* item = FindOwn(engine, tran, guid);
    if (!item) {
      // When no item has the guid, a same-named notebook from the engine's name map is adopted,
      // but only if it has no guid yet.
      const auto named = engine.notebookNames().find(name);
      if (named != engine.notebookNames().end()) {
        CItem* candidate = tran.GetItem(named->second);
        if (candidate && candidate->guid().IsZero()) item = candidate;
      }
    }
    bool create = item == nullptr;
    // A found item that is not a notebook is killed and a new notebook is created in its place.
    if (item && !IsMember(tran, *item, Wk::NOTEBOOKS)) {
      tran.KillItem(*item);
      create = true;
    } else if (item && (GetFlags(*item, flagsAid) & kNotebookLocal)) {
      SetName(tran, *item, NameOf(*item) + u" (local)");
      create = true;
    } else if (item) {
      // A notebook adopted by name takes the remote guid, with Giving called before SetGuid.
      if (item->guid().IsZero()) {
        Giving(engine, guid);
        if (!tran.SetGuid(*item, guid)) ThrowStoreError("Can't set guid");
      }
      if (NameOf(*item) != name) SetName(tran, *item, name);
      Stamp(tran, *item, false);
      engine.LogMore("Updating local notebook \"%s\"", NameUtf8(*item).c_str());
    }
    if (create) {
      Creating(engine, tran, guid);
      item = CreateNotebook(tran, guid, name);
      RequireCreated(item, "notebook");
      // The name map now points at the new notebook, so a later same-named lookup finds it.
      engine.notebookNames()[name] = item->uid();
      Stamp(tran, *item, true);
      engine.LogMore("Creating local notebook \"%s\"", NameUtf8(*item).c_str());
    }
    engine.LogMore("* guid=%s", remote.guid.c_str());
    // Each flag bit is changed only when its field is present; absent fields keep the local bits.
    if (remote.__isset.defaultNotebook) {
      SetFlagBits(tran, *item, flagsAid, kNotebookDefault,
                  remote.defaultNotebook ? kNotebookDefault : 0);
    }
    if (remote.__isset.published) {
      // Published sets the type bits to kNotebookPublished; unpublished clears every bit under
      // kNotebookTypeMask.
      SetFlagBits(tran, *item, flagsAid, kNotebookTypeMask,
                  remote.published ? kNotebookPublished : 0);
    }
    if (remote.__isset.publishing) {
      const srapi::Publishing& p = remote.publishing;
      tran.SetText(*item, Aid(tran, Wk::URI), 0, std::string_view(p.uri));
      // Order 2 sets the sort-field bit and order 1 clears it; any other value leaves the bit
      // unchanged.
      if (p.__isset.order && (p.order == 1 || p.order == 2)) {
        SetFlagBits(tran, *item, flagsAid, kNotebookSortField,
                    p.order == 2 ? kNotebookSortField : 0);
      }
      if (p.__isset.ascending) {
        SetFlagBits(tran, *item, flagsAid, kNotebookAscending,
                    p.ascending ? kNotebookAscending : 0);
      }
      if (p.__isset.publicDescription) {
        tran.SetText(*item, Aid(tran, Wk::DESCRIPTION), 0, std::string_view(p.publicDescription));
      }
    }
    return item->uid();
  });
}

void ApplyTag(CSync& engine, const srapi::Tag& remote) {
  InFrame(engine, [&](CTran& tran) -> uint32_t {
    const Guid guid = GuidFromService(remote.guid);
    const std::u16string name = Utf8ToUtf16(remote.name);
    CItem* item = FindOwn(engine, tran, guid);
    if (!item) {
      const auto named = engine.tagNames().find(name);
      if (named != engine.tagNames().end()) {
        CItem* candidate = tran.GetItem(named->second);
        if (candidate && candidate->guid().IsZero()) item = candidate;
      }
    }
    bool create = item == nullptr;
    // An adopted tag without a guid is given the remote guid before the kind check; if it then
    // turns out not to be a tag, it is killed anyway.
    if (item && item->guid().IsZero()) {
      Giving(engine, guid);
      if (!tran.SetGuid(*item, guid)) ThrowStoreError("Can't set guid");
    }
    if (item && !IsMember(tran, *item, Wk::CATEGORIES)) {
      tran.KillItem(*item);
      create = true;
    }
    if (create) {
      Creating(engine, tran, guid);
      item = CreateTag(tran, guid, name);
      RequireCreated(item, "tag");
      Stamp(tran, *item, true);
    } else {
      if (NameOf(*item) != name) SetName(tran, *item, name);
      Stamp(tran, *item, false);
    }
    // An empty or unparsable parent guid resolves to 0, which means no parent. A parent not yet
    // downloaded becomes a placeholder tag.
    const uint32_t parent = ResolveReference(engine, tran, remote.parentGuid, RefKind::Tag);
    if (parent != GetParentTag(tran, *item)) {
      // A parent that is still this tag's descendant (its own move comes
      // later in the download) first leaves its parent, so no cycle forms.
      if (parent && CheckForCircularReference(tran, parent, item->uid())) {
        if (CItem* p = tran.GetItem(parent)) SetParentTag(tran, *p, 0);
      }
      // A failed move throws, so the tag never keeps a half-applied parent.
      if (!SetParentTag(tran, *item, parent)) ThrowStoreError("Can't set parent tag");
    }
    if (create) {
      // The name map is updated only for created tags; an updated tag's entry keeps its old key.
      engine.tagNames()[name] = item->uid();
      engine.LogMore("Creating local tag \"%s\"", NameUtf8(*item).c_str());
    } else {
      engine.LogMore("Updating local tag \"%s\"", NameUtf8(*item).c_str());
    }
    engine.LogMore("* guid=%s", remote.guid.c_str());
    return item->uid();
  });
}

void ApplySavedSearch(CSync& engine, const srapi::SavedSearch& remote) {
  InFrame(engine, [&](CTran& tran) -> uint32_t {
    const Guid guid = GuidFromService(remote.guid);
    const std::u16string name = Utf8ToUtf16(remote.name);
    CItem* item = FindOwn(engine, tran, guid);
    // Saved searches are not adopted by name. A missing item, or one of the wrong kind, is
    // replaced by a newly created search.
    if (!item || !IsMember(tran, *item, Wk::SAVED_SEARCHES)) {
      if (item) tran.KillItem(*item);
      Creating(engine, tran, guid);
      item = CreateKindItem(tran, guid, kTypeSavedSearch, name, Wk::SAVED_SEARCHES);
      RequireCreated(item, "saved search");
      engine.searchNames()[name] = item->uid();
      Stamp(tran, *item, true);
      engine.LogMore("Creating local saved search \"%s\"", NameUtf8(*item).c_str());
    } else {
      if (NameOf(*item) != name) SetName(tran, *item, name);
      Stamp(tran, *item, false);
      engine.LogMore("Updating local saved search \"%s\"", NameUtf8(*item).c_str());
    }
    engine.LogMore("* guid=%s", remote.guid.c_str());
    // The query text is always rewritten, and a failed write throws.
    if (!tran.SetText(*item, Aid(tran, Wk::QUERY), 0, std::string_view(remote.query))) {
      ThrowStoreError("Can't set saved search");
    }
    // The low eight bits of format are written under mask 0x1FF, so bit 8 is always cleared. For
    // example, format 3 leaves the flags' nine low bits as 0x003.
    SetFlagBits(tran, *item, Aid(tran, Wk::FLAGS), 0x1FF,
                static_cast<uint32_t>(remote.format) & 0xFF);
    return item->uid();
  });
}

void ApplyNote(CSync& engine, srapi::Note& remote, ResourceMap& resources) {
  InFrame(engine, [&](CTran& tran) -> uint32_t {
    const Guid guid = GuidFromService(remote.guid);
    CItem* note = FindOwn(engine, tran, guid);
    // A found item that is not a note is killed, and a new note is created under the guid.
    if (note && !InKindList(tran, *note, RefKind::Note)) {
      tran.KillItem(*note);
      note = nullptr;
    }
    if (!note) {
      Creating(engine, tran, guid);
      note = CreateNote(tran, guid, Utf8ToUtf16(remote.title),
                        remote.__isset.active && !remote.active ? 1 : 0);
      RequireCreated(note, "note");
      Stamp(tran, *note, true);
      tran.SetDate(*note, Aid(tran, Wk::DATE_CREATED), DayNumberOrZero(remote.created));
      // DATE_UPDATED is stored only when it differs from created, the same rule the update path
      // applies.
      if (remote.updated != remote.created) {
        tran.SetDate(*note, Aid(tran, Wk::DATE_UPDATED), DayNumberOrZero(remote.updated));
      }
      if (const uint32_t nb =
              ResolveReference(engine, tran, remote.notebookGuid, RefKind::Notebook)) {
        SetNoteNotebook(tran, *note, nb);
      }
      engine.LogMore("Creating local note \"%s\"", NameUtf8(*note).c_str());
      engine.LogMore("* guid=%s", remote.guid.c_str());
      // The note is created before FetchNewNote runs, so the item exists even when fetching fails.
      FetchNewNote(engine, remote);
    } else {
      const uint32_t uid = note->uid();
      // An unsent local content change whose digest differs from the remote one is kept as a copy
      // before the remote content overwrites it.
      if (HasUnsentChange(tran, uid, Aid(tran, Wk::CONTENT), kContentAfl) &&
          !ContentHashMatches(tran, *note, remote)) {
        engine.LogMore("Saving conflicting local change to note \"%s\"", NameUtf8(*note).c_str());
        PreserveConflict(engine, tran, *note);
      }
      // An absent active field counts as active.
      const bool active = !remote.__isset.active || remote.active;
      if (active && !IsMember(tran, *note, Wk::ACTIVE_NOTES)) RestoreNote(tran, uid);
      if (!active && !IsMember(tran, *note, Wk::DELETED_NOTES)) DeleteNote(tran, uid);
      const std::u16string title = Utf8ToUtf16(remote.title);
      // The title is replaced only when it is present, differs, and has no unsent local change; a
      // local rename that has not been sent is kept.
      if (remote.__isset.title && NameOf(*note) != title &&
          !HasUnsentChange(tran, uid, 0, kTextAfl)) {
        SetName(tran, *note, title);
      }
      const uint32_t nb = ResolveReference(engine, tran, remote.notebookGuid, RefKind::Notebook);
      // Likewise, a move into another notebook that has not been sent is kept, and a 0 notebook
      // leaves the note where it is.
      if (nb && nb != GetNoteNotebook(tran, *note) &&
          !HasUnsentChange(tran, uid, Aid(tran, Wk::NOTEBOOK), 0)) {
        SetNoteNotebook(tran, *note, nb);
      }
      const uint32_t createdAid = Aid(tran, Wk::DATE_CREATED);
      const uint32_t updatedAid = Aid(tran, Wk::DATE_UPDATED);
      const double created = DayNumberOrZero(remote.created);
      const CAttr* stored = note->Find(createdAid, kDateAfl);
      // Dates are written only when they differ from the stored values.
      if (!stored || stored->GetDate() != created) tran.SetDate(*note, createdAid, created);
      if (remote.updated == remote.created) {
        // When updated equals created, DATE_UPDATED is removed, matching what creation stores.
        RemoveIfPresent(tran, *note, updatedAid, kDateAfl);
      } else {
        const double updated = DayNumberOrZero(remote.updated);
        const CAttr* was = note->Find(updatedAid, kDateAfl);
        if (!was || was->GetDate() != updated) tran.SetDate(*note, updatedAid, updated);
      }
      Stamp(tran, *note, false);
      engine.LogMore("Updating local note \"%s\"", NameUtf8(*note).c_str());
      engine.LogMore("* guid=%s", remote.guid.c_str());
    }
    const uint32_t uid = note->uid();
    try {
      ApplyContent(engine, tran, *note, remote);
      ApplyNoteAttributes(tran, *note, remote);
      uint32_t taken = 0;
      for (srapi::Resource& r : remote.resources) {
        // Resources arriving with the note are removed from the separate resource map, and taken
        // counts how many were there.
        if (resources.erase(r.guid)) ++taken;
        ApplyResource(engine, r);
      }
      // The progress total shrinks by the resources taken, clamped at zero; for example, a total
      // of 5 with 2 taken becomes 3.
      engine.SetProgress(engine.progressDone(),
                         engine.progressTotal() - std::min(taken, engine.progressTotal()));
      // Resources applied in their own frames may have committed: the note
      // is fetched again.
      CItem* again = tran.GetItem(uid);
      if (!again) ThrowStoreError("Can't read the note");
      ApplyNoteTags(engine, tran, *again, remote);
    } catch (const srapi::SRAPINotFoundException& e) {
      engine.LogMore("* SRAPINotFoundException: id=\"%s\" key=\"%s\"", e.id.c_str(), e.key.c_str());
      // Only a not-found error for this note's own guid becomes a resync that drops saved changes;
      // any other not-found error is rethrown.
      if (e.id == "Note.guid" && e.key == remote.guid) {
        throw CResyncException(CResyncException::DropSavedChanges);
      }
      throw;
    }
    // Each applied note adds 1024 pending bytes on top of its content.
    engine.AddPendingBytes(1024);
    return uid;
  });
}

void ApplyResource(CSync& engine, srapi::Resource& remote, uint32_t commitFlags) {
  const auto body = [&](CTran& tran) -> uint32_t {
    const Guid guid = GuidFromService(remote.guid);
    CItem* item = FindOwn(engine, tran, guid);
    // An existing resource is only stamped here; its data is checked against the digests below.
    if (item && IsMember(tran, *item, Wk::RESOURCES)) {
      engine.LogMore("* Updating local resource \"%s\"", NameUtf8(*item).c_str());
      Stamp(tran, *item, false);
    } else {
      if (item) tran.KillItem(*item);
      // The remote body hash names the new resource when it has exactly 16 bytes; otherwise the
      // name is made from the zero digest.
      const Md5Digest hash = remote.data.bodyHash.size() == 16
                                 ? [&] {
                                     Md5Digest d{};
                                     std::copy_n(remote.data.bodyHash.begin(), 16, d.begin());
                                     return d;
                                   }()
                                 : Md5Digest{};
      Creating(engine, tran, guid);
      item = CreateResource(tran, guid, DigestToText16(hash));
      RequireCreated(item, "resource");
      Stamp(tran, *item, true);
      engine.LogMore("* Creating local resource \"%s\"", NameUtf8(*item).c_str());
    }
    engine.LogMore("* rsrc=%s, note={%s}", remote.guid.c_str(), remote.noteGuid.c_str());
    const uint32_t uid = item->uid();
    // The owning note is resolved, with a placeholder if it has not arrived yet, and the resource
    // is appended to its list only if it is not already listed.
    if (const uint32_t note = ResolveReference(engine, tran, remote.noteGuid, RefKind::Note)) {
      CItem* owner = tran.GetItem(note);
      const std::vector<uint32_t> listed =
          owner ? GetNoteResources(tran, *owner) : std::vector<uint32_t>{};
      if (owner && std::find(listed.begin(), listed.end(), uid) == listed.end()) {
        AddNoteResource(tran, *owner, uid);
      }
    }
    const auto fetchLine = [&](const char* what, int32_t size) {
      engine.LogMore(what, static_cast<uint32_t>(size));
      engine.LogMore("* rsrc={%s}, note={%s}", remote.guid.c_str(), remote.noteGuid.c_str());
    };
    try {
      // Data.
      const uint32_t dataMd5Aid = Aid(tran, Wk::RESOURCE_DATA_MD5);
      // Data and mime type are rewritten only when the stored data MD5 differs from the remote
      // body hash; a missing or short hash always rewrites.
      if (!Md5Equals(item->Find(dataMd5Aid, kBlobAfl), remote.data.bodyHash)) {
        tran.SetText(*item, Aid(tran, Wk::RESOURCE_DATA_TYPE), 0, std::string_view(remote.mime));
        // The body is fetched when the download left out the data or its body.
        if (!remote.__isset.data || !remote.data.__isset.body) {
          fetchLine("* Retrieving resource data, size=%u", remote.data.size);
          engine.CallService("getResourceData",
                             [&](srapi::NoteStoreClient& c, const std::string& t) {
                               c.getResourceData(remote.data.body, t, remote.guid);
                             });
        }
        const std::string& body = remote.data.body;
        // The digest stored is computed from the body itself, not copied from the remote hash.
        const Md5Digest digest = Md5(body);
        if (!tran.SetBlob(*item, Aid(tran, Wk::RESOURCE_DATA), 0, AsBytes(body)) ||
            !tran.SetUInt(*item, Aid(tran, Wk::RESOURCE_DATA_SIZE),
                          static_cast<uint32_t>(body.size())) ||
            !tran.SetBlob(*item, dataMd5Aid, 0, digest)) {
          ThrowStoreError("Can't set resource data");
        }
        engine.AddPendingBytes(body.size());
        remote.data.body.clear();
        remote.data.body.shrink_to_fit();
      }
      // Dimensions and attributes.
      if (remote.__isset.width) tran.SetUInt(*item, Aid(tran, Wk::RESOURCE_WIDTH), remote.width);
      if (remote.__isset.height) {
        tran.SetUInt(*item, Aid(tran, Wk::RESOURCE_HEIGHT), remote.height);
      }
      if (remote.__isset.duration) {
        tran.SetUInt(*item, Aid(tran, Wk::RESOURCE_DURATION), remote.duration);
      }
      // Attributes are fetched when absent, so the writes below always see a full set, and any
      // field still absent removes the local value.
      if (!remote.__isset.attributes) {
        engine.LogMore("* Retrieving resource attributes");
        engine.LogMore("* rsrc={%s}, note={%s}", remote.guid.c_str(), remote.noteGuid.c_str());
        engine.CallService("getResourceAttributes",
                           [&](srapi::NoteStoreClient& c, const std::string& t) {
                             c.getResourceAttributes(remote.attributes, t, remote.guid);
                           });
        remote.__isset.attributes = true;
      }
      const srapi::ResourceAttributes& a = remote.attributes;
      SetOrRemoveText(tran, *item, Wk::SOURCEURL, a.__isset.sourceURL, a.sourceURL);
      SetOrRemoveDate(tran, *item, Wk::TIMESTAMP, a.__isset.timestamp, a.timestamp);
      SetOrRemoveCoordinate(tran, *item, Wk::LATITUDE, a.__isset.latitude, a.latitude);
      SetOrRemoveCoordinate(tran, *item, Wk::LONGITUDE, a.__isset.longitude, a.longitude);
      SetOrRemoveCoordinate(tran, *item, Wk::ALTITUDE, a.__isset.altitude, a.altitude);
      SetOrRemoveText(tran, *item, Wk::CAMERA_MAKE, a.__isset.cameraMake, a.cameraMake);
      SetOrRemoveText(tran, *item, Wk::CAMERA_MODEL, a.__isset.cameraModel, a.cameraModel);
      SetOrRemoveText(tran, *item, Wk::RECO_TYPE, a.__isset.recoType, a.recoType);
      SetOrRemoveText(tran, *item, Wk::FILE_NAME, a.__isset.fileName, a.fileName);
      if (a.__isset.attachment) {
        // Attachment is stored as an unsigned 1 or 0; when absent, the value is removed.
        tran.SetUInt(*item, Aid(tran, Wk::ATTACHMENT), a.attachment ? 1 : 0);
      } else {
        RemoveIfPresent(tran, *item, Aid(tran, Wk::ATTACHMENT), kUIntAfl);
      }
      // Recognition.
      if (remote.__isset.recognition) {
        const srapi::Data& reco = remote.recognition;
        const uint32_t recoAid = Aid(tran, Wk::RECODATA);
        const uint32_t recoMd5Aid = Aid(tran, Wk::RECODATA_MD5);
        // A recognition size of 0 removes both the recognition text and its digest.
        if (reco.size == 0) {
          RemoveIfPresent(tran, *item, recoAid, kTextAfl);
          RemoveIfPresent(tran, *item, recoMd5Aid, kBlobAfl);
        } else if (reco.bodyHash.size() != 16 ||
                   !RecognitionDigestEquals(
                       tran, *item, reinterpret_cast<const uint8_t*>(reco.bodyHash.data()))) {
          // Recognition is rewritten when the hash is not 16 bytes or differs from the stored one,
          // fetching the body first if it was not sent.
          if (!reco.__isset.body) {
            fetchLine("* Retrieving resource reco data, size=%u", reco.size);
            engine.CallService("getResourceRecognition",
                               [&](srapi::NoteStoreClient& c, const std::string& t) {
                                 c.getResourceRecognition(remote.recognition.body, t, remote.guid);
                               });
          }
          SetRecognition(tran, *item, 0, Utf8ToUtf16(remote.recognition.body));
          engine.AddPendingBytes(remote.recognition.body.size());
          remote.recognition.body.clear();
        }
      }
      // Alternate data.
      if (remote.__isset.alternateData) {
        const srapi::Data& alt = remote.alternateData;
        const uint32_t altAid = Aid(tran, Wk::ALT_RESOURCE);
        const std::vector<uint32_t> existing = LinkTargets(*item, altAid, kListSide);
        bool same = false;
        // The alternate data is kept only when there is exactly one linked alternate item and its
        // data MD5 equals the remote hash.
        if (alt.size != 0 && existing.size() == 1) {
          CItem* current = tran.GetItem(existing.front());
          same = current && Md5Equals(current->Find(dataMd5Aid, kBlobAfl), alt.bodyHash);
        }
        if (!same) {
          std::string body;
          if (alt.size != 0) {
            // The body is copied from the download, or fetched into the copy when the download
            // left it out.
            body = alt.body;
            if (!alt.__isset.body) {
              fetchLine("* Retrieving alternate resource data, size=%u", alt.size);
              engine.CallService("getResourceAlternateData",
                                 [&](srapi::NoteStoreClient& c, const std::string& t) {
                                   c.getResourceAlternateData(body, t, remote.guid);
                                 });
            }
          }
          // Every existing alternate item is killed before any new one is made, so at most one
          // remains linked.
          for (uint32_t old : existing) tran.KillItem(old);
          if (alt.size != 0) {
            // The alternate is an unsynced resource named like the main one. It also takes the
            // main resource's data type and file name when those exist.
            CItem* created = CreateResource(tran, Guid{}, NameOf(*item));
            RequireCreated(created, "resource");
            const uint32_t altUid = created->uid();
            const Md5Digest digest = Md5(body);
            const uint32_t target[] = {altUid};
            const CAttr* type = item->Find(Aid(tran, Wk::RESOURCE_DATA_TYPE), kTextAfl);
            const CAttr* file = item->Find(Aid(tran, Wk::FILE_NAME), kTextAfl);
            const bool made =
                tran.SetBlob(*created, Aid(tran, Wk::RESOURCE_DATA), 0, AsBytes(body)) &&
                tran.SetUInt(*created, Aid(tran, Wk::RESOURCE_DATA_SIZE),
                             static_cast<uint32_t>(body.size())) &&
                tran.SetBlob(*created, dataMd5Aid, 0, digest) &&
                tran.Link(*item, altAid, kListSide, target) &&
                (!type || tran.SetText(*created, type->aid(), 0, type->GetTextUtf8())) &&
                (!file || tran.SetText(*created, file->aid(), 0, file->GetTextUtf8()));
            // If any step fails, the new alternate item is killed, while the main resource stays
            // unchanged.
            if (!made) tran.KillItem(altUid);
            engine.AddPendingBytes(body.size());
          }
          remote.alternateData.body.clear();
        }
      }
    } catch (const srapi::SRAPINotFoundException& e) {
      engine.LogMore("* SRAPINotFoundException: id=\"%s\" key=\"%s\"", e.id.c_str(), e.key.c_str());
      engine.LogMore("* guid=%s, noteGuid={%s}", remote.guid.c_str(), remote.noteGuid.c_str());
      // A not-found error for this resource's own guid triggers a resync that drops saved changes;
      // other errors are rethrown.
      if (e.id == "Resource.guid" && e.key == remote.guid) {
        throw CResyncException(CResyncException::DropSavedChanges);
      }
      throw;
    }
    engine.AddPendingBytes(1024);
    return uid;
  };
  // The caller's commit flags go to this resource's own frame.
  InFrame(engine, body, commitFlags);
}

void ExpungeLocally(CSync& engine, ExpungedKind kind, const std::string& text) {
  // The guid is parsed once, outside the frame; a zero guid finds no item, so nothing happens.
  const Guid guid = GuidFromService(text);
  InFrame(engine, [&](CTran& tran) -> uint32_t {
    CItem* item = FindByGuid(tran, guid);
    if (!item) return 0;
    const std::string name = NameUtf8(*item);
    if (kind != ExpungedKind::Notebook) {
      // Notes, tags and searches are killed directly; a failed kill logs nothing.
      if (!tran.KillItem(*item)) return 0;
      const char* line = kind == ExpungedKind::Note  ? "Expunged local note \"%s\""
                         : kind == ExpungedKind::Tag ? "Expunged local tag \"%s\""
                                                     : "Expunged local search \"%s\"";
      engine.LogMore(line, name.c_str());
      return 0;
    }
    const uint32_t notebookUid = item->uid();
    const uint32_t notebookAid = Aid(tran, Wk::NOTEBOOK);
    const uint32_t oldAid = Aid(tran, Wk::NOTEBOOKOLD);
    // Notes in the notebook that have no guid have never been synced, so they are moved to the
    // conflict notebook instead of being killed with it.
    for (uint32_t noteUid : LinkTargets(*item, notebookAid, kNotebookNoteSide)) {
      CItem* note = tran.GetItem(noteUid);
      if (!note || !note->guid().IsZero()) continue;
      SetNoteNotebook(tran, *note, engine.ConflictNotebook());
      engine.LogMore("Moved unsynced note \"%s\" from an expunged notebook \"%s\"",
                     NameUtf8(*note).c_str(), name.c_str());
    }
    // The notebook is looked up again after the moves, and the notes still linked to it are
    // gathered from both the active and the trashed links.
    CItem* notebook = tran.GetItem(notebookUid);
    if (!notebook) return 0;
    std::vector<uint32_t> notes = LinkTargets(*notebook, notebookAid, kNotebookNoteSide);
    const std::vector<uint32_t> trashed = LinkTargets(*notebook, oldAid, kNotebookNoteSide);
    notes.insert(notes.end(), trashed.begin(), trashed.end());
    bool killed = tran.KillItem(notebookUid);
    // Every kill is attempted, because KillItem is evaluated first in each step; killed stays true
    // only if all of them succeed, and only then is the expunge logged.
    for (uint32_t note : notes) killed = tran.KillItem(note) && killed;
    if (killed) engine.LogMore("Expunged local notebook \"%s\"", name.c_str());
    return 0;
  });
}

}  // namespace scrivora
