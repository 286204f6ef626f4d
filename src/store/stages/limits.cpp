/*
 * Checks a unit of work against the store's limits before it commits. ValidateTran collects the
 * created and modified items, runs per-type checks on their changed text, content length, link
 * counts and resource size, then checks store-wide counts for each type created in the unit. The
 * first breach stops validation: its message becomes the unit of work's error text and the result
 * is a failure with TRAN_LIMIT_CHECK_FAILED. CLimitsStage::BeforeCommit wires this into the
 * commit, skipping it when the commit flags ask for no limit check or the store is not open.
 */
#include "store/stages/limits.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/error_code.h"
#include "runtime/text.h"
#include "store/item_kinds.h"
#include "store/notes.h"
#include "store/posix_regex.h"
#include "store/stages/resource_data.h"

namespace scrivora {
namespace {

// The compiled form of each pattern, made on first use and kept for the
// process. The patterns keep the POSIX meaning of a closing "$", which also
// matches before one final line break.
const PosixRegex* CompiledPattern(const char* pattern) {
  // The static mutex guards the cache because commits on different threads may check text at the
  // same time.
  static std::mutex mutex;
  static std::map<std::string, PosixRegexPtr> compiled;
  std::lock_guard lock(mutex);
  auto it = compiled.find(pattern);
  // Whatever CompilePosixRegex returns is cached, including a null result, so a pattern is
  // compiled at most once; CheckText treats a null pattern as invalid characters.
  if (it == compiled.end()) it = compiled.emplace(pattern, CompilePosixRegex(pattern)).first;
  // The pointer outlives the lock because map entries are never erased and std::map nodes do not
  // move.
  return it->second.get();
}

// The refusal: the message becomes the unit of work's error text.
bool Refuse(CTran& tran, const std::string& message) {
  tran.set_error_text(Utf8ToUtf16(message));
  // Returning Fail's result is what gives BeforeCommit its false together with the refusal's error
  // code.
  return Fail(ErrorCode::TRAN_LIMIT_CHECK_FAILED);
}

// Checks a changed TEXT attribute with `check`; the message names the text
// and the result.
template <class Check>
bool CheckChangedText(CTran& tran, const CItem& item, uint32_t aid, const char* format,
                      Check&& check) {
  const CAttr* attr = item.Find(aid, kTextAfl);
  // Only a changed attribute is checked, so stored text that breaks a limit is not re-judged on an
  // unrelated edit.
  if (!IsChanged(attr)) return true;
  const std::u16string text = attr->GetText();
  const LimitCheck result = check(text);
  if (result == LimitCheck::Ok) return true;
  // For example, a 300-character tag name against a lower maximum yields "Tag \"<name>\" problem:
  // too long".
  return Refuse(tran, FormatText(format, std::string(attr->GetTextUtf8()).c_str(),
                                 LimitCheckText(static_cast<int32_t>(result)).c_str()));
}

bool CheckChangedText(CTran& tran, const CItem& item, uint32_t aid, const char* format,
                      const TextLimit& limit) {
  return CheckChangedText(tran, item, aid, format,
                          [&](std::u16string_view text) { return CheckText(text, limit); });
}

// A note is named by its name, or by its uid when it has none.
std::string NoteLabel(const CItem& note) {
  // Attribute 0 in text form is the name, matching the aid 0 used by the title and name checks.
  const CAttr* name = note.Find(0, kTextAfl);
  return name ? std::string(name->GetTextUtf8()) : std::to_string(note.uid());
}

size_t LinkCount(const CItem& item, uint32_t aid, uint32_t afl) {
  const CAttr* attr = item.FindLink(aid, afl);
  // An attribute found under the aid that is not of LINK type counts as zero links.
  return attr && attr->type() == AttrType::LINK ? attr->LinkCount() : 0;
}

bool CheckNote(CTran& tran, const CItem& note) {
  if (!CheckChangedText(tran, note, 0, "Note title \"%s\" problem: %s", limits::kNoteTitle)) {
    return false;
  }
  const std::string label = NoteLabel(note);
  const CAttr* content = ContentAttr(tran, note);
  if (IsChanged(content)) {
    const std::string_view text = content->GetTextUtf8();
    // Empty content is refused with its own message before the length test.
    if (text.empty())
      return Refuse(tran, FormatText("Note \"%s\" is missing content", label.c_str()));
    // The limits compare ContentLength's measure of the text, not its byte size.
    const uint32_t length = ContentLength(text);
    if (length < limits::kNoteContentMin) {
      return Refuse(tran, FormatText("Note \"%s\" content is too short %u, min is %u",
                                     label.c_str(), length, limits::kNoteContentMin));
    }
    if (length > limits::kNoteContentMax) {
      return Refuse(tran, FormatText("Note \"%s\" content is too long %u, max is %u", label.c_str(),
                                     length, limits::kNoteContentMax));
    }
  }
  const auto resources =
      static_cast<uint32_t>(LinkCount(note, AidOf(tran, Wk::RESOURCE), kListSide));
  // The comparison is strict, so a note with exactly kResourcesPerNote resources passes; the tag
  // check below works the same way.
  if (resources > limits::kResourcesPerNote) {
    return Refuse(tran, FormatText("Note \"%s\" has too many resources %u, max is %u",
                                   label.c_str(), resources, limits::kResourcesPerNote));
  }
  const auto tags = static_cast<uint32_t>(LinkCount(note, AidOf(tran, Wk::CATEGORY), kNoteTagSide));
  if (tags > limits::kTagsPerNote) {
    return Refuse(tran, FormatText("Note \"%s\" has too many tags %u, max is %u", label.c_str(),
                                   tags, limits::kTagsPerNote));
  }
  return true;
}

bool CheckResource(CTran& tran, const CItem& resource) {
  // A resource linked on the member side of an alternate resource returns before any size check.
  if (resource.FindLink(AidOf(tran, Wk::ALT_RESOURCE), kMemberSide)) return true;
  const uint32_t data_aid = AidOf(tran, Wk::RESOURCE_DATA);
  const CAttr* inline_data = resource.Find(data_aid, kBlobAfl);
  const CAttr* external = resource.Find(data_aid, kLongAfl);
  // The size is computed only when the inline blob or the external-data attribute changed.
  if (!IsChanged(inline_data) && !IsChanged(external)) return true;
  const uint64_t size = ResourceDataSize(tran, resource);
  if (size <= limits::kResourceDataSize) return true;
  // The 64-bit size is clamped to UINT32_MAX so it fits the %u format.
  return Refuse(tran, FormatText("Resource size is too large %u, max is %u",
                                 static_cast<unsigned>(std::min<uint64_t>(size, UINT32_MAX)),
                                 limits::kResourceDataSize));
}

bool CheckNotebook(CTran& tran, const CItem& notebook) {
  if (!CheckChangedText(tran, notebook, 0, "Notebook name \"%s\" problem: %s",
                        limits::kNotebookName)) {
    return false;
  }
  if (!CheckChangedText(tran, notebook, AidOf(tran, Wk::URI), "Notebook URI \"%s\" problem: %s",
                        [](std::u16string_view text) {
                          // The URI must first pass the publishing URI limit; only then is it
                          // compared against the first reserved URI.
                          return CheckTextInSet(text, {limits::kReservedUris[0]},
                                                limits::kPublishingUri);
                        })) {
    return false;
  }
  return CheckChangedText(tran, notebook, AidOf(tran, Wk::DESCRIPTION),
                          "Notebook description \"%s\" problem: %s", limits::kNotebookDescription);
}

bool CheckSavedSearch(CTran& tran, const CItem& search) {
  return CheckChangedText(tran, search, 0, "Saved search name \"%s\" problem: %s",
                          limits::kSavedSearchName) &&
         CheckChangedText(tran, search, AidOf(tran, Wk::QUERY),
                          "Saved search query \"%s\" problem: %s", limits::kSavedSearchQuery);
}

bool CheckItem(CTran& tran, const CItem& item) {
  switch (item.type()) {
    case kTypeNote:
      return CheckNote(tran, item);
    case kTypeTag:
      return CheckChangedText(tran, item, 0, "Tag \"%s\" problem: %s", limits::kTagName);
    case kTypeResource:
      return CheckResource(tran, item);
    case kTypeNotebook:
      return CheckNotebook(tran, item);
    case kTypeSavedSearch:
      return CheckSavedSearch(tran, item);
    // Items of any other type pass without checks.
    default:
      return true;
  }
}

uint32_t ListSize(CTran& tran, Wk list) {
  return static_cast<uint32_t>(ListMembers(tran, list).size());
}

std::vector<uint32_t> NonLocalNotebooks(CTran& tran) {
  std::vector<uint32_t> found;
  for (uint32_t uid : ListMembers(tran, Wk::NOTEBOOKS)) {
    const CItem* notebook = tran.GetItem(uid);
    if (notebook && GetNotebookType(tran, *notebook) != kNotebookLocal) found.push_back(uid);
  }
  return found;
}

// created is indexed by item type, so a store-wide count runs only when this unit created an item
// of that type; merely modifying items never triggers one.
bool CheckCounts(CTran& tran, const bool (&created)[kTypeAdvertisement + 1]) {
  if (created[kTypeTag]) {
    const uint32_t tags = ListSize(tran, Wk::CATEGORIES);
    if (tags > limits::kTagsInStore) {
      return Refuse(tran, FormatText("Too many tags %u, max is %u", tags, limits::kTagsInStore));
    }
  }
  if (created[kTypeSavedSearch]) {
    const uint32_t searches = ListSize(tran, Wk::SAVED_SEARCHES);
    if (searches > limits::kSavedSearchesInStore) {
      return Refuse(tran, FormatText("Too many saved searches %u, max is %u", searches,
                                     limits::kSavedSearchesInStore));
    }
  }
  // The total notebook count bounds the non-local count, so the costlier scan of notebook types
  // runs only when the total reaches the limit; with a limit of 250 and 100 notebooks, it is
  // skipped.
  if (created[kTypeNotebook] && ListSize(tran, Wk::NOTEBOOKS) >= limits::kSyncedNotebooks) {
    const auto synced = static_cast<uint32_t>(NonLocalNotebooks(tran).size());
    if (synced > limits::kSyncedNotebooks) {
      return Refuse(tran, FormatText("Too many non local notebooks %u, max is %u", synced,
                                     limits::kSyncedNotebooks));
    }
  }
  // Notes are summed from the note links of every non-local notebook, in 64 bits, and this scan
  // runs only once the active-note list reaches the limit.
  if (created[kTypeNote] && ListSize(tran, Wk::ACTIVE_NOTES) >= limits::kNotesInSyncedNotebooks) {
    uint64_t notes = 0;
    const uint32_t notebook_aid = AidOf(tran, Wk::NOTEBOOK);
    for (uint32_t uid : NonLocalNotebooks(tran)) {
      if (const CItem* notebook = tran.GetItem(uid)) {
        notes += LinkCount(*notebook, notebook_aid, kNotebookNoteSide);
      }
    }
    if (notes > limits::kNotesInSyncedNotebooks) {
      return Refuse(tran, FormatText("Too many non local notes %u, max is %u",
                                     static_cast<unsigned>(std::min<uint64_t>(notes, UINT32_MAX)),
                                     limits::kNotesInSyncedNotebooks));
    }
  }
  return true;
}

}  // namespace

// Maps a LimitCheck code to its message words; an unknown code such as 9 becomes "code: 9".
std::string LimitCheckText(int32_t code) {
  switch (code) {
    case 0:
      return "OK";
    case 1:
      return "can't be empty";
    case 2:
      return "too short";
    case 3:
      return "too long";
    case 4:
      return "has invalid characters";
    case 5:
      return "has invalid value";
    default:
      return FormatText("code: %d", code);
  }
}

LimitCheck CheckText(std::u16string_view text, const TextLimit& limit) {
  const size_t length = text.size();
  // Length is in UTF-16 code units. When the minimum is 0 or 1 a short text reports Empty, so ""
  // against min 1 says "can't be empty"; "ab" against min 3 reports TooShort.
  if (length < limit.min) return limit.min < 2 ? LimitCheck::Empty : LimitCheck::TooShort;
  if (length > limit.max) return LimitCheck::TooLong;
  const PosixRegex* pattern = CompiledPattern(limit.pattern);
  // The pattern is matched against the UTF-8 form of the text, after the length checks pass.
  const std::string utf8 = Utf16ToUtf8(text);
  if (!pattern || !PosixRegexMatches(*pattern, utf8.data(), utf8.size())) {
    return LimitCheck::InvalidCharacters;
  }
  return LimitCheck::Ok;
}

LimitCheck CheckTextInSet(std::u16string_view text,
                          std::initializer_list<std::u16string_view> reserved,
                          const TextLimit& limit) {
  const LimitCheck result = CheckText(text, limit);
  if (result != LimitCheck::Ok) return result;
  // A reserved value must match exactly, code unit for code unit, to be refused as InvalidValue.
  return std::ranges::find(reserved, text) != reserved.end() ? LimitCheck::InvalidValue
                                                             : LimitCheck::Ok;
}

bool ValidateTran(CTran& tran) {
  bool created[kTypeAdvertisement + 1] = {};
  // The checks may load list and notebook items into the unit of work, so
  // the items to check are taken first.
  std::vector<const CItem*> pending;
  for (const auto& [uid, item] : tran.live_items()) {
    const ItemState state = item->state();
    if (state != ItemState::Created && state != ItemState::Modified) continue;
    pending.push_back(item.get());
    // Types above kTypeAdvertisement are still checked individually but never mark the created
    // array, which would overflow.
    if (state == ItemState::Created && item->type() <= kTypeAdvertisement) {
      created[item->type()] = true;
    }
  }
  for (const CItem* item : pending) {
    // Items are checked in the iteration order of live_items, and the first refusal ends
    // validation.
    if (!CheckItem(tran, *item)) return false;
  }
  return CheckCounts(tran, created);
}

bool CLimitsStage::BeforeCommit(CTran& tran, uint32_t flags) {
  // The kCommitNoLimitCheck flag and a store that is not open both let the commit through
  // unchecked.
  if ((flags & kCommitNoLimitCheck) || !tran.database().IsOpen()) return true;
  return ValidateTran(tran);
}

}  // namespace scrivora
