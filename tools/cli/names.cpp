/*
 * Implements the dispatch of sub-commands and the rename shared by notebooks and tags, along with
 * the duplicate-name check they both use. RenameNamed finds the item through the kind's member
 * pointers. It then checks the new name with RequireFreeName, excluding the item itself, and
 * writes the display name in one transaction.
 */
#include "names.h"

#include <ostream>
#include <string>

#include "args.h"
#include "failure.h"
#include "library.h"
#include "text.h"

namespace scrivora::cli {

void RequireFreeName(const Store& store, const std::vector<uint32_t>& items, std::string_view kind,
                     std::string_view name, uint32_t except) {
  for (const uint32_t uid : items) {
    // Excluding `except` lets a rename change only the case of the item's own name. The message
    // quotes the existing name as the store holds it.
    if (uid != except && EqualsIgnoringAsciiCase(store.Name(uid), name)) {
      throw Failure(kExitFailed,
                    "a " + std::string(kind) + " named \"" + store.Name(uid) + "\" exists already");
    }
  }
}

int RunSubcommand(Context& context, const Words& words, std::string_view command,
                  std::span<const Subcommand> subcommands) {
  std::string usage = "scrivora " + std::string(command) + " ";
  for (const Subcommand& sub : subcommands) {
    // Builds the usage line from the table: a bar between names and " ..." after the last one. For
    // list and add this gives "scrivora tag list|add ...".
    usage += std::string(sub.name) + (&sub == &subcommands.back() ? " ..." : "|");
  }
  const std::string kind(command);
  if (words.empty()) throw Failure(kExitUsage, "missing " + kind + " command", "usage: " + usage);
  const Words rest(words.begin() + 1, words.end());
  for (const Subcommand& sub : subcommands) {
    if (sub.name == words[0]) return sub.run(context, rest);
  }
  throw Failure(kExitUsage, "unknown " + kind + " command \"" + words[0] + "\"", "usage: " + usage);
}

int RenameNamed(Context& context, const Words& words, const NamedKind& kind) {
  const std::string word(kind.word);
  const Args args(words, {}, "scrivora " + word + " rename OLD NEW");
  args.ExpectPositional(2, 2);
  const Store store(context.store, Store::Mode::kExisting);
  const uint32_t uid = (store.*kind.find)(args[0]);
  RequireFreeName(store, (store.*kind.items)(), word, args[1], uid);
  Transaction tran(store.db());
  SR_CHECKED(CSRBaseSetDisplayName, store.db(), tran.get(), uid, WideText(args[1]));
  tran.Commit();
  *context.out << "renamed " << word << " \"" << store.Name(uid) << "\"\n";
  return kExitOk;
}

}  // namespace scrivora::cli
