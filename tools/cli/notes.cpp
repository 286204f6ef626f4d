#include "notes.h"

#include <array>
#include <ostream>
#include <utility>

#include "failure.h"
#include "library.h"

namespace scrivora::cli {
namespace {

// --sort keys and the store's sort codes (title, creation date, update date
// falling back to creation, size).
constexpr std::array<std::pair<std::string_view, int>, 4> kSortCodes = {
    {{"title", 0}, {"created", 2}, {"updated", 3}, {"size", 7}}};

std::string JoinTags(const std::vector<std::string>& tags) {
  std::string text;
  for (const std::string& tag : tags) text += (text.empty() ? "" : ", ") + tag;
  return text;
}

}  // namespace

NoteRow ReadNote(const Store& store, uint32_t uid, bool trashed) {
  SR_DATABASE* db = store.db();
  NoteRow row;
  row.uid = uid;
  row.trashed = trashed;
  Bstr title;
  SR_CHECKED(CSRBaseGetNoteTitle, db, uid, title.out());
  row.title = title.utf8();
  if (const uint32_t notebook = SR_CHECKED(CSRBaseGetNoteNotebook, db, uid)) {
    row.notebook = store.Name(notebook);
  }
  uint32_t* tags = nullptr;
  uint32_t count = 0;
  int flag = 0;
  CSRBaseGetNoteTags(db, uid, &tags, &count, &flag);
  for (const uint32_t tag : TakeUids(tags, count)) row.tags.push_back(store.Name(tag));
  if (flag != 0) FailInLibrary("CSRBaseGetNoteTags");
  row.created = SR_CHECKED(CSRBaseGetNoteCreatedDate, db, uid);
  row.updated = SR_CHECKED(CSRBaseGetNoteUpdatedDate, db, uid);
  row.latitude = SR_CHECKED(CSRBaseGetNoteLatitude, db, uid);
  row.longitude = SR_CHECKED(CSRBaseGetNoteLongitude, db, uid);
  row.altitude = SR_CHECKED(CSRBaseGetNoteAltitude, db, uid);
  row.size = SR_CHECKED(CSRBaseGetNoteSize, db, uid);
  return row;
}

int SortCode(std::string_view key) {
  for (const auto& [name, code] : kSortCodes) {
    if (name == key) return code;
  }
  throw Failure(kExitUsage, "unknown sort key \"" + std::string(key) + "\"",
                {"sort keys: " + std::string(kSortKeys)});
}

std::vector<uint32_t> SortNotes(const Store& store, std::vector<uint32_t> uids, int code,
                                bool descending) {
  if (uids.size() < 2) return uids;
  auto count = static_cast<uint32_t>(uids.size());
  if (!SR_CHECKED(CSRBaseSortNotes, store.db(), uids.data(), &count, code, SR_BOOL{descending})) {
    throw Failure(kExitFailed, "the store could not sort the notes");
  }
  uids.resize(std::min<size_t>(count, uids.size()));
  return uids;
}

Json& WriteNoteMembers(Json& json, const NoteRow& row) {
  json.Key("uid").Uint(row.uid);
  json.Key("title").String(row.title);
  json.Key("notebook").StringOrNull(row.notebook);
  json.Key("tags").Strings(row.tags);
  json.Key("created").StringOrNull(FormatDay(row.created, true));
  json.Key("updated").StringOrNull(FormatDay(row.updated, true));
  json.Key("size").Uint(row.size);
  const bool located = row.latitude != 0 || row.longitude != 0;
  json.Key("latitude");
  located ? json.Number(row.latitude) : json.Null();
  json.Key("longitude");
  located ? json.Number(row.longitude) : json.Null();
  json.Key("altitude");
  row.altitude != 0 ? json.Number(row.altitude) : json.Null();
  return json.Key("trashed").Bool(row.trashed);
}

void PrintNotes(Context& context, const Store& store, const std::vector<uint32_t>& uids,
                bool trashed, bool json) {
  std::vector<NoteRow> rows;
  rows.reserve(uids.size());
  for (const uint32_t uid : uids) {
    context.progress->Update("reading notes", rows.size(), uids.size());
    rows.push_back(ReadNote(store, uid, trashed));
  }
  if (json) {
    Json out;
    out.BeginArray();
    for (const NoteRow& row : rows) WriteNoteMembers(out.BeginObject(), row).EndObject();
    *context.out << out.EndArray().text() << '\n';
    return;
  }
  Table table({"UID", "TITLE", "NOTEBOOK", "TAGS", trashed ? "TRASHED" : "UPDATED", "SIZE"},
              {0, 5});
  for (const NoteRow& row : rows) {
    table.Add({std::to_string(row.uid), row.title, row.notebook, JoinTags(row.tags),
               FormatDay(row.updated ? row.updated : row.created, false),
               std::to_string(row.size)});
  }
  table.Print(*context.out);
  *context.out << rows.size() << (rows.size() == 1 ? " note\n" : " notes\n");
}

}  // namespace scrivora::cli
