/*
 * Turns note uids into display rows and prints them as a table or a JSON array. ReadNotes creates
 * one note loader and builds a uid-to-name map of the notebooks. It then loads the notes in
 * batches, converting each record with RowOf and freeing it. ReadNote is the one-uid case of
 * ReadNotes. SortCode maps a --sort word to the store's code, and SortNotes has the store reorder
 * the uid list. PrintNotes reads the rows, then writes either JSON objects through
 * WriteNoteMembers or a table followed by a count line.
 */
#include "notes.h"

#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <utility>

#include "failure.h"
#include "library.h"

namespace scrivora::cli {
namespace {

// --sort keys and the store's sort codes (title, creation date, update date
// falling back to creation, size).
constexpr std::array<std::pair<std::string_view, int>, 4> kSortCodes = {
    {{"title", SR_SORT_TITLE},
     {"created", SR_SORT_CREATED},
     {"updated", SR_SORT_UPDATED},
     {"size", SR_SORT_SIZE}}};

// The loader of note records; released at scope exit.
class NoteLoader {
 public:
  // The constructor throws when creation returns null, so get() on a constructed loader is never
  // null. Copying is deleted so that the destructor frees the instance only once.
  explicit NoteLoader(SR_DATABASE* db) : loader_(CNoteLoaderCreateInstance(db)) {
    if (!loader_) throw Failure(kExitFailed, "cannot create a note loader");
  }
  ~NoteLoader() { CNoteLoaderDeleteInstance(loader_); }
  NoteLoader(const NoteLoader&) = delete;
  NoteLoader& operator=(const NoteLoader&) = delete;

  SR_NOTE_LOADER* get() const { return loader_; }

 private:
  SR_NOTE_LOADER* loader_;
};

// A null text pointer from the library becomes an empty string.
std::string Text(const SR_WCHAR* text) {
  return text ? Utf8(std::u16string_view(text)) : std::string();
}

// Tag names cannot hold a comma, so the loader's ", "-joined text splits
// back exactly.
std::vector<std::string> SplitTags(const std::string& text) {
  std::vector<std::string> tags;
  // Trace for "a, b": end is 1, giving "a", and start becomes 3. The next find fails, so end is 4,
  // giving "b", and start becomes 6, which ends the loop. Empty text yields no tags.
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(", ", start), text.size());
    tags.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return tags;
}

NoteRow RowOf(const SR_NOTE_SUMMARY& record, const std::map<uint32_t, std::string>& notebooks) {
  NoteRow row;
  row.uid = record.uid;
  row.title = Text(record.title);
  // A notebook uid missing from the map leaves the name empty, which the JSON output writes as
  // null.
  if (const auto it = notebooks.find(record.notebook); it != notebooks.end()) {
    row.notebook = it->second;
  }
  row.tags = SplitTags(Text(record.tags));
  row.created = record.created;
  // A note never changed since it was made counts as updated when created,
  // as the store's update order takes it.
  row.updated = record.updated ? record.updated : record.created;
  row.latitude = record.latitude;
  row.longitude = record.longitude;
  row.altitude = record.altitude;
  row.size = record.size;
  row.trashed = record.isDeleted != 0;
  return row;
}

std::string JoinTags(const std::vector<std::string>& tags) {
  std::string text;
  for (const std::string& tag : tags) text += (text.empty() ? "" : ", ") + tag;
  return text;
}

}  // namespace

std::vector<NoteRow> ReadNotes(const Store& store, const std::vector<uint32_t>& uids,
                               Progress* progress) {
  NoteLoader loader(store.db());
  std::map<uint32_t, std::string> notebooks;
  for (const uint32_t uid : store.Notebooks()) notebooks[uid] = store.Name(uid);
  std::vector<NoteRow> rows;
  rows.reserve(uids.size());
  // Batches keep the progress line moving on large stores.
  constexpr size_t kBatch = 256;
  // Progress is reported before each batch with the count done so far. For 600 uids, the updates
  // show 0, 256 and 512, and the last batch loads min(256, 600 - 512) = 88 records.
  for (size_t first = 0; first < uids.size(); first += kBatch) {
    if (progress) progress->Update("reading notes", first, uids.size());
    const auto count = static_cast<uint32_t>(std::min(kBatch, uids.size() - first));
    int flag = 0;
    SR_NOTE_SUMMARY** records =
        CNoteLoaderLoadNotes(loader.get(), uids.data() + first, count, SR_LOAD_NOTE_TAGS, &flag);
    // Either a null array or a nonzero flag ends the whole read through FailInLibrary.
    if (!records || flag != 0) FailInLibrary("CNoteLoaderLoadNotes");
    for (uint32_t i = 0; i < count; ++i) {
      rows.push_back(RowOf(*records[i], notebooks));
      // Each record is freed right after conversion, and the array holding them is freed after the
      // batch.
      FreeMem(records[i]);
    }
    CoTaskMemFree(records);
  }
  return rows;
}

NoteRow ReadNote(const Store& store, uint32_t uid) {
  // ReadNotes pushes one row per requested uid or fails, so index 0 exists.
  return ReadNotes(store, {uid}, nullptr)[0];
}

// Exact, case-sensitive match against the four keys; any other word throws a usage failure that
// lists kSortKeys.
int SortCode(std::string_view key) {
  for (const auto& [name, code] : kSortCodes) {
    if (name == key) return code;
  }
  throw Failure(kExitUsage, "unknown sort key \"" + std::string(key) + "\"",
                "sort keys: " + std::string(kSortKeys));
}

std::vector<uint32_t> SortNotes(const Store& store, std::vector<uint32_t> uids, int code,
                                bool descending) {
  // Fewer than two uids are returned as given, without calling the store.
  if (uids.size() < 2) return uids;
  auto count = static_cast<uint32_t>(uids.size());
  // The store may lower count. The resize keeps that many leading uids and never grows the vector,
  // even if the reported count is larger.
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
  // A location counts as set when either coordinate is nonzero, so both coordinates are null only
  // at exactly (0, 0). Altitude is null on its own whenever it is 0.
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
  const std::vector<NoteRow> rows = ReadNotes(store, uids, context.progress);
  if (json) {
    Json out;
    out.BeginArray();
    for (const NoteRow& row : rows) WriteNoteMembers(out.BeginObject(), row).EndObject();
    *context.out << out.EndArray().text() << '\n';
    return;
  }
  // Columns 0 (UID) and 5 (SIZE) are right-aligned. With trashed set, the fifth column is headed
  // TRASHED but still shows row.updated.
  Table table({"UID", "TITLE", "NOTEBOOK", "TAGS", trashed ? "TRASHED" : "UPDATED", "SIZE"},
              {0, 5});
  for (const NoteRow& row : rows) {
    table.Add({std::to_string(row.uid), row.title, row.notebook, JoinTags(row.tags),
               FormatDay(row.updated, false), std::to_string(row.size)});
  }
  table.Print(*context.out);
  *context.out << rows.size() << (rows.size() == 1 ? " note\n" : " notes\n");
}

}  // namespace scrivora::cli
