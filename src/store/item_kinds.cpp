/*
 * Builds each kind of item on a unit of work. Every creation helper runs CreateKindItem's steps in
 * order (create, name, link into its list, stamp DATE_CREATED), and any later failure goes through
 * Abandon, so the caller gets either a finished item or null. A list is an item whose uid is the
 * same number as its well-known aid: ListMembers fetches the list item by that aid, and membership
 * links name it as their target. Flag fields go through SetFlagBits, which the notebook type,
 * sorting and default-notebook operations all share. Recognition text, its MD5 and the status bits
 * read from its root element are kept together.
 */
#include "store/item_kinds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "content/sax_parser.h"
#include "runtime/digest.h"
#include "runtime/error_code.h"
#include "runtime/text.h"
#include "runtime/time.h"
#include "store/srbase.h"

namespace scrivora {
namespace {

// Keeps the code of the step that failed while the item is killed again.
CItem* Abandon(CTran& tran, CItem* item) {
  // LastError is read before KillItem runs and restored afterwards, so the caller sees the code of
  // the step that failed and not whatever the cleanup leaves. A null item skips the kill but still
  // restores the code and yields null.
  const ErrorCode code = LastError();
  if (item) tran.KillItem(*item);
  SetLastError(code);
  return nullptr;
}

}  // namespace

// --- Lists and links ---

bool IsMember(const CTran& tran, const CItem& item, Wk list) {
  // The list's aid is both the attribute that holds the link and the uid it must contain. The
  // binary search relies on the link targets being kept in ascending order.
  const uint32_t aid = AidOf(tran, list);
  const CAttr* attr = item.Find(aid, kMemberSide);
  return attr && attr->type() == AttrType::LINK && std::ranges::binary_search(attr->Links(), aid);
}

bool LinkIntoList(CTran& tran, CItem& item, Wk list) {
  const uint32_t aid = AidOf(tran, list);
  // The one-element span is built from the local aid, so the list item is the only target written
  // from the member side.
  return tran.Link(item, aid, kMemberSide, std::span(&aid, 1));
}

bool UnlinkFromList(CTran& tran, CItem& item, Wk list) {
  const uint32_t aid = AidOf(tran, list);
  // The target to drop is the list uid, which is again the same number as the aid.
  return tran.Unlink(item, aid, aid);
}

std::vector<uint32_t> ListMembers(CTran& tran, Wk list) {
  const uint32_t aid = AidOf(tran, list);
  // If the list item does not load, the result is an empty vector, not a failure.
  CItem* item = tran.GetItem(aid);
  return item ? LinkTargets(*item, aid, kListSide) : std::vector<uint32_t>{};
}

std::vector<uint32_t> LinkTargets(const CItem& item, uint32_t aid, uint32_t afl) {
  const CAttr* attr = item.FindLink(aid, afl);
  // A missing attribute and one that is not of LINK type both read as having no targets.
  if (!attr || attr->type() != AttrType::LINK) return {};
  return attr->Links();
}

bool RemoveLinks(CTran& tran, CItem& item, uint32_t aid, uint32_t afl) {
  const CAttr* attr = item.FindLink(aid, afl);
  // An absent attribute counts as success. The afl passed on is the stored one, which can differ
  // from the requested afl in the MULTI bits that FindLink ignores.
  return !attr || tran.RemoveAttr(item, aid, attr->afl());
}

bool RemoveTargets(CTran& tran, CItem& item, uint32_t aid, uint32_t afl,
                   std::span<const uint32_t> targets) {
  std::vector<uint32_t> keep = LinkTargets(item, aid, afl);
  std::vector<uint32_t> gone(targets.begin(), targets.end());
  // The targets are sorted so that each kept uid is tested by binary search, and duplicates in
  // `targets` do no harm. For example, keep {3,5,9} and targets {9,3} give gone {3,9} and leave
  // keep {5}.
  std::ranges::sort(gone);
  std::erase_if(keep, [&](uint32_t uid) { return std::ranges::binary_search(gone, uid); });
  const CAttr* attr = item.FindLink(aid, afl);
  // An absent attribute means there is nothing to change, even though `keep` was computed.
  if (!attr) return true;
  // Removing every target deletes the attribute instead of storing an empty link list.
  if (keep.empty()) return tran.RemoveAttr(item, aid, attr->afl());
  return tran.SetLinks(item, aid, attr->afl(), keep);
}

bool RemoveIfPresent(CTran& tran, CItem& item, uint32_t aid, uint32_t afl) {
  // Works like RemoveLinks but needs an exact (aid, afl) match, MULTI bits included.
  return !item.Find(aid, afl) || tran.RemoveAttr(item, aid, afl);
}

// --- Creation ---

CItem* CreateKindItem(CTran& tran, const Guid& guid, uint32_t type, std::u16string_view name,
                      std::optional<Wk> list) {
  CItem* item = tran.CreateItem(guid, type);
  // No item exists yet, so the function returns without calling Abandon.
  if (!item) return nullptr;
  // The name is stored as TEXT aid 0 index 0, which is the attribute GetName reads. An empty name
  // leaves that attribute absent.
  if (!name.empty() && !tran.SetText(*item, 0, 0, name)) return Abandon(tran, item);
  if (list && !LinkIntoList(tran, *item, *list)) return Abandon(tran, item);
  // DATE_CREATED is stamped last, so any item that is returned has finished every earlier step.
  if (!tran.SetDate(*item, AidOf(tran, Wk::DATE_CREATED), Now())) return Abandon(tran, item);
  return item;
}

CItem* CreateNote(CTran& tran, const Guid& guid, std::u16string_view title, uint32_t trash) {
  // The check runs before anything is created. The comma expression records INVALID_PARAM and
  // yields null.
  if (trash > 1) return Fail(ErrorCode::INVALID_PARAM), nullptr;
  // Only 0 and 1 get here: 1 selects DELETED_NOTES and 0 selects ACTIVE_NOTES.
  return CreateKindItem(tran, guid, kTypeNote, title, trash ? Wk::DELETED_NOTES : Wk::ACTIVE_NOTES);
}

CItem* CreateTag(CTran& tran, const Guid& guid, std::u16string_view name) {
  return CreateKindItem(tran, guid, kTypeTag, name, Wk::CATEGORIES);
}

CItem* CreateLocation(CTran& tran, std::u16string_view name) {
  return CreateKindItem(tran, Guid{}, kTypeLocation, name, Wk::LOCATIONS);
}

CItem* CreateResource(CTran& tran, const Guid& guid, std::u16string_view name) {
  return CreateKindItem(tran, guid, kTypeResource, name, Wk::RESOURCES);
}

CItem* CreateNotebook(CTran& tran, const Guid& guid, std::u16string_view name) {
  return CreateKindItem(tran, guid, kTypeNotebook, name, Wk::NOTEBOOKS);
}

CItem* CreateSynchronizedNotebook(CTran& tran, const Guid& guid, std::u16string_view name) {
  CItem* notebook = CreateNotebook(tran, guid, name);
  // kNotebookSynchronized is 0, so on a new notebook with no FLAGS attribute SetFlagBits computes
  // 0, writes nothing and returns true.
  if (notebook && !SetNotebookType(tran, *notebook, kNotebookSynchronized)) {
    return Abandon(tran, notebook);
  }
  return notebook;
}

CItem* CreateLocalNotebook(CTran& tran, const Guid& guid, std::u16string_view name) {
  CItem* notebook = CreateNotebook(tran, guid, name);
  // kNotebookLocal adds a FLAGS attribute holding 0x2.
  if (notebook && !SetNotebookType(tran, *notebook, kNotebookLocal)) {
    return Abandon(tran, notebook);
  }
  return notebook;
}

CItem* CreatePublishedNotebook(CTran& tran, const Guid& guid, std::u16string_view name,
                               const char16_t* uri, const char16_t* description,
                               uint32_t sort_field, bool ascending) {
  CItem* notebook = CreateNotebook(tran, guid, name);
  if (!notebook) return nullptr;
  // The && chain stops at the first step that fails, and Abandon then kills the half-built
  // notebook. A null uri or description is stored as empty text rather than left out.
  const bool ok =
      SetNotebookType(tran, *notebook, kNotebookPublished) &&
      tran.SetText(*notebook, AidOf(tran, Wk::URI), 0, std::u16string_view(uri ? uri : u"")) &&
      tran.SetText(*notebook, AidOf(tran, Wk::DESCRIPTION), 0,
                   std::u16string_view(description ? description : u"")) &&
      SetNotebookSorting(tran, *notebook, sort_field, ascending);
  return ok ? notebook : Abandon(tran, notebook);
}

CItem* CreateQuery(CTran& tran, std::u16string_view name) {
  return CreateKindItem(tran, Guid{}, kTypeQuery, name, Wk::QUERIES);
}

CItem* CreateAdvertisement(CTran& tran, std::u16string_view name) {
  return CreateKindItem(tran, Guid{}, kTypeAdvertisement, name, Wk::ADS);
}

CItem* CreateGenericItem(CTran& tran, std::u16string_view name, uint32_t type) {
  return CreateKindItem(tran, Guid{}, type, name, std::nullopt);
}

// --- Flag fields ---

uint32_t GetFlags(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kUIntAfl);
  // A missing attribute and a stored zero read the same.
  return attr ? attr->GetUInt() : 0;
}

bool SetFlagBits(CTran& tran, CItem& item, uint32_t aid, uint32_t mask, uint32_t value) {
  const CAttr* attr = item.Find(aid, kUIntAfl);
  const uint32_t old = attr ? attr->GetUInt() : 0;
  // Only the mask is cleared; `value` is ORed in as given, so its bits outside the mask are set
  // too. SetNotebookType masks the value before calling. Example: old 0x31, mask 0x6 and value 0x4
  // give 0x35.
  const uint32_t flags = (old & ~mask) | value;
  // The write is skipped when nothing would change: either the attribute already holds the result,
  // or it is absent and the result is 0, which it already reads as. Example: with the attribute
  // absent, mask 0x1 and value 0 add no attribute.
  if (flags == old && (attr || flags == 0)) return true;
  return tran.SetUInt(item, aid, flags) != nullptr;
}

// --- Notebooks ---

uint32_t GetNotebookType(const CTran& tran, const CItem& notebook) {
  // Example: FLAGS 0x35 masked with 0x6 gives 0x4, a published notebook.
  return GetFlags(notebook, AidOf(tran, Wk::FLAGS)) & kNotebookTypeMask;
}

bool SetNotebookType(CTran& tran, CItem& notebook, uint32_t type) {
  return SetFlagBits(tran, notebook, AidOf(tran, Wk::FLAGS), kNotebookTypeMask,
                     type & kNotebookTypeMask);
}

bool SetNotebookSorting(CTran& tran, CItem& notebook, uint32_t field, bool ascending) {
  // Any field other than 1 clears 0x10. Field 1 ascending gives 0x30; field 7 descending gives 0.
  const uint32_t bits =
      (field == 1 ? kNotebookSortField : 0) | (ascending ? kNotebookAscending : 0);
  return SetFlagBits(tran, notebook, AidOf(tran, Wk::FLAGS),
                     kNotebookSortField | kNotebookAscending, bits);
}

void NotebookSortingFromFlags(uint32_t flags, uint32_t& field, bool& ascending) {
  // This inverts SetNotebookSorting: 0x30 gives field 1 and ascending true. A field other than 0
  // or 1 that was set through SetNotebookSorting reads back as 0.
  field = (flags & kNotebookSortField) ? 1 : 0;
  ascending = (flags & kNotebookAscending) != 0;
}

uint32_t GetDefaultNotebook(CTran& tran) {
  const uint32_t flags_aid = AidOf(tran, Wk::FLAGS);
  // Notebooks are visited in the order of the NOTEBOOKS link value, and the first flagged one wins
  // if several carry the bit. Members that do not load are skipped.
  for (uint32_t uid : ListMembers(tran, Wk::NOTEBOOKS)) {
    const CItem* notebook = tran.GetItem(uid);
    if (notebook && (GetFlags(*notebook, flags_aid) & kNotebookDefault)) return uid;
  }
  return 0;
}

bool SetDefaultNotebook(CTran& tran, uint32_t notebook) {
  CItem* chosen = tran.GetItem(notebook);
  // The call fails when the uid does not load.
  if (!chosen) return false;
  const uint32_t current = GetDefaultNotebook(tran);
  // If the chosen notebook is already the default, nothing is written.
  if (current == notebook) return true;
  const uint32_t flags_aid = AidOf(tran, Wk::FLAGS);
  // The previous default is cleared before the chosen one is set. If it cannot be loaded or
  // cleared, the function returns before the chosen notebook is touched.
  if (current) {
    CItem* previous = tran.GetItem(current);
    if (!previous || !SetFlagBits(tran, *previous, flags_aid, kNotebookDefault, 0)) return false;
  }
  return SetFlagBits(tran, *chosen, flags_aid, kNotebookDefault, kNotebookDefault);
}

// --- Resources of a note, recognition data ---

std::vector<uint32_t> GetNoteResources(const CTran& tran, const CItem& note) {
  return LinkTargets(note, AidOf(tran, Wk::RESOURCE), kListSide);
}

bool HasAlternativeResources(const CTran& tran, const CItem& note) {
  return !LinkTargets(note, AidOf(tran, Wk::ALT_RESOURCE), kListSide).empty();
}

bool AddNoteResource(CTran& tran, CItem& note, uint32_t resource) {
  // The one-element span adds only this resource to the note's (RESOURCE, kListSide) link.
  return tran.Link(note, AidOf(tran, Wk::RESOURCE), kListSide, std::span(&resource, 1));
}

bool SetRecognition(CTran& tran, CItem& resource, uint32_t index, std::u16string_view text) {
  const uint32_t data_aid = AidOf(tran, Wk::RECODATA);
  const uint32_t md5_aid = AidOf(tran, Wk::RECODATA_MD5);
  // The MD5 for index n sits under the blob afl of the same index and pairs with RECODATA's text
  // afl of n.
  const uint32_t md5_afl = IndexAfl(kBlobAfl, index);
  if (text.empty()) {
    // Each removal succeeds when its attribute is already absent, so clearing missing data returns
    // true.
    return RemoveIfPresent(tran, resource, data_aid, IndexAfl(kTextAfl, index)) &&
           RemoveIfPresent(tran, resource, md5_aid, md5_afl);
  }
  const CAttr* stored = tran.SetText(resource, data_aid, index, text);
  if (!stored) {
    // The error code is saved, the digest of the same index is removed so it does not sit beside
    // text it may not match, and Fail restores the code and returns false.
    const ErrorCode code = LastError();
    RemoveIfPresent(tran, resource, md5_aid, md5_afl);
    return Fail(code);
  }
  // The digest is computed from the attribute just stored, so it covers the value as the item
  // holds it.
  const Md5Digest digest = stored->ComputeDigest();
  return tran.SetBlob(resource, md5_aid, index, digest) != nullptr;
}

bool GetRecognition(const CTran& tran, const CItem& resource, uint32_t index, std::string& utf8) {
  // Index n is read under the text afl of n. When the attribute is missing, `utf8` is left
  // untouched.
  const CAttr* attr = resource.Find(AidOf(tran, Wk::RECODATA), IndexAfl(kTextAfl, index));
  if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND);
  utf8.assign(attr->GetTextUtf8());
  return true;
}

bool RecognitionDigestEquals(const CTran& tran, const CItem& resource, const uint8_t digest[16]) {
  const CAttr* md5 = resource.Find(AidOf(tran, Wk::RECODATA_MD5), kBlobAfl);
  // The stored digest is used only when it holds exactly 16 bytes. If it is absent or any other
  // size, the code hashes the index-0 text instead, and no text gives false.
  if (md5 && md5->size() == 16) return std::memcmp(md5->bytes().data(), digest, 16) == 0;
  const CAttr* data = resource.Find(AidOf(tran, Wk::RECODATA), kTextAfl);
  return data && data->DigestEquals(digest);
}

namespace {

struct RecognitionValue {
  std::u16string_view text;
  uint32_t bits;
};

// The docType bits sit below 0x100 and the objType bits start at 0x100, so ORing one of each never
// mixes them.
constexpr RecognitionValue kDocTypes[] = {{u"unknown", 0x1},
                                          {u"printed", 0x2},
                                          {u"speech", 0x4},
                                          {u"handwritten", 0x8},
                                          {u"picture", 0x10}};
constexpr RecognitionValue kObjTypes[] = {{u"image", 0x100},
                                          {u"ink", 0x200},
                                          {u"audio", 0x400},
                                          {u"video", 0x800},
                                          {u"document", 0x1000}};

// The match is exact and case-sensitive; an unknown or empty value contributes 0.
uint32_t LookUp(std::span<const RecognitionValue> table, std::u16string_view text) {
  for (const RecognitionValue& value : table) {
    if (value.text == text) return value.bits;
  }
  return 0;
}

// Reads the root element's status and stops the parse there.
class RootStatus final : public SAXParserCallback {
 public:
  bool OnStartElement(std::u16string_view name,
                      std::span<const std::u16string> attributes) override {
    if (name == u"recoIndex") {
      // Example: docType "printed" and objType "image" give 0x2 | 0x100 = 0x102.
      status = LookUp(kDocTypes, AttributeValue(attributes, u"docType")) |
               LookUp(kObjTypes, AttributeValue(attributes, u"objType"));
    }
    // Returning false stops the parse after the first start element, so only the root is ever
    // examined and nested elements add nothing.
    return false;
  }
  uint32_t status = 0;
};

}  // namespace

uint32_t RecognitionStatus(std::string_view utf8) {
  RootStatus root;
  SAXParser parser(&root);
  // The parse result is not checked. Input that fails before a recoIndex root is reached leaves
  // the status at 0.
  parser.FeedUtf8(utf8.data(), utf8.size());
  return root.status;
}

uint32_t NoteRecognitionStatus(CTran& tran, const CItem& note) {
  uint32_t status = 0;
  for (uint32_t uid : GetNoteResources(tran, note)) {
    const CItem* resource = tran.GetItem(uid);
    std::string utf8;
    // Only the index-0 recognition of each resource counts; resources that do not load or have no
    // data add nothing.
    if (resource && GetRecognition(tran, *resource, 0, utf8)) status |= RecognitionStatus(utf8);
  }
  return status;
}

// --- Coordinates ---

bool SetCoordinate(CTran& tran, CItem& item, uint32_t aid, double value) {
  // The 400 bytes hold any finite double in fixed notation: up to 309 integer digits plus sign,
  // point and 14 decimals.
  char text[400];
  // Fixed notation with 14 decimals, so 47.5 is stored as "47.50000000000000".
  std::snprintf(text, sizeof text, "%.14lf", value);
  return tran.SetText(item, aid, 0, std::string_view(text)) != nullptr;
}

double GetCoordinate(const CItem& item, uint32_t aid) {
  const CAttr* attr = item.Find(aid, kTextAfl);
  return attr ? ParseCoordinate(attr->GetTextUtf8()) : 0.0;
}

double ParseCoordinate(std::string_view utf8) {
  // The copy gives sscanf a NUL-terminated string, which a string_view does not guarantee.
  const std::string text(utf8);
  double value = 0.0;
  // Text that does not begin with a number reads as 0.0, the same as a stored 0.0. "12abc" reads
  // as 12.
  return std::sscanf(text.c_str(), "%lf", &value) == 1 ? value : 0.0;
}

// --- Single values ---

bool GetName(const CItem& item, std::u16string& name) {
  // The name is cleared first, so a failure leaves it empty.
  name.clear();
  const CAttr* attr = item.Find(0, kTextAfl);
  if (!attr) return Fail(ErrorCode::ATTR_NOT_FOUND);
  name = attr->GetText();
  return true;
}

bool SetScore(CTran& tran, CItem& ad, double score) {
  // The score travels through SetDate as the raw bytes of a double.
  return tran.SetDate(ad, AidOf(tran, Wk::AD_SCORE), score) != nullptr;
}

bool GetScore(const CTran& tran, const CItem& ad, double& score) {
  const CAttr* attr = ad.Find(AidOf(tran, Wk::AD_SCORE), kDateAfl);
  // A missing score sets 0.0 and also fails with ATTR_NOT_FOUND.
  score = attr ? attr->GetDate() : 0.0;
  return attr != nullptr || Fail(ErrorCode::ATTR_NOT_FOUND);
}

}  // namespace scrivora
