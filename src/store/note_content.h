#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "content/note_text.h"
#include "store/srbase.h"
#include "store/tran.h"

// The attributes a note derives from its content: length and digest, the
// title of its first line (unless the user chose one), the plain text for
// the full-text index and the source its hint flags name. Every change goes
// into the caller's unit of work; nothing is written until it commits. Used
// by one thread at a time (the unit of work's).
namespace scrivora {

class IInkComponent;

// Automatic titles.
inline constexpr std::u16string_view kUntitledNote = u"Untitled note";
inline constexpr std::u16string_view kErrorTitle = u"<error title>";

// Note FLAGS bits that hint at the note's source; the update consumes them.
inline constexpr uint32_t kNoteSourceHintMask = 0x7F;

// A title candidate made a valid note title: white space collapsed, empty
// as "Untitled note", a title too long cut to 252 characters and "...", any
// other invalid title "<error title>". Thread-safe.
std::u16string FinishTitle(std::u16string_view candidate);

// The text of the note in the unit of work, in the given mode, between a
// leading and a trailing space. SRML content (index 1) is stripped; in index
// mode the note's resources and their alternatives add the recognition words
// of images and the text of PDF documents. Ink content (index 4) gives what
// the ink component recognises. False, with the two spaces only, when the
// note has no content of index 1 or 4.
bool ExtractNoteText(CTran& tran, CItem& note, TextMode mode, std::u16string& text,
                     IInkComponent& ink);

// Brings the attributes derived from the content of the note `uid` up to
// date in `tran` (under the database's read lock): CONTENT_LENGTH and
// CONTENT_MD5; the title: an edited title that differs from the automatic
// one sets the user-title flag (bit 28), an edited empty or equal title
// clears it (the empty one becomes the automatic title), an unedited title
// follows the first line unless the flag is set; CONTENT_PLAIN, held for the
// index only; then the source step: the hint bits are cleared and, when the
// note has no SOURCE yet, the source they name is set. False when the unit
// of work cannot give the note, or it is not a note (INVALID_PARAM), or the
// note already has a SOURCE; otherwise true.
bool UpdateNoteContentAttributes(CTran& tran, uint32_t uid, IInkComponent& ink);
bool UpdateNoteContentAttributes(CTran& tran, uint32_t uid);

// The line-mode text of a stored note (attachments ignored); false when it
// has no content of index 1 or 4.
bool GetNotePlainText(CSRBase& database, uint32_t uid, std::u16string& text);

}  // namespace scrivora
