#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/item_kinds.h"

// The rules of notes: their notebook, the trash, the content with its derived
// length and digest, size, and whether a note must be uploaded. Operations on
// a unit of work follow item_kinds.h; the ones on a database read the stored
// data under the read lock on the calling thread's connection.
namespace scrivora {

class CSRBase;

// The flags words of a note's content: SRML (index 1) and ink (index 4).
inline constexpr uint32_t kContentAfl = IndexAfl(kTextAfl, 1);
inline constexpr uint32_t kInkContentAfl = IndexAfl(kTextAfl, 4);
// LOCAL_FLAGS: a UINT that never counts as a change to upload.
inline constexpr uint32_t kLocalFlagsAfl = kUIntAfl | kAflLocal;

// --- Notebook of a note ---

// NOTEBOOK for a note in ACTIVE_NOTES, NOTEBOOKOLD otherwise; 0 for none.
uint32_t GetNoteNotebook(const CTran& tran, const CItem& note);
// Links the note to `notebook` (0: none) through the attribute its list
// calls for, removing the other. The note must be in ACTIVE_NOTES or
// DELETED_NOTES and a notebook in NOTEBOOKS (INVALID_PARAM). A local notebook
// takes the note's guid (recorded as expunged at the next save) and its
// resources' guids.
bool SetNoteNotebook(CTran& tran, CItem& note, uint32_t notebook);
// Replaces the notes of a notebook (each leaves its previous notebook).
bool SetNotebookNotes(CTran& tran, CItem& notebook, std::span<const uint32_t> notes);
bool DelNotebookNotes(CTran& tran, CItem& notebook, std::span<const uint32_t> notes);

// --- Trash ---

// Moves an active note to the trash; a note in no active list is killed.
bool DeleteNote(CTran& tran, uint32_t note);
// Takes a note out of the trash; an active note succeeds untouched, a note
// in neither list fails (INVALID_PARAM).
bool RestoreNote(CTran& tran, uint32_t note);

// --- Content ---

// Characters of UTF-8 text after trailing NULs are dropped, one per sequence
// of one to six bytes; 0 when a sequence is invalid.
uint32_t ContentLength(std::string_view utf8);
// True when a content of at most 256 characters holds an sr-media element of
// the ink type: such content is stored at index 4.
bool IsInkContent(std::u16string_view text);
// Stores the content at index 1 (or 4 for ink) and recomputes CONTENT_LENGTH
// and CONTENT_MD5.
bool SetNoteContent(CTran& tran, CItem& note, std::u16string_view text);
// Recomputes CONTENT_LENGTH and CONTENT_MD5 from the content (removed when
// there is none).
bool UpdateContentDerived(CTran& tran, CItem& note);
// The note's content attribute: index 1, else index 4; null for none (not
// owned; it lives as long as the item).
const CAttr* ContentAttr(const CTran& tran, const CItem& note);
// Index 1, else index 4; false when there is none.
bool GetNoteContent(const CTran& tran, const CItem& note, std::string& utf8);

// Index of the first CONTENT row of the note, -1 for none.
int32_t GetNoteContentType(CSRBase& database, uint32_t note);
// The stored content bytes without the terminator plus the data size of
// each resource; 0 when there is no content.
uint32_t GetNoteSize(CSRBase& database, uint32_t note);
// The data size of a resource: RESOURCE_DATA_SIZE, else the length of inline
// RESOURCE_DATA.
uint32_t GetResourceDataSize(CSRBase& database, uint32_t resource);

// --- Upload ---

// Whether the note is not held back by LOCAL_FLAGS bits 0-2 or a local
// notebook (a note without notebook counts).
bool NoteCountsForUpload(CSRBase& database, uint32_t note);
// A resource counts when the note listing it in RESOURCE counts.
bool ResourceCountsForUpload(CSRBase& database, uint32_t resource);
// A listed note that counts for upload and has an unsent change in one of the
// synchronised attributes, itself or in one of its resources.
bool NoteSyncRequired(CSRBase& database, uint32_t note);
// The sorted aids whose changes make a note need uploading.
std::vector<uint32_t> SyncRequiredAids(const CSRBase& database);

}  // namespace scrivora
