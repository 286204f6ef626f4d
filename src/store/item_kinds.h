#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/guid.h"
#include "store/item.h"
#include "store/srbase.h"
#include "store/tran.h"
#include "store/well_known_items.h"

// The kinds of items and the rules that tie them together: creation into
// their lists, flag fields, notebooks and the default notebook, resources of
// a note, recognition data, advertisements and coordinates. Every operation
// works on a unit of work (the caller's thread owns it) and follows its
// rules; failures return false or null with the thread's error code. Items
// returned belong to the unit of work.
namespace scrivora {

// Link flags of the two ends of each relation.
inline constexpr uint32_t kListSide = 0x50;    // a list (or parent) lists its members
inline constexpr uint32_t kMemberSide = 0xA0;  // a member names its list
inline constexpr uint32_t kNoteTagSide = 0xD0;
inline constexpr uint32_t kTagNoteSide = 0xE0;
inline constexpr uint32_t kNoteQuerySide = 0x100D0;  // CATEGORY index 1
inline constexpr uint32_t kQueryNoteSide = 0x100E0;
inline constexpr uint32_t kNoteTrashedTagSide = 0x200D0;  // CATEGORY index 2
inline constexpr uint32_t kNoteNotebookSide = 0x90;
inline constexpr uint32_t kNotebookNoteSide = 0x60;

// Notebook FLAGS bits.
inline constexpr uint32_t kNotebookDefault = 0x1;
inline constexpr uint32_t kNotebookTypeMask = 0x6;
inline constexpr uint32_t kNotebookSynchronized = 0x0;
inline constexpr uint32_t kNotebookLocal = 0x2;
inline constexpr uint32_t kNotebookPublished = 0x4;
inline constexpr uint32_t kNotebookSortField = 0x10;
inline constexpr uint32_t kNotebookAscending = 0x20;

// The aid of a well-known attribute in the unit of work's store; 0 for a
// unit of work whose database is gone (its operations then fail with
// INVALID_PARAM).
inline uint32_t AidOf(const CTran& tran, Wk index) {
  return tran.attached() ? tran.database().aid(index) : 0;
}

// --- Lists and links ---

// Whether the item is a member of the list (it names the list in its
// (list, 0xA0) attribute).
bool IsMember(const CTran& tran, const CItem& item, Wk list);
bool LinkIntoList(CTran& tran, CItem& item, Wk list);
bool UnlinkFromList(CTran& tran, CItem& item, Wk list);
// The uids of a list's members, in the order of its link value.
std::vector<uint32_t> ListMembers(CTran& tran, Wk list);

// The targets of the item's LINK attribute (aid, afl), ignoring the MULTI
// bits; empty when it has none.
std::vector<uint32_t> LinkTargets(const CItem& item, uint32_t aid, uint32_t afl);
// Removes the item's (aid, afl) LINK attribute and the other ends; true when
// there was none.
bool RemoveLinks(CTran& tran, CItem& item, uint32_t aid, uint32_t afl);
// Takes the given targets out of the item's (aid, afl) attribute.
bool RemoveTargets(CTran& tran, CItem& item, uint32_t aid, uint32_t afl,
                   std::span<const uint32_t> targets);
// Removes an attribute when present.
bool RemoveIfPresent(CTran& tran, CItem& item, uint32_t aid, uint32_t afl);

// --- Creation ---

// Creates an item of `type` with `guid` (zero: none), names it when the name
// is not empty, links it into `list` and stamps DATE_CREATED with now. A
// failing step kills the item again and returns null.
CItem* CreateKindItem(CTran& tran, const Guid& guid, uint32_t type, std::u16string_view name,
                      std::optional<Wk> list);
// A note in ACTIVE_NOTES (trash 0) or DELETED_NOTES (trash 1); any other
// trash value fails with INVALID_PARAM and creates nothing.
CItem* CreateNote(CTran& tran, const Guid& guid, std::u16string_view title, uint32_t trash);
CItem* CreateTag(CTran& tran, const Guid& guid, std::u16string_view name);
CItem* CreateLocation(CTran& tran, std::u16string_view name);
CItem* CreateResource(CTran& tran, const Guid& guid, std::u16string_view name);
CItem* CreateNotebook(CTran& tran, const Guid& guid, std::u16string_view name);
CItem* CreateSynchronizedNotebook(CTran& tran, const Guid& guid, std::u16string_view name);
CItem* CreateLocalNotebook(CTran& tran, const Guid& guid, std::u16string_view name);
// A published notebook: type bits 4, URI and DESCRIPTION (null stores the
// empty text) and the sort bits.
CItem* CreatePublishedNotebook(CTran& tran, const Guid& guid, std::u16string_view name,
                               const char16_t* uri, const char16_t* description,
                               uint32_t sort_field, bool ascending);
CItem* CreateQuery(CTran& tran, std::u16string_view name);
CItem* CreateAdvertisement(CTran& tran, std::u16string_view name);
// Any type, zero guid, no list.
CItem* CreateGenericItem(CTran& tran, std::u16string_view name, uint32_t type);

// --- Flag fields (UINT; a missing attribute reads as 0) ---

uint32_t GetFlags(const CItem& item, uint32_t aid);
// Writes (old & ~mask) | value. The attribute is added only when the result
// is not 0, and the item is marked modified only when the value changes.
bool SetFlagBits(CTran& tran, CItem& item, uint32_t aid, uint32_t mask, uint32_t value);

// --- Notebooks ---

uint32_t GetNotebookType(const CTran& tran, const CItem& notebook);
bool SetNotebookType(CTran& tran, CItem& notebook, uint32_t type);
// Bit 0x10 is set only for field 1; bit 0x20 is the ascending flag.
bool SetNotebookSorting(CTran& tran, CItem& notebook, uint32_t field, bool ascending);
// The decoding of a FLAGS value into field and ascending.
void NotebookSortingFromFlags(uint32_t flags, uint32_t& field, bool& ascending);
// The first member of NOTEBOOKS whose FLAGS has bit 0x1; 0 when none.
uint32_t GetDefaultNotebook(CTran& tran);
bool SetDefaultNotebook(CTran& tran, uint32_t notebook);

// --- Resources of a note, recognition data ---

std::vector<uint32_t> GetNoteResources(const CTran& tran, const CItem& note);
bool HasAlternativeResources(const CTran& tran, const CItem& note);
bool AddNoteResource(CTran& tran, CItem& note, uint32_t resource);
// Stores RECODATA index n with RECODATA_MD5 index n as its MD5; an empty
// text removes both; when the text cannot be stored the MD5 goes.
bool SetRecognition(CTran& tran, CItem& resource, uint32_t index, std::u16string_view text);
bool GetRecognition(const CTran& tran, const CItem& resource, uint32_t index, std::string& utf8);
// Whether `digest` is the MD5 of the resource's recognition data (index 0):
// RECODATA_MD5 when it holds 16 bytes, else the MD5 of RECODATA.
bool RecognitionDigestEquals(const CTran& tran, const CItem& resource, const uint8_t digest[16]);

// The recognition status of recognition data: when its root element is
// recoIndex, the bits of its docType (unknown 0x1, printed 0x2, speech 0x4,
// handwritten 0x8, picture 0x10) and objType (image 0x100, ink 0x200, audio
// 0x400, video 0x800, document 0x1000) attributes; 0 for anything else.
uint32_t RecognitionStatus(std::string_view utf8);
// The OR of the recognition status of the note's (RESOURCE, 0x50) resources.
uint32_t NoteRecognitionStatus(CTran& tran, const CItem& note);

// --- Coordinates (text "%.14lf", read with "%lf"; unreadable reads 0.0) ---

bool SetCoordinate(CTran& tran, CItem& item, uint32_t aid, double value);
double GetCoordinate(const CItem& item, uint32_t aid);
// A stored coordinate text read with "%lf"; 0.0 when it is not a number.
double ParseCoordinate(std::string_view utf8);

// --- Single values ---

// The item's name (TEXT aid 0, index 0); false when missing.
bool GetName(const CItem& item, std::u16string& name);
// A double kept as the raw bytes of a DATE-typed value (advertisement score).
bool SetScore(CTran& tran, CItem& ad, double score);
bool GetScore(const CTran& tran, const CItem& ad, double& score);

}  // namespace scrivora
