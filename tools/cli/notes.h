// Reading notes for listings: one row of display values per note, the sort
// orders of the note list, and the two output forms of a list of notes.
// Not thread-safe.
#ifndef SCRIVORA_TOOLS_CLI_NOTES_H
#define SCRIVORA_TOOLS_CLI_NOTES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "output.h"

namespace scrivora::cli {

struct NoteRow {
  uint32_t uid = 0;
  std::string title;
  std::string notebook;
  std::vector<std::string> tags;
  double created = 0;
  double updated = 0;  // the creation date while the note was never changed
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  uint32_t size = 0;
  bool trashed = false;
};

// One row per uid, in order, read through the note loader (committed state).
std::vector<NoteRow> ReadNotes(const Store& store, const std::vector<uint32_t>& uids,
                               Progress* progress);
NoteRow ReadNote(const Store& store, uint32_t uid);

// The sort keys of --sort, in the order the usage lines show them.
inline constexpr std::string_view kSortKeys = "title|created|updated|size";
// Throws a usage failure (through args) for an unknown key.
int SortCode(std::string_view key);
// The uids in the order of the sort code; uids the store has no row for drop
// out.
std::vector<uint32_t> SortNotes(const Store& store, std::vector<uint32_t> uids, int code,
                                bool descending);

// The row's fields as JSON members of the object being written.
Json& WriteNoteMembers(Json& json, const NoteRow& row);
// Notes as a table (uid, title, notebook, tags, updated, size) or a JSON array.
void PrintNotes(Context& context, const Store& store, const std::vector<uint32_t>& uids,
                bool trashed, bool json);

}  // namespace scrivora::cli

#endif  // SCRIVORA_TOOLS_CLI_NOTES_H
