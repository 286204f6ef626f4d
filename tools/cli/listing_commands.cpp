// scrivora init, list, search and stats.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>

#include "args.h"
#include "commands.h"
#include "failure.h"
#include "library.h"
#include "notes.h"
#include "output.h"

namespace scrivora::cli {
namespace {

// Both inputs are taken by value and sorted because std::set_intersection needs sorted ranges. The
// result is sorted, and when the inputs hold no duplicates each shared uid appears once.
std::vector<uint32_t> Intersect(std::vector<uint32_t> a, std::vector<uint32_t> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<uint32_t> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both;
}

// The notes carrying the tag or one of its sub-tags.
std::vector<uint32_t> TaggedNotes(const Store& store, uint32_t tag) {
  std::vector<uint32_t> notes;
  std::set<uint32_t> seen;
  // This is a depth-first walk of the tag tree from the given tag. `seen` skips a tag that is
  // reached again, so the loop ends even when a sub-tag links back to an earlier tag.
  std::vector<uint32_t> pending = {tag};
  while (!pending.empty()) {
    const uint32_t next = pending.back();
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    uint32_t* array = nullptr;
    uint32_t count = 0;
    int flag = 0;
    CSRBaseGetCategoryNotes(store.db(), next, &array, &count, &flag);
    // The array is taken and freed before the flag is checked, so it is released even when the
    // call fails.
    const std::vector<uint32_t> tagged = TakeUids(array, count);
    if (flag != 0) FailInLibrary("CSRBaseGetCategoryNotes");
    notes.insert(notes.end(), tagged.begin(), tagged.end());
    CSRBaseGetSubCategories(store.db(), next, &array, &count, &flag);
    const std::vector<uint32_t> children = TakeUids(array, count);
    if (flag != 0) FailInLibrary("CSRBaseGetSubCategories");
    pending.insert(pending.end(), children.begin(), children.end());
  }
  // A note that carries both a tag and one of its sub-tags is collected twice. Sorting and unique
  // leave it once, and the sorted order also suits Intersect.
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  return notes;
}

// A note filter for one search; released at scope exit.
class NoteFilter {
 public:
  // A null handle from the library becomes a Failure at construction, so get() never hands out a
  // null filter.
  explicit NoteFilter(SR_DATABASE* db) : filter_(NoteFilterCreateInstance(db)) {
    if (!filter_) throw Failure(kExitFailed, "cannot create a note filter");
  }
  ~NoteFilter() { NoteFilterDeleteInstance(filter_); }
  NoteFilter(const NoteFilter&) = delete;
  NoteFilter& operator=(const NoteFilter&) = delete;

  SR_NOTE_FILTER* get() const { return filter_; }

 private:
  SR_NOTE_FILTER* filter_;
};

// The failure for a query the filter refused: the query with a caret under
// the item where the error is. `position` is what the filter reports: the
// rest of the query from that item, or the notebook name it could not find.
Failure QueryFailure(const std::string& query, const std::string& position) {
  size_t column = 0;
  std::string what = "the query has an error";
  // Example: the query "tag:x foo" with position "foo" ends with that position, so column = 9 - 3
  // = 6 and the caret sits under the f, reported as column 7.
  if (!position.empty() && query.ends_with(position)) {
    column = DisplayWidth(query) - DisplayWidth(position);
  } else if (const size_t at = query.find(position); !position.empty() && at != query.npos) {
    column = DisplayWidth(query.substr(0, at));
    what = "there is no notebook named \"" + position + "\"";
  }
  // The hint is empty, so the message gets no parentheses. The query and the caret line are
  // printed under it as they are.
  return Failure(kExitQuery, what + " at column " + std::to_string(column + 1), {},
                 {"  " + query, "  " + std::string(column, ' ') + "^"});
}

// The notes of `candidates` the query selects.
std::vector<uint32_t> RunQuery(const Store& store, const std::string& query,
                               const std::vector<uint32_t>& candidates) {
  NoteFilter filter(store.db());
  SR_ERROR_RECORD error{};
  const bool parsed = NoteFilterSetQuery(filter.get(), WideText(query), 0, &error) != 0;
  // A query error comes with its position text; any other failure without.
  const bool queryError = error.text != nullptr;
  // The Bstr owns the record's text from here, so the text is freed on every path, including the
  // throws below.
  Bstr position(error.text);
  if (!parsed && !queryError) throw Failure(kExitFailed, "the store could not run the query");
  if (!parsed) throw QueryFailure(query, position.utf8());
  uint32_t* found = nullptr;
  uint32_t count = 0;
  int flag = 0;
  // Only `candidates` are filtered, so the caller's choice of active or trashed notes bounds the
  // result.
  NoteFilterFilterNotes(filter.get(), candidates.data(), static_cast<uint32_t>(candidates.size()),
                        &found, &count, &flag);
  std::vector<uint32_t> result = TakeUids(found, count);
  if (flag != 0) FailInLibrary("NoteFilterFilterNotes");
  return result;
}

// This is the shared tail of the list and search usage lines; kSortKeys supplies the accepted sort
// names.
std::string SortUsage() {
  return "[--sort " + std::string(kSortKeys) + "] [--desc] [--trash] [--json]";
}

}  // namespace

int RunInit(Context& context, const Words& words) {
  const Args args(words, {}, "scrivora [--store PATH] init");
  args.ExpectPositional(0, 0);
  // kCreate makes the store when it is missing; created() picks which of the two messages is
  // printed.
  const Store store(context.store, Store::Mode::kCreate);
  *context.out << (store.created() ? "created store " : "store is ready: ") << store.path() << '\n';
  return kExitOk;
}

int RunList(Context& context, const Words& words) {
  const Args args(
      words, {{"notebook", true}, {"tag", true}, {"sort", true}, {"desc"}, {"trash"}, {"json"}},
      "scrivora list [--notebook N] [--tag T (and its sub-tags)] " + SortUsage());
  args.ExpectPositional(0, 0);
  // The sort key is turned into its code before the store is opened. Without --sort the notes sort
  // by title.
  const int order = SortCode(args.Value("sort").value_or("title"));
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  const bool trash = args.Has("trash");
  std::vector<uint32_t> notes = trash ? store.DeletedNotes() : store.ActiveNotes();
  if (const auto name = args.Value("notebook")) {
    const uint32_t notebook = store.Notebook(*name);
    // Each note's notebook is fetched with one store call per note, and notes from other notebooks
    // are dropped.
    std::erase_if(notes, [&](uint32_t note) {
      return SR_CHECKED(CSRBaseGetNoteNotebook, db, note) != notebook;
    });
  }
  // This runs after the notebook filter. With both options, only notes in that notebook that carry
  // the tag or one of its sub-tags remain.
  if (const auto name = args.Value("tag")) {
    notes = Intersect(std::move(notes), TaggedNotes(store, store.Tag(*name)));
  }
  notes = SortNotes(store, std::move(notes), order, args.Has("desc"));
  // Either the global --json or the command's own --json selects JSON output.
  PrintNotes(context, store, notes, trash, context.json || args.Has("json"));
  return kExitOk;
}

int RunSearch(Context& context, const Words& words) {
  const Args args(words, {{"sort", true}, {"desc"}, {"trash"}, {"json"}},
                  "scrivora search QUERY " + SortUsage());
  // At least one query word is required, with no upper limit.
  args.ExpectPositional(1, SIZE_MAX);
  const int order = SortCode(args.Value("sort").value_or("title"));
  const Store store(context.store, Store::Mode::kExisting);
  const bool trash = args.Has("trash");
  context.progress->Update("searching");
  // The words of the query may come as one argument or several.
  std::string query;
  // Example: the arguments tag:x and foo become the query "tag:x foo".
  for (size_t i = 0; i < args.size(); ++i) query += (i ? " " : "") + args[i];
  std::vector<uint32_t> notes =
      RunQuery(store, query, trash ? store.DeletedNotes() : store.ActiveNotes());
  notes = SortNotes(store, std::move(notes), order, args.Has("desc"));
  PrintNotes(context, store, notes, trash, context.json || args.Has("json"));
  return kExitOk;
}

int RunStats(Context& context, const Words& words) {
  const Args args(words, {{"json"}}, "scrivora stats [--json]");
  args.ExpectPositional(0, 0);
  const Store store(context.store, Store::Mode::kExisting);
  const std::vector<uint32_t> active = store.ActiveNotes();
  const std::vector<uint32_t> trashed = store.DeletedNotes();
  uint64_t noteBytes = 0;
  size_t done = 0;
  // Progress counts over both lists together. With 3 active and 2 trashed notes, done runs from 0
  // to 4 against a total of 5.
  for (const auto* list : {&active, &trashed}) {
    for (const uint32_t note : *list) {
      context.progress->Update("measuring notes", done++, active.size() + trashed.size());
      noteBytes += SR_CHECKED(CSRBaseGetNoteSize, store.db(), note);
    }
  }
  std::error_code error;
  // The error_code overload throws nothing; when the size cannot be read, file_bytes is reported
  // as 0.
  const uintmax_t fileBytes = std::filesystem::file_size(store.path(), error);
  const std::vector<std::pair<std::string, uint64_t>> figures = {
      {"notes", active.size()},
      {"trash", trashed.size()},
      {"notebooks", store.Notebooks().size()},
      {"tags", store.Tags().size()},
      {"saved_searches", store.SavedSearches().size()},
      {"resources", store.Resources().size()},
      {"note_bytes", noteBytes},
      {"file_bytes", error ? 0 : fileBytes},
  };
  if (context.json || args.Has("json")) {
    Json json;
    json.BeginObject().Key("store").String(store.path());
    // JSON keys keep their underscores; only the table below turns them into spaces.
    for (const auto& [name, value] : figures) json.Key(name).Uint(value);
    *context.out << json.EndObject().text() << '\n';
    return kExitOk;
  }
  *context.out << "store " << store.path() << '\n';
  Table table({"ITEM", "COUNT"}, {1});
  // The structured binding copies each pair, so turning "saved_searches" into "saved searches"
  // leaves `figures` unchanged.
  for (auto [name, value] : figures) {
    std::replace(name.begin(), name.end(), '_', ' ');
    table.Add({name, std::to_string(value)});
  }
  table.Print(*context.out);
  return kExitOk;
}

}  // namespace scrivora::cli
