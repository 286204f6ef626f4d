#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/item_kinds.h"
#include "store/srbase.h"

// Tags (categories) of notes and their hierarchy, saved searches and
// queries. Operations on a unit of work follow item_kinds.h. Both ends of
// every link are kept consistent by the unit of work's link operations.
namespace scrivora {

// --- Tags of a note / notes of a tag ---

std::vector<uint32_t> GetNoteTags(const CTran& tran, const CItem& note);
bool SetNoteTags(CTran& tran, CItem& note, std::span<const uint32_t> tags);
bool AddNoteTags(CTran& tran, CItem& note, std::span<const uint32_t> tags);
bool DelNoteTags(CTran& tran, CItem& note, std::span<const uint32_t> tags);
std::vector<uint32_t> GetTagNotes(const CTran& tran, const CItem& tag);
bool SetTagNotes(CTran& tran, CItem& tag, std::span<const uint32_t> notes);
bool AddTagNotes(CTran& tran, CItem& tag, std::span<const uint32_t> notes);
bool DelTagNotes(CTran& tran, CItem& tag, std::span<const uint32_t> notes);

// The tag text of a note: the names sorted with the case-insensitive locale
// comparison and joined with ", ".
std::u16string JoinTagNames(std::vector<std::u16string> names);

// --- Hierarchy (tags and queries): the parent lists its children ---

std::vector<uint32_t> GetSubTags(const CTran& tran, const CItem& tag);
// The parent, 0 when none.
uint32_t GetParentTag(const CTran& tran, const CItem& tag);
// The chain of ancestors, nearest first; a cycle in stored data ends the walk.
std::vector<uint32_t> GetParentTags(CTran& tran, uint32_t tag);
// Makes `parent` (0: none) the tag's only parent.
bool SetParentTag(CTran& tran, CItem& tag, uint32_t parent);
// Makes the children exactly `children`, each leaving its previous parent.
bool SetSubTags(CTran& tran, CItem& tag, std::span<const uint32_t> children);
bool AddSubTag(CTran& tran, CItem& tag, uint32_t child);
bool DelSubTags(CTran& tran, CItem& tag);
// True when `other` is `tag` itself or one of its ancestors; false when tag
// is 0. Callers check it before making `other` a child of `tag`.
bool CheckForCircularReference(CTran& tran, uint32_t tag, uint32_t other);

// --- Saved searches and queries ---

// A saved search in SAVED_SEARCHES with its query stored (see
// SetSavedSearchQuery); null, and nothing created, when a step fails.
CItem* CreateSavedSearch(CTran& tran, const Guid& guid, std::u16string_view name,
                         std::u16string_view query);
// Stores QUERY and sets FLAGS bits 0x1FF to 1.
bool SetSavedSearchQuery(CTran& tran, CItem& search, std::u16string_view query);
// The query text and the low byte of FLAGS; false when that byte is 0.
bool GetSavedSearchQuery(const CTran& tran, const CItem& search, std::u16string& query,
                         uint8_t& flags);
bool SetQueryText(CTran& tran, CItem& query, std::u16string_view text);
bool GetQueryText(const CTran& tran, const CItem& query, std::u16string& text);
std::vector<uint32_t> GetQueryNotes(const CTran& tran, const CItem& query);
// SRATTRIBUTES_XML_MD5 on the store item, as 32 hexadecimal digits.
bool SetQueriesMd5(CTran& tran, std::u16string_view hex);
bool GetQueriesMd5(CTran& tran, std::u16string& hex);

// The commit stage that stamps DATE_UPDATED on every created or modified
// note that lost a tag link (its removed aids include CATEGORY). Runs before
// anything is written, on the committing thread.
class CTagRemovalStage final : public ICommitStage {
 public:
  bool BeforeCommit(CTran& tran, uint32_t flags) override;
};

}  // namespace scrivora
