// scrivora tag list|add|rename|delete
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>

#include "args.h"
#include "commands.h"
#include "failure.h"
#include "library.h"
#include "names.h"
#include "output.h"

namespace scrivora::cli {
namespace {

// One tag as List collects it: its uid, its name, the parent uid the store reports for it, and the
// number of notes that carry it.
struct TagNode {
  uint32_t uid = 0;
  std::string name;
  uint32_t parent = 0;
  size_t notes = 0;
};

// Sort key for tag names: only A to Z are folded, so "Work" and "work" sort together while every
// other byte keeps its own value.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The library's uid list passes through TakeUids before the flag is looked at; a nonzero flag then
// goes to FailInLibrary instead of returning the count.
size_t NoteCount(SR_DATABASE* db, uint32_t tag) {
  uint32_t* notes = nullptr;
  uint32_t count = 0;
  int flag = 0;
  CSRBaseGetCategoryNotes(db, tag, &notes, &count, &flag);
  const size_t n = TakeUids(notes, count).size();
  if (flag != 0) FailInLibrary("CSRBaseGetCategoryNotes");
  return n;
}

// Builds the tags by uid, then a multimap keyed by (parent, lowercased name), then walks it depth
// first from parent 0 so that each tag appears right after its parent.
int List(Context& context, const Words& words) {
  const Args args(words, {{"json"}}, "scrivora tag list [--json]");
  args.ExpectPositional(0, 0);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  std::map<uint32_t, TagNode> tags;
  for (const uint32_t uid : store.Tags()) {
    tags[uid] = {uid, store.Name(uid), SR_CHECKED(CSRBaseGetParentCategory, db, uid),
                 NoteCount(db, uid)};
  }
  // Children under their parents, each level by name.
  std::multimap<std::pair<uint32_t, std::string>, uint32_t> children;
  for (const auto& [uid, tag] : tags) {
    // A parent that is not among the store's tags counts as top level; the walk starts only at 0
    // and at listed uids, so otherwise such a tag would never be printed.
    const uint32_t parent = tags.count(tag.parent) ? tag.parent : 0;
    children.emplace(std::make_pair(parent, LowerAscii(tag.name)), uid);
  }
  Table table({"TAG", "NOTES"}, {1});
  Json json;
  json.BeginArray();
  std::function<void(uint32_t, size_t)> walk = [&](uint32_t parent, size_t depth) {
    // The empty name sorts before any other, so this finds the first child of `parent`; for keys
    // (0,"a"), (0,"b"), (5,"x") a walk from 5 starts at (5,"x") and stops at the end.
    const auto first = children.lower_bound({parent, std::string()});
    for (auto it = first; it != children.end() && it->first.first == parent; ++it) {
      const TagNode& tag = tags[it->second];
      // Two spaces per level: a tag at depth 2 is indented by four.
      table.Add({std::string(2 * depth, ' ') + tag.name, std::to_string(tag.notes)});
      json.BeginObject().Key("uid").Uint(tag.uid).Key("name").String(tag.name).Key("parent");
      // A parent outside the listed tags is written as null, like a top-level tag, matching where
      // the walk placed it.
      tag.parent&& tags.count(tag.parent) ? json.String(tags[tag.parent].name) : json.Null();
      json.Key("notes").Uint(tag.notes).EndObject();
      walk(tag.uid, depth + 1);
    }
  };
  walk(0, 0);
  // Either the program-wide JSON switch or the command's own --json selects JSON.
  if (context.json || args.Has("json")) {
    *context.out << json.EndArray().text() << '\n';
  } else {
    table.Print(*context.out);
  }
  return kExitOk;
}

// Makes `parent` the parent of `tag` unless that would close a loop.
void SetParent(const Store& store, const Transaction& tran, uint32_t tag, uint32_t parent) {
  SR_DATABASE* db = store.db();
  // Checked before anything is changed; the message names the case the check refuses: the new
  // parent is the tag itself or lies below it.
  if (SR_CHECKED(CSRBaseCheckForCircularReference, db, parent, tag)) {
    throw Failure(kExitFailed, "\"" + store.Name(parent) + "\" is \"" + store.Name(tag) +
                                   "\" or one of its sub-tags");
  }
  if (!SR_CHECKED(CSRBaseSetParentCategory, db, tran.get(), tag, parent)) {
    throw Failure(kExitFailed, "the store could not set the parent tag");
  }
}

// The name and the parent are both checked before the transaction opens, so a taken name or an
// unknown parent fails before any tag is created.
int Add(Context& context, const Words& words) {
  const Args args(words, {{"parent", true}}, "scrivora tag add NAME [--parent NAME]");
  args.ExpectPositional(1, 1);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  RequireFreeName(store, store.Tags(), "tag", args[0]);
  // 0 means no parent, and SetParent is then skipped.
  const uint32_t parent = args.Has("parent") ? store.Tag(*args.Value("parent")) : 0;
  Transaction tran(db);
  const uint32_t uid = SR_CHECKED(CSRBaseCreateCategory, db, tran.get(), WideText(args[0]));
  if (!uid) throw Failure(kExitFailed, "the store could not create the tag");
  if (parent) SetParent(store, tran, uid, parent);
  // Committed only after both the creation and the parent link have succeeded.
  tran.Commit();
  *context.out << "added tag \"" << args[0] << "\""
               << (parent ? " under \"" + store.Name(parent) + "\"" : std::string()) << '\n';
  return kExitOk;
}

int Rename(Context& context, const Words& words) {
  // Shares the rename logic of other named items, given the tag list and the tag lookup.
  return RenameNamed(context, words, {"tag", &Store::Tags, &Store::Tag});
}

int Delete(Context& context, const Words& words) {
  const Args args(words, {}, "scrivora tag delete NAME");
  args.ExpectPositional(1, 1);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  const uint32_t uid = store.Tag(args[0]);
  const std::string name = store.Name(uid);
  uint32_t* children = nullptr;
  uint32_t count = 0;
  int flag = 0;
  CSRBaseGetSubCategories(db, uid, &children, &count, &flag);
  // Sub-tags refuse the deletion before the flag is checked, so the user is asked to delete them
  // first.
  if (!TakeUids(children, count).empty()) {
    throw Failure(kExitFailed, "tag \"" + name + "\" has sub-tags; delete them first");
  }
  if (flag != 0) FailInLibrary("CSRBaseGetSubCategories");
  Transaction tran(db);
  if (!SR_CHECKED(CSRBaseDeleteCategory, db, tran.get(), uid)) {
    throw Failure(kExitFailed, "the store could not delete the tag");
  }
  tran.Commit();
  *context.out << "deleted tag \"" << name << "\"\n";
  return kExitOk;
}

}  // namespace

// Dispatches on the first word to one of the four subcommands.
int RunTag(Context& context, const Words& words) {
  static constexpr Subcommand kSubcommands[] = {
      {"list", List}, {"add", Add}, {"rename", Rename}, {"delete", Delete}};
  return RunSubcommand(context, words, "tag", kSubcommands);
}

}  // namespace scrivora::cli
