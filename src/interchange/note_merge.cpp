/*
 * Builds one new note from a list of existing ones inside the caller's unit of work. MergeNotes
 * holds the database read lock throughout. It creates the note in the first note's notebook, then
 * fills it from all the sources: the union of their tags, the earliest creation date, and the
 * first title and first non-empty text attributes. Each source then gives a header and its body to
 * a MergeSource part, and each of its resources is copied through CopyResourceItem, which also
 * copies alternatives. Any failure returns 0 at once, and whatever was already added stays in the
 * unit of work.
 */
#include "interchange/note_merge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "content/srml_document.h"
#include "runtime/error_code.h"
#include "runtime/time.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/rw_lock.h"
#include "store/stages/resource_data.h"
#include "store/tags.h"
#include "store/tran.h"

namespace scrivora {
namespace {

// Each attribute is taken on its own from the first source note with a non-empty value, so the
// author may come from one note and the source address from another.
constexpr Wk kFirstTextAttributes[] = {Wk::AUTHOR, Wk::SOURCE, Wk::SOURCEURL, Wk::SOURCEAPP};

// Empty both when the item has no text attribute with that aid and when the attribute's text is
// empty; MergeNotes treats the two alike.
std::u16string TextOf(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kTextAfl);
  return attr ? attr->GetText() : std::u16string();
}

// A new resource with every value of `source` and a copy of each of its
// alternatives, linked the same way; other links are not copied. Bytes the
// unit of work holds (a resource it made or changed) are taken from it;
// bytes it has only as a stored row are read from the store. Null when
// anything fails.
CItem* CopyResourceItem(CTran& tran, uint32_t source_uid) {
  CItem* source = tran.GetItem(source_uid);
  if (!source) return nullptr;
  CItem* copy = CreateResource(tran, Guid{}, u"");
  if (!copy) return nullptr;
  const uint32_t data_aid = AidOf(tran, Wk::RESOURCE_DATA);
  for (const auto& attr : source->attrs()) {
    // Links are skipped here because alternatives are rebuilt below. An attribute the new resource
    // already has with the same aid and flags, whether from CreateResource or from an earlier
    // attribute of the source, is kept rather than added twice.
    if (attr->type() == AttrType::LINK || copy->Find(attr->aid(), attr->afl())) continue;
    // A data attribute that is not a blob does not hold the bytes itself, so they are fetched and
    // stored on the copy as a blob at flags 0.
    if (attr->aid() == data_aid && attr->type() != AttrType::BLOB) {
      std::vector<uint8_t> bytes;
      if (!GetResourceData(tran.database(), source_uid, bytes) ||
          !tran.SetBlob(*copy, data_aid, 0, bytes)) {
        return nullptr;
      }
      continue;
    }
    std::unique_ptr<CAttr> value = CAttr::Clone(*attr);
    if (!value || !tran.AddAttr(*copy, std::move(value))) return nullptr;
  }
  const uint32_t alt_aid = AidOf(tran, Wk::ALT_RESOURCE);
  std::vector<uint32_t> alternates;
  // Recursion copies alternatives of alternatives too, so the whole tree under the source is
  // duplicated.
  for (uint32_t alternate : LinkTargets(*source, alt_aid, kListSide)) {
    CItem* alternate_copy = CopyResourceItem(tran, alternate);
    if (!alternate_copy) return nullptr;
    alternates.push_back(alternate_copy->uid());
  }
  // All alternative copies are linked in one call, in the source's order.
  if (!alternates.empty() && !tran.Link(*copy, alt_aid, kListSide, alternates)) return nullptr;
  return copy;
}

// A copy whose attachment fails is still left in the unit of work.
bool CopyResource(CTran& tran, CItem& note, uint32_t source_uid) {
  CItem* copy = CopyResourceItem(tran, source_uid);
  return copy && AddNoteResource(tran, note, copy->uid());
}

}  // namespace

uint32_t MergeNotes(CTran& tran, std::span<const uint32_t> notes, bool delete_sources) {
  // The comma expression records INVALID_PARAM and then returns 0.
  if (notes.empty()) return Fail(ErrorCode::INVALID_PARAM), 0;
  // Stored bytes are read while no commit can change them.
  ReadLockGuard guard(tran.database().lock());
  CItem* first = tran.GetItem(notes.front());
  if (!first) return 0;
  // Only the first note decides the notebook; a notebook of 0 means none is set on the merged
  // note.
  const uint32_t notebook = GetNoteNotebook(tran, *first);
  CItem* merged = CreateNote(tran, Guid{}, u"", 0);
  if (!merged || (notebook && !SetNoteNotebook(tran, *merged, notebook))) return 0;

  std::vector<CItem*> sources;
  std::vector<uint32_t> tags;
  // Every uid is looked up before any content work, so a missing note fails early. Tags are
  // collected in first-seen order: notes tagged {3,5} and {5,7} give {3,5,7}.
  for (uint32_t uid : notes) {
    CItem* note = tran.GetItem(uid);
    if (!note) return 0;
    sources.push_back(note);
    for (uint32_t tag : GetNoteTags(tran, *note)) {
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
  }
  if (!tags.empty() && !SetNoteTags(tran, *merged, tags)) return 0;

  // The earliest creation date; a note without one has no say (letting its
  // 0 in would throw away the dates seen before it).
  const uint32_t created_aid = AidOf(tran, Wk::DATE_CREATED);
  double created = 0;
  for (CItem* note : sources) {
    const CAttr* date = note->Find(created_aid, kDateAfl);
    const double value = date ? date->GetDate() : 0;
    // Dates 0, 500 and 300 in list order give 0 (skipped), then 500, then 300.
    if (value != 0 && (created == 0 || value < created)) created = value;
  }
  if (created != 0 && !tran.SetDate(*merged, created_aid, created)) return 0;

  // The title comes from the first note for which GetName succeeds, stored at aid 0 with flags 0.
  for (CItem* note : sources) {
    std::u16string title;
    if (GetName(*note, title)) {
      if (!tran.SetText(*merged, 0, 0, title)) return 0;
      break;
    }
  }
  for (Wk wk : kFirstTextAttributes) {
    const uint32_t aid = AidOf(tran, wk);
    for (CItem* note : sources) {
      const std::u16string value = TextOf(*note, aid);
      if (value.empty()) continue;
      if (!tran.SetText(*merged, aid, 0, value)) return 0;
      break;
    }
  }

  // One part per source, in list order; BuildMergedContent joins them into the merged body.
  std::vector<MergeSource> parts;
  const uint32_t flags_aid = AidOf(tran, Wk::FLAGS);
  for (CItem* note : sources) {
    MergeSource part;
    part.header.flags = GetFlags(*note, flags_aid);
    // The result is ignored, so a note without a name gets an empty title in its header.
    GetName(*note, part.header.title);
    part.header.source_url = TextOf(*note, AidOf(tran, Wk::SOURCEURL));
    part.header.author = TextOf(*note, AidOf(tran, Wk::AUTHOR));
    part.header.latitude = GetCoordinate(*note, AidOf(tran, Wk::LATITUDE));
    part.header.longitude = GetCoordinate(*note, AidOf(tran, Wk::LONGITUDE));
    GetNoteContent(tran, *note, part.content);
    parts.push_back(std::move(part));
    // The copies are attached to the merged note and the originals stay untouched, so deleting the
    // sources afterwards keeps the resources.
    for (uint32_t resource : GetNoteResources(tran, *note)) {
      if (!CopyResource(tran, *merged, resource)) return 0;
    }
  }
  if (!SetNoteContent(tran, *merged, BuildMergedContent(parts))) return 0;
  // Set last, after the content, so the update time follows every change made above.
  if (!tran.SetDate(*merged, AidOf(tran, Wk::DATE_UPDATED), Now())) return 0;

  // Deletion runs only after the merged note is complete. A failing delete still returns 0 with
  // the merged note and earlier deletions left in the unit of work.
  if (delete_sources) {
    for (uint32_t uid : notes) {
      if (!DeleteNote(tran, uid)) return 0;
    }
  }
  return merged->uid();
}

}  // namespace scrivora
