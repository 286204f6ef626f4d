// scrivora notebook list|add|rename|delete|default
#include <ostream>

#include "args.h"
#include "commands.h"
#include "failure.h"
#include "library.h"
#include "names.h"
#include "output.h"

namespace scrivora::cli {
namespace {

// Notebook type bits as the store keeps them.
constexpr int kLocalNotebook = 2;
constexpr int kPublishedNotebook = 4;

// Any value other than the two known types is reported as "synchronized", including 0 or a
// combination such as 6.
std::string TypeName(int type) {
  if (type == kLocalNotebook) return "local";
  if (type == kPublishedNotebook) return "published";
  return "synchronized";
}

// Builds the table and the JSON array together in one pass over the notebooks, then prints only
// one of them: JSON when the global context.json flag or --json is set, the table otherwise. The
// default notebook's uid is read once before the loop, and each notebook is compared against it to
// set the "*" marker and the default member.
int List(Context& context, const Words& words) {
  const Args args(words, {{"json"}}, "scrivora notebook list [--json]");
  args.ExpectPositional(0, 0);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  const uint32_t defaultNotebook = SR_CHECKED(CSRBaseGetDefaultNotebook, db);
  // Column 2 (NOTES) holds a count, so it is right-aligned.
  Table table({"NAME", "TYPE", "NOTES", "DEFAULT"}, {2});
  Json json;
  json.BeginArray();
  for (const uint32_t uid : store.Notebooks()) {
    const std::string name = store.Name(uid);
    const std::string type = TypeName(SR_CHECKED(CSRBaseGetNotebookType, db, uid));
    const auto notes = static_cast<uint32_t>(SR_CHECKED(CSRBaseGetNotebookNotesCount, db, uid));
    const bool isDefault = uid == defaultNotebook;
    table.Add({name, type, std::to_string(notes), isDefault ? "*" : ""});
    json.BeginObject().Key("uid").Uint(uid).Key("name").String(name).Key("type").String(type);
    json.Key("notes").Uint(notes).Key("default").Bool(isDefault).EndObject();
  }
  if (context.json || args.Has("json")) {
    *context.out << json.EndArray().text() << '\n';
  } else {
    table.Print(*context.out);
  }
  return kExitOk;
}

// Refuses a name already in use before any write. All writes (creation, the optional local type
// and the default assignment) go through one transaction, which is committed only after the last
// of them succeeds.
int Add(Context& context, const Words& words) {
  const Args args(words, {{"local"}}, "scrivora notebook add NAME [--local]");
  args.ExpectPositional(1, 1);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  RequireFreeName(store, store.Notebooks(), "notebook", args[0]);
  // Read before the transaction opens: a default of 0 means no notebook is the default yet, so the
  // new notebook is made the default below.
  const bool first = SR_CHECKED(CSRBaseGetDefaultNotebook, db) == 0;
  Transaction tran(db);
  const uint32_t uid = SR_CHECKED(CSRBaseCreateNotebook, db, tran.get(), WideText(args[0]));
  // A returned uid of 0 means creation failed even when the checked call did not throw, and the
  // transaction is left uncommitted.
  if (!uid) throw Failure(kExitFailed, "the store could not create the notebook");
  // Without --local, the notebook keeps the type the store gave it at creation.
  if (args.Has("local")) {
    SR_CHECKED(CSRBaseSetNotebookType, db, tran.get(), uid, kLocalNotebook);
  }
  // The first notebook takes the notes that name none.
  if (first) SR_CHECKED(CSRBaseSetDefaultNotebook, db, tran.get(), uid);
  tran.Commit();
  *context.out << "added notebook \"" << args[0] << "\"" << (first ? " (the default)" : "") << '\n';
  return kExitOk;
}

// Delegates to the shared RenameNamed, passing the kind word and the Store members that list
// notebooks and resolve a name to a uid.
int Rename(Context& context, const Words& words) {
  return RenameNamed(context, words, {"notebook", &Store::Notebooks, &Store::Notebook});
}

// Checks run in order: the name must resolve (Store::Notebook throws otherwise), the notebook must
// not be the default, and no active or trashed note may still point at it. Only then is a
// transaction opened for the deletion.
int Delete(Context& context, const Words& words) {
  const Args args(words, {}, "scrivora notebook delete NAME");
  args.ExpectPositional(1, 1);
  const Store store(context.store, Store::Mode::kExisting);
  SR_DATABASE* db = store.db();
  const uint32_t uid = store.Notebook(args[0]);
  const std::string name = store.Name(uid);
  if (uid == SR_CHECKED(CSRBaseGetDefaultNotebook, db)) {
    throw Failure(kExitFailed, "\"" + name + "\" is the default notebook",
                  {"make another notebook the default first: scrivora notebook default NAME"});
  }
  // Notes are never dropped with their notebook: active ones or trashed ones
  // that would come back to it.
  size_t notes = static_cast<size_t>(SR_CHECKED(CSRBaseGetNotebookNotesCount, db, uid));
  // Each trashed note is checked for this notebook's uid. For example, a store count of 3 plus 2
  // trashed notes that name this uid reports 5 in the message.
  for (const uint32_t note : store.DeletedNotes()) {
    if (SR_CHECKED(CSRBaseGetNoteNotebook, db, note) == uid) ++notes;
  }
  if (notes > 0) {
    throw Failure(kExitFailed, "notebook \"" + name + "\" holds " + std::to_string(notes) +
                                   " note(s), in the trash included; delete them first");
  }
  Transaction tran(db);
  // A false result throws before Commit, so the deletion is not committed.
  if (!SR_CHECKED(CSRBaseDeleteNotebook, db, tran.get(), uid)) {
    throw Failure(kExitFailed, "the store could not delete the notebook");
  }
  tran.Commit();
  *context.out << "deleted notebook \"" << name << "\"\n";
  return kExitOk;
}

// The name is resolved before the transaction opens, so an unknown name fails without a write.
// Making the current default the default again is not refused.
int MakeDefault(Context& context, const Words& words) {
  const Args args(words, {}, "scrivora notebook default NAME");
  args.ExpectPositional(1, 1);
  const Store store(context.store, Store::Mode::kExisting);
  const uint32_t uid = store.Notebook(args[0]);
  Transaction tran(store.db());
  SR_CHECKED(CSRBaseSetDefaultNotebook, store.db(), tran.get(), uid);
  tran.Commit();
  *context.out << "\"" << store.Name(uid) << "\" is the default notebook\n";
  return kExitOk;
}

}  // namespace

int RunNotebook(Context& context, const Words& words) {
  // Pairs each subcommand word with its handler; RunSubcommand receives this table together with
  // the command name.
  static constexpr Subcommand kSubcommands[] = {{"list", List},
                                                {"add", Add},
                                                {"rename", Rename},
                                                {"delete", Delete},
                                                {"default", MakeDefault}};
  return RunSubcommand(context, words, "notebook", kSubcommands);
}

}  // namespace scrivora::cli
