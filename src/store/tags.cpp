/*
 * Helpers that run on a unit of work (CTran): note–tag links under the CATEGORY aid, the tag tree
 * under SUBCATEGORY, saved searches and query text, and the queries digest kept on the base item.
 * Each call looks up its aid through AidOf, so the aid always matches the store the unit of work
 * belongs to. Links are named by a (aid, side) pair, and GetX reads the same pair that SetX, AddX
 * and DelX write. CTagRemovalStage plugs into the before-commit hook and re-stamps notes whose tag
 * links were removed in this unit of work.
 */
#include "store/tags.h"

#include <algorithm>
#include <memory>

#include "platform/text_case.h"
#include "runtime/digest.h"
#include "runtime/error_code.h"
#include "runtime/time.h"

namespace scrivora {
namespace {

// These are the mask and value passed to SetFlagBits when a query is stored. The mask spans nine
// bits, but GetSavedSearchQuery reads back only the low eight.
constexpr uint32_t kSavedSearchFlags = 0x1FF;
constexpr uint32_t kSavedSearchStored = 0x1;

uint32_t CategoryAid(const CTran& tran) {
  return AidOf(tran, Wk::CATEGORY);
}
uint32_t SubCategoryAid(const CTran& tran) {
  return AidOf(tran, Wk::SUBCATEGORY);
}

}  // namespace

// --- Tags of a note / notes of a tag ---

std::vector<uint32_t> GetNoteTags(const CTran& tran, const CItem& note) {
  return LinkTargets(note, CategoryAid(tran), kNoteTagSide);
}
bool SetNoteTags(CTran& tran, CItem& note, std::span<const uint32_t> tags) {
  // An empty list clears the whole link attribute through RemoveLinks instead of asking SetLinks
  // for zero targets.
  if (tags.empty()) return RemoveLinks(tran, note, CategoryAid(tran), kNoteTagSide);
  return tran.SetLinks(note, CategoryAid(tran), kNoteTagSide, tags);
}
bool AddNoteTags(CTran& tran, CItem& note, std::span<const uint32_t> tags) {
  // An empty list succeeds without touching the note; the short circuit skips Link entirely.
  return tags.empty() || tran.Link(note, CategoryAid(tran), kNoteTagSide, tags);
}
bool DelNoteTags(CTran& tran, CItem& note, std::span<const uint32_t> tags) {
  return RemoveTargets(tran, note, CategoryAid(tran), kNoteTagSide, tags);
}
std::vector<uint32_t> GetTagNotes(const CTran& tran, const CItem& tag) {
  return LinkTargets(tag, CategoryAid(tran), kTagNoteSide);
}
bool SetTagNotes(CTran& tran, CItem& tag, std::span<const uint32_t> notes) {
  if (notes.empty()) return RemoveLinks(tran, tag, CategoryAid(tran), kTagNoteSide);
  return tran.SetLinks(tag, CategoryAid(tran), kTagNoteSide, notes);
}
bool AddTagNotes(CTran& tran, CItem& tag, std::span<const uint32_t> notes) {
  return notes.empty() || tran.Link(tag, CategoryAid(tran), kTagNoteSide, notes);
}
bool DelTagNotes(CTran& tran, CItem& tag, std::span<const uint32_t> notes) {
  return RemoveTargets(tran, tag, CategoryAid(tran), kTagNoteSide, notes);
}

std::u16string JoinTagNames(std::vector<std::u16string> names) {
  // The sort is stable, so names that differ only in case keep their input order. For example,
  // {"b", "A", "a"} gives "A, a, b".
  std::ranges::stable_sort(names, [](const std::u16string& a, const std::u16string& b) {
    return platform::CompareNoCase(a, b) < 0;
  });
  std::u16string text;
  for (const std::u16string& name : names) {
    if (!text.empty()) text += u", ";
    text += name;
  }
  return text;
}

// --- Hierarchy ---

std::vector<uint32_t> GetSubTags(const CTran& tran, const CItem& tag) {
  return LinkTargets(tag, SubCategoryAid(tran), kListSide);
}

uint32_t GetParentTag(const CTran& tran, const CItem& tag) {
  const std::vector<uint32_t> parents = LinkTargets(tag, SubCategoryAid(tran), kMemberSide);
  // Only the first target counts; SetParentTag keeps at most one parent link.
  return parents.empty() ? 0 : parents.front();
}

std::vector<uint32_t> GetParentTags(CTran& tran, uint32_t uid) {
  std::vector<uint32_t> chain;
  const CItem* tag = tran.GetItem(uid);
  while (tag) {
    const uint32_t parent = GetParentTag(tran, *tag);
    // The walk stops at a missing parent (0), at a parent equal to the start, or at a repeat. For
    // example, with A→B→A, starting from A collects B and then stops when it meets A, giving [B].
    if (!parent || parent == uid || std::ranges::find(chain, parent) != chain.end()) break;
    chain.push_back(parent);
    tag = tran.GetItem(parent);
  }
  return chain;
}

bool SetParentTag(CTran& tran, CItem& tag, uint32_t parent) {
  const uint32_t aid = SubCategoryAid(tran);
  // The old parent link goes first, and a failure there leaves nothing newly linked. Passing
  // parent 0 leaves the tag without a parent.
  if (!RemoveLinks(tran, tag, aid, kMemberSide)) return false;
  return !parent || tran.Link(tag, aid, kMemberSide, std::span(&parent, 1));
}

bool SetSubTags(CTran& tran, CItem& tag, std::span<const uint32_t> children) {
  const uint32_t aid = SubCategoryAid(tran);
  const std::vector<uint32_t> current = GetSubTags(tran, tag);
  for (uint32_t uid : children) {
    // binary_search needs `current` to be sorted. Children already listed keep their link; every
    // other child must first leave its previous parent.
    if (std::ranges::binary_search(current, uid)) continue;
    CItem* child = tran.GetItem(uid);
    if (!child || !RemoveLinks(tran, *child, aid, kMemberSide)) return false;
  }
  if (children.empty()) return RemoveLinks(tran, tag, aid, kListSide);
  return tran.SetLinks(tag, aid, kListSide, children);
}

bool AddSubTag(CTran& tran, CItem& tag, uint32_t child) {
  CItem* item = tran.GetItem(child);
  // Setting the child's parent replaces whatever parent it had before.
  return item && SetParentTag(tran, *item, tag.uid());
}

bool DelSubTags(CTran& tran, CItem& tag) {
  return RemoveLinks(tran, tag, SubCategoryAid(tran), kListSide);
}

bool CheckForCircularReference(CTran& tran, uint32_t tag, uint32_t other) {
  if (!tag) return false;
  // A tag counts as circular with itself. If C's ancestors are [B, A], then other == A returns
  // true.
  if (tag == other) return true;
  const std::vector<uint32_t> ancestors = GetParentTags(tran, tag);
  return std::ranges::find(ancestors, other) != ancestors.end();
}

// --- Saved searches and queries ---

CItem* CreateSavedSearch(CTran& tran, const Guid& guid, std::u16string_view name,
                         std::u16string_view query) {
  CItem* search = CreateKindItem(tran, guid, kTypeSavedSearch, name, Wk::SAVED_SEARCHES);
  // KillItem may overwrite the thread's error, so the code from the failed query step is saved
  // first and restored afterwards. This way the caller sees why creation failed.
  if (search && !SetSavedSearchQuery(tran, *search, query)) {
    const ErrorCode code = LastError();
    tran.KillItem(*search);
    SetLastError(code);
    return nullptr;
  }
  return search;
}

bool SetSavedSearchQuery(CTran& tran, CItem& search, std::u16string_view query) {
  return tran.SetText(search, AidOf(tran, Wk::QUERY), 0, query) &&
         SetFlagBits(tran, search, AidOf(tran, Wk::FLAGS), kSavedSearchFlags, kSavedSearchStored);
}

bool GetSavedSearchQuery(const CTran& tran, const CItem& search, std::u16string& query,
                         uint8_t& flags) {
  flags = static_cast<uint8_t>(GetFlags(search, AidOf(tran, Wk::FLAGS)) & 0xFF);
  GetQueryText(tran, search, query);
  // The query text has already been filled in (or cleared when QUERY is missing) even when flags
  // is 0 and the call reports ATTR_NOT_FOUND.
  return flags != 0 || Fail(ErrorCode::ATTR_NOT_FOUND);
}

bool SetQueryText(CTran& tran, CItem& query, std::u16string_view text) {
  return tran.SetText(query, AidOf(tran, Wk::QUERY), 0, text) != nullptr;
}

bool GetQueryText(const CTran& tran, const CItem& query, std::u16string& text) {
  text.clear();
  const CAttr* attr = query.Find(AidOf(tran, Wk::QUERY), kTextAfl);
  if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND);
  text = attr->GetText();
  return true;
}

std::vector<uint32_t> GetQueryNotes(const CTran& tran, const CItem& query) {
  return LinkTargets(query, CategoryAid(tran), kQueryNoteSide);
}

bool SetQueriesMd5(CTran& tran, std::u16string_view hex) {
  Md5Digest digest;
  // Text that does not parse as a digest returns false before the store is touched.
  if (!DigestFromText(hex, digest)) return false;
  CItem* base = tran.GetItem(AidOf(tran, Wk::BASE_ITEM));
  return base && tran.SetBlob(*base, AidOf(tran, Wk::SRATTRIBUTES_XML_MD5), 0, digest);
}

bool GetQueriesMd5(CTran& tran, std::u16string& hex) {
  hex.clear();
  const CItem* base = tran.GetItem(AidOf(tran, Wk::BASE_ITEM));
  const CAttr* attr = base ? base->Find(AidOf(tran, Wk::SRATTRIBUTES_XML_MD5), kBlobAfl) : nullptr;
  // Only a blob of exactly 16 bytes is accepted, since that is the size copied into the digest
  // below.
  if (!attr || attr->size() != 16) return Fail(ErrorCode::ATTR_NOT_FOUND);
  Md5Digest digest;
  std::copy_n(attr->bytes().begin(), 16, digest.begin());
  hex = DigestToText16(digest);
  return true;
}

// --- The commit stage ---

bool CTagRemovalStage::BeforeCommit(CTran& tran, uint32_t) {
  // Returning true lets the commit go on with nothing stamped.
  if (!tran.database().IsOpen()) return true;  // no well-known items to go by
  const uint32_t category = CategoryAid(tran);
  const uint32_t updated = AidOf(tran, Wk::DATE_UPDATED);
  std::vector<CItem*> stamped;
  for (const auto& [uid, item] : tran.live_items()) {
    const ItemState state = item->state();
    if (item->type() != kTypeNote) continue;
    if (state != ItemState::Created && state != ItemState::Modified) continue;
    // binary_search needs removed_aids() to be sorted. Only notes that are created or modified and
    // have lost a CATEGORY link are collected.
    if (std::ranges::binary_search(item->removed_aids(), category)) stamped.push_back(item.get());
  }
  // When no note qualifies, the stage returns without reading the clock.
  if (stamped.empty()) return true;
  const uint32_t deleted = AidOf(tran, Wk::DATE_DELETED);
  const double now = Now();
  for (CItem* note : stamped) {
    // A note trashed in this unit of work carries equal DATE_DELETED and
    // DATE_UPDATED; both move, so the two stay equal.
    const CAttr* trashed = note->Find(deleted, kDateAfl);
    const CAttr* stamp = note->Find(updated, kDateAfl);
    // The trash date is moved only when it is still unstored and equal to the update stamp, which
    // is the mark of a note trashed in this unit of work.
    const bool trashed_here = trashed && trashed->state() != AttrState::Stored && stamp &&
                              trashed->GetDate() == stamp->GetDate();
    if (trashed_here && !note->SetDate(deleted, now)) return false;
    // Each SetDate failure stops the stage with false, and the before-commit hook then cancels the
    // commit.
    if (!note->SetDate(updated, now)) return false;
  }
  return true;
}

}  // namespace scrivora
